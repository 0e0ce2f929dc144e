#include <chrono>
#include <thread>

#include "pty/pty_session.hpp"

namespace studio {

void stop_session(PtySession& session) {
  session.session_counter->fetch_add(1);

  if (auto writer = std::move(session.pty_writer)) {
    // Ctrl-C and Ctrl-D in one write. A program that no longer reads its input
    // must not hold the stop, hence the bound; failures are of no consequence.
    (void)writer->write_all("\x03\x04", std::chrono::milliseconds(100));
    (void)writer->flush();
  }

  auto master = std::move(session.pty_master);

  std::unique_lock slot(session.child_slot->lock);
  std::shared_ptr<PtyChild> child = std::move(session.child_slot->child);
  if (!child) {
    slot.unlock();
    master.reset();
    return;
  }
  const auto pid = child->process_id();

  bool exited = false;
  for (int check = 0; check < 4; ++check) {
    if (child->try_wait().state == ExitCheck::State::exited) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  master.reset();
  if (!exited) kill_process_tree(*child, pid);
  (void)child->wait();
  child.reset();
  slot.unlock();
}

}  // namespace studio
