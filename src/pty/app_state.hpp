#pragma once
#include <memory>
#include <mutex>

#include "pty/pty_session.hpp"

namespace studio {

// The session record under its one lock. Lock order: this mutex first, then
// the session's child slot.
struct GuardedSession {
  std::mutex mutex;
  PtySession session;
};

// The application's one registered state. Two counted references exist while
// the application runs: this one and the window-destroyed hook's.
struct AppState {
  std::shared_ptr<GuardedSession> session = std::make_shared<GuardedSession>();
};

// Stops the session exactly as pty_kill does, under its lock: what the hosts
// do before a restart and at the end of their run.
inline void stop_terminal_session(GuardedSession& guarded) {
  std::lock_guard lock(guarded.mutex);
  stop_session(guarded.session);
}

}  // namespace studio
