#pragma once
#include <filesystem>

namespace studio {

// The program's own file (for the configuration beside it and for restarts).
std::filesystem::path self_executable_path();

}  // namespace studio
