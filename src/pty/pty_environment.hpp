#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pty/pty_facility.hpp"

namespace studio {

// The command a terminal session starts: the robot environment on top of
// `base`, the working directory when `cwd` names one, and PYTHONPATH from the
// checkout under `cwd` plus this process's own PYTHONPATH (`own_pythonpath`).
PtyCommand build_session_command(std::string program, std::vector<std::string> args,
                                 const std::optional<std::string>& cwd, Environment base,
                                 const std::optional<std::string>& own_pythonpath, char list_separator);

}  // namespace studio
