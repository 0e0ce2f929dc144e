#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pty/pty_facility.hpp"

namespace studio {

// The program of the current session, shared with that session's reader thread.
struct ChildSlot {
  std::mutex lock;
  std::unique_ptr<PtyChild> child;
};

// The one terminal-session record. Fields are released in declaration order.
struct PtySession {
  std::unique_ptr<PtyWriter> pty_writer;
  std::unique_ptr<PtyMaster> pty_master;
  std::shared_ptr<ChildSlot> child_slot = std::make_shared<ChildSlot>();
  std::shared_ptr<std::atomic<std::uint64_t>> session_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
};

// Stops the session exactly as pty_kill does. The caller holds the AppState lock.
void stop_session(PtySession& session);

}  // namespace studio
