/*
 * Declares the bridge's updater command handlers; each takes the call's arguments and the command
 * context and returns a Reply.
 */
#pragma once
#include "bridge/command.hpp"

namespace studio {

Reply cmd_open_installer(const Args& args, CommandContext& ctx);
Reply cmd_open_file_folder(const Args& args, CommandContext& ctx);
Reply cmd_apply_update_and_restart(const Args& args, CommandContext& ctx);
Reply cmd_download_and_install_update(const Args& args, CommandContext& ctx);
Reply cmd_check_app_update(const Args& args, CommandContext& ctx);

}  // namespace studio
