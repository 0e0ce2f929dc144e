#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pty/pty_facility.hpp"

namespace studio {

// The program of the current session, shared with that session's reader thread.
// The handle itself is shared so that the reader can wait for the program's end
// without holding the lock (a stop must never wait on a program that lives on).
struct ChildSlot {
  std::mutex lock;
  std::shared_ptr<PtyChild> child;
};

// The one terminal-session record. Fields are released in declaration order.
struct PtySession {
  std::unique_ptr<PtyWriter> pty_writer;
  std::unique_ptr<PtyMaster> pty_master;
  std::shared_ptr<ChildSlot> child_slot = std::make_shared<ChildSlot>();
  std::shared_ptr<std::atomic<std::uint64_t>> session_counter = std::make_shared<std::atomic<std::uint64_t>>(0);

  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
};

// Stops the session exactly as pty_kill does. The caller holds the AppState lock.
void stop_session(PtySession& session);

}  // namespace studio
