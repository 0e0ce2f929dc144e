#include "pty/pty_commands.hpp"

namespace studio {

void stop_session(PtySession&) {}

Reply pty_spawn(const Args&, CommandContext&) { return not_implemented_yet("pty_spawn"); }
Reply pty_write(const Args&, CommandContext&) { return not_implemented_yet("pty_write"); }
Reply pty_resize(const Args&, CommandContext&) { return not_implemented_yet("pty_resize"); }
Reply pty_kill(const Args&, CommandContext&) { return not_implemented_yet("pty_kill"); }
Reply pty_is_running(const Args&, CommandContext&) { return not_implemented_yet("pty_is_running"); }

}  // namespace studio
