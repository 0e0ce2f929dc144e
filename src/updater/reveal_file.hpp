#pragma once
#include <optional>
#include <string>

namespace studio {

// Shows the file selected in the desktop's file manager. Nothing on success;
// otherwise the system's description of why nothing could be shown.
[[nodiscard]] std::optional<std::string> reveal_file_in_file_manager(const std::string& path);

}  // namespace studio
