#pragma once
#include <string>
#include <vector>

namespace studio {

// Whether this process belongs to the group that owns the serial devices
// ("dialout" on Debian and Ubuntu) as its own or a supplementary group; root
// counts as belonging. Asked of the running process, so a membership added
// since the operator logged in does not count yet. Always true on Windows.
[[nodiscard]] bool in_dialout_group();

// Whether this process may open every given serial port that exists for
// reading and writing. Ports that do not exist, and empty texts, are left to
// the connection checks. Always true on Windows.
[[nodiscard]] bool may_open_serial_ports(const std::vector<std::string>& ports);

}  // namespace studio
