#pragma once
#include <vector>

#include "bridge/command.hpp"
#include "pty/app_state.hpp"

namespace studio {

// The 19 commands the page can call; the terminal commands work on the
// session of `state`, which must outlive the table.
std::vector<Command> command_table(AppState& state);

}  // namespace studio
