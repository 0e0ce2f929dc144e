#pragma once
#include "bridge/command.hpp"

namespace studio {

Reply pty_spawn(const Args& args, CommandContext& ctx);
Reply pty_write(const Args& args, CommandContext& ctx);
Reply pty_resize(const Args& args, CommandContext& ctx);
Reply pty_kill(const Args& args, CommandContext& ctx);
Reply pty_is_running(const Args& args, CommandContext& ctx);

}  // namespace studio
