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

}  // namespace studio
