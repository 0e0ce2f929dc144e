/*
 * Command-table handlers for workspace, software, serial-port, hardware and git-fetch queries;
 * each turns arguments and context into a Reply.
 */
#pragma once
#include "bridge/command.hpp"

namespace studio {

Reply cmd_git_fetch_origin(const Args& args, CommandContext& ctx);
Reply cmd_check_software_env(const Args& args, CommandContext& ctx);
Reply cmd_detect_workspace_env(const Args& args, CommandContext& ctx);
Reply cmd_scan_serial_ports(const Args& args, CommandContext& ctx);
Reply cmd_get_hardware_status(const Args& args, CommandContext& ctx);

}  // namespace studio
