#pragma once
#include <string>
#include <vector>

namespace studio {

// Takes the secret variables (see is_secret_variable) out of this process's
// environment once their values have been read, so that nothing started from
// here on inherits them, the web engine's own processes included, and clears
// them from the start-up environment the system shows for the process
// (/proc/<pid>/environ). Call before any other thread runs.
void withhold_secret_variables();

// "NAME=value" for each variable withheld: the program's restart hands them on
// to the new instance, which signs uploads with them too.
[[nodiscard]] const std::vector<std::string>& withheld_secret_variables();

}  // namespace studio
