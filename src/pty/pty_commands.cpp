/*
 * Runs the page's terminal commands against the single session record in AppState. Each command
 * holds the session's mutex for the whole call, so spawn, write, resize, stop and status checks
 * never interleave. A spawn first stops any earlier session, then opens a pseudo-terminal and
 * starts the program. It keeps the writer, master and program in the record and passes the output
 * to a detached reader thread. That thread holds only the shared counter and program slot.
 */
#include "pty/pty_commands.hpp"

#include <algorithm>
#include <chrono>

#include "pty/app_state.hpp"
#include "pty/pty_environment.hpp"
#include "pty/pty_reader.hpp"

namespace studio {
namespace {

constexpr std::size_t kReaderStackSize = 2 * 1024 * 1024;
// How long input may wait for a program that has stopped reading it before
// the write fails, so the main thread is never held for good.
constexpr std::chrono::seconds kInputPatience{5};

}  // namespace

Reply pty_spawn(AppState& state, const Args& args, CommandContext& ctx) {
  GuardedSession& g = *state.session;
  std::lock_guard lock(g.mutex);
  PtySession& session = g.session;

  stop_session(session);
  // stop_session has already advanced the counter, and this call advances it once more. For
  // example, a counter of 4 becomes 5 during the stop and 6 here, so 6 is this session's id. A
  // reader thread from an earlier session sees the change and retires.
  const std::uint64_t session_id = session.session_counter->fetch_add(1) + 1;

  const std::string program = args.text("command");
  // Rows below 10 and columns below 40 are raised to those floors, so rows 0 opens a 10-row
  // terminal.
  const PtySize size{std::max<std::uint16_t>(args.u16("rows"), 10), std::max<std::uint16_t>(args.u16("cols"), 40)};
  auto pair = open_pty(size);
  // A failure from here on returns with the earlier session already stopped and nothing new stored
  // in the record.
  if (!pair.ok()) return Reply::error("Failed to open PTY: " + pair.error());

  const PtyCommand command =
      build_session_command(program, args.text_list("args"), args.optional_text("cwd"), base_environment(),
                            own_environment_variable("PYTHONPATH"), path_list_separator());
  auto child = pair.value().slave->spawn_command(command);
  if (!child.ok()) return Reply::error("Failed to spawn command '" + program + "': " + child.error());

  auto reader = pair.value().master->try_clone_reader();
  if (!reader.ok()) return Reply::error("Failed to clone reader: " + reader.error());
  auto writer = pair.value().master->take_writer();
  if (!writer.ok()) return Reply::error("Failed to take writer: " + writer.error());

  session.pty_writer = std::move(writer.value());
  session.pty_master = std::move(pair.value().master);
  {
    // The program is stored under the slot's lock, which the reader thread and pty_is_running also
    // take before they look at it.
    std::lock_guard slot(session.child_slot->lock);
    session.child_slot->child = std::move(child.value());
  }
  pair.value().slave.reset();

  // The reader is moved into a shared_ptr because std::function requires a copyable callable, and
  // a lambda holding a unique_ptr is not copyable.
  start_detached_thread(kReaderStackSize,
                        [&app = ctx.app, reader = std::shared_ptr<PtyReader>(std::move(reader.value())),
                         counter = session.session_counter, slot = session.child_slot, session_id]() mutable {
                          run_pty_reader(app, std::move(reader), std::move(counter), std::move(slot), session_id);
                        });
  return Reply::null();
}

Reply pty_write(AppState& state, const Args& args, CommandContext&) {
  GuardedSession& g = *state.session;
  std::lock_guard lock(g.mutex);
  PtyWriter* writer = g.session.pty_writer.get();
  if (writer == nullptr) return Reply::error("No active PTY session");
  // The write is bounded by kInputPatience while the session mutex is held, so other commands wait
  // at most about that long behind a program that has stopped reading.
  if (auto error = writer->write_all(args.text("data"), kInputPatience))
    return Reply::error("Failed to write to PTY: " + *error);
  if (auto error = writer->flush()) return Reply::error("Failed to flush: " + *error);
  return Reply::null();
}

Reply pty_resize(AppState& state, const Args& args, CommandContext&) {
  GuardedSession& g = *state.session;
  std::lock_guard lock(g.mutex);
  PtyMaster* master = g.session.pty_master.get();
  // With no session, resizing succeeds quietly instead of reporting an error.
  if (master == nullptr) return Reply::null();
  // The floors here are lower than at spawn: 5 rows and 20 columns.
  const PtySize size{std::max<std::uint16_t>(args.u16("rows"), 5), std::max<std::uint16_t>(args.u16("cols"), 20)};
  if (auto error = master->resize(size)) return Reply::error("Failed to resize PTY: " + *error);
  return Reply::null();
}

Reply pty_kill(AppState& state, const Args&, CommandContext&) {
  stop_terminal_session(*state.session);
  return Reply::null();
}

Reply pty_is_running(AppState& state, const Args&, CommandContext&) {
  GuardedSession& g = *state.session;
  std::lock_guard lock(g.mutex);
  // Locks are taken in the same order as in pty_spawn: the session mutex first, then the slot
  // lock.
  std::lock_guard slot(g.session.child_slot->lock);
  const auto& child = g.session.child_slot->child;
  // Returns false when there is no program, and also when try_wait reports exited or failed.
  return Reply::value(child && child->try_wait().state == ExitCheck::State::running);
}

}  // namespace studio
