#pragma once
#include "bridge/command.hpp"
#include "pty/app_state.hpp"

namespace studio {

// The terminal commands, each on the one session of `state`, lent for the call.
Reply pty_spawn(AppState& state, const Args& args, CommandContext& ctx);
Reply pty_write(AppState& state, const Args& args, CommandContext& ctx);
Reply pty_resize(AppState& state, const Args& args, CommandContext& ctx);
Reply pty_kill(AppState& state, const Args& args, CommandContext& ctx);
Reply pty_is_running(AppState& state, const Args& args, CommandContext& ctx);

}  // namespace studio
