#include "device/device_commands.hpp"

namespace studio {

Reply cmd_git_fetch_origin(const Args&, CommandContext&) { return not_implemented_yet("cmd_git_fetch_origin"); }
Reply cmd_check_software_env(const Args&, CommandContext&) { return not_implemented_yet("cmd_check_software_env"); }
Reply cmd_detect_workspace_env(const Args&, CommandContext&) { return not_implemented_yet("cmd_detect_workspace_env"); }
Reply cmd_scan_serial_ports(const Args&, CommandContext&) { return not_implemented_yet("cmd_scan_serial_ports"); }
Reply cmd_get_hardware_status(const Args&, CommandContext&) { return not_implemented_yet("cmd_get_hardware_status"); }

}  // namespace studio
