#pragma once
#include <vector>

#include "bridge/command.hpp"

namespace studio {

// The 19 commands the page can call.
const std::vector<Command>& command_table();

}  // namespace studio
