#include "device/serial_permission.hpp"

namespace studio {

// Any user may open a COM port on Windows.
bool in_dialout_group() { return true; }

bool may_open_serial_ports(const std::vector<std::string>&) { return true; }

}  // namespace studio
