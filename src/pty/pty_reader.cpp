#include "pty/pty_reader.hpp"

#include <vector>

#include "bridge/json.hpp"
#include "common/utf8.hpp"
#include "pty/utf8_chunks.hpp"

namespace studio {

void emit_pty_data(AppHandle& app, std::string text) { app.emit_output(std::move(text)); }

void run_pty_reader(AppHandle& app, std::shared_ptr<PtyReader> reader,
                    std::shared_ptr<std::atomic<std::uint64_t>> session_counter, std::shared_ptr<ChildSlot> child_slot,
                    std::uint64_t session_id) {
  const auto current = [&] { return session_counter->load() == session_id; };

  std::vector<char> buffer(4096, 0);
  std::string pending;
  pending.reserve(4096);

  for (;;) {
    const std::ptrdiff_t n = reader->read(buffer.data(), buffer.size());
    if (n <= 0) break;  // a failed read ends the output too
    if (!current()) return;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    for (auto& piece : take_utf8_pieces(pending)) {
      // Waits while the page is behind: the program then blocks on a full terminal.
      if (!app.make_room_for_output(piece, current)) return;
      emit_pty_data(app, std::move(piece));
    }
  }
  reader.reset();

  if (!pending.empty() && current()) {
    std::string rest = decode_utf8_lossy(pending);
    if (!app.make_room_for_output(rest, current)) return;
    emit_pty_data(app, std::move(rest));
  }
  if (!current()) return;

  std::shared_ptr<PtyChild> child;
  {
    std::lock_guard lock(child_slot->lock);
    // Under the slot's lock a current session's slot holds this session's program.
    if (!current()) return;
    child = child_slot->child;
  }
  std::uint32_t status = 0;
  if (child) {
    const ExitCheck check = child->try_wait();
    if (check.state == ExitCheck::State::exited) {
      status = check.status;
    } else {
      // The output ended while the program runs on: wait without the slot's
      // lock, so a stop is never held up; a program ended by that stop is not
      // reported.
      status = child->wait().value_or(0);
      if (!current()) return;
    }
  }
  Json payload = Json::object();
  payload["exit_code"] = static_cast<std::int32_t>(status);
  payload["session_id"] = session_id;
  app.emit("pty-exit", payload);
}

}  // namespace studio
