// studio-bridge: the command bridge without a window, as JSON lines over stdio.
//   in:  {"id": <integer>, "cmd": "<name>", "args": <any JSON>}
//   out: {"id": <id>, "ok": true, "value": ...} | {"id": <id>, "ok": false, "error": "..."}
//        {"event": "<name>", "payload": ...}
// Main-thread commands run in order on the reading thread; task commands each
// on a thread of their own, except that the same inspection asked again while
// it runs shares its run and distinct ones take turns. Diagnostics go to
// stderr only.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/command_table.hpp"
#include "app/deployment_config_file.hpp"
#include "bridge/bridge.hpp"
#include "bridge/line_reader.hpp"
#include "bridge/request_line.hpp"
#include "common/child_process.hpp"
#include "common/restart.hpp"
#include "pty/app_state.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define STUDIO_BRIDGE_LEAK_CHECK 1
#endif
#endif

namespace studio {
namespace {

// How long the end of input waits for running tasks to answer.
constexpr std::chrono::seconds kTasksGraceAtEnd{5};

// Standard input, a chunk at a time; a signal's interruption is no end.
long read_stdin(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, into, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// The request of one line; the line is let go once read, before the command runs.
std::variant<BridgeRequest, RefusedLine> read_line(LineReader::Cut cut, std::string line) {
  switch (cut) {
    case LineReader::Cut::none: break;
    case LineReader::Cut::too_long: return refuse_unread_line(line, overlong_line_text());
    case LineReader::Cut::out_of_memory: return refuse_unread_line(line, kNoMemoryForLine);
  }
  return parse_bridge_request(line);
}

class StdioHost final : public AppHandle {
 public:
  StdioHost(const LineReader& input, GuardedSession& session) : input_(input), session_(session) {}

  // One line, written whole: lines of concurrent writers never interleave.
  void write_line(std::string text) {
    text += '\n';
    std::lock_guard lock(out_mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  void emit(std::string_view event, const Json& payload) override { write_line(event_line(event, payload)); }

  // Called by main-thread commands, i.e. on the reading thread. The terminal
  // program goes first, as at the end of input; the output lock is then held
  // until the process is gone, so no line is cut short or follows.
  [[noreturn]] void restart() override {
    stop_terminal_session(session_);
    out_mutex_.lock();
    restart_process(input_.unread());
  }

  [[noreturn]] void exit_now(int code) {
    out_mutex_.lock();
    std::fflush(nullptr);
#ifdef STUDIO_BRIDGE_LEAK_CHECK
    // _Exit passes over the leak check an ordinary exit runs (the sanitize build).
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
  }

 private:
  const LineReader& input_;
  GuardedSession& session_;
  std::mutex out_mutex_;
};

int run(int argc, char** argv) {
  remember_command_line(argc, argv);
  LineReader input(take_inherited_input(), read_stdin, kMaxRequestLine);
  std::optional<std::string> config_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config_path = argv[++i];
    } else {
      std::cerr << "usage: studio-bridge [--config FILE]\n";
      return 2;
    }
  }
  // A reader that went away must not kill the host; writes then just fail.
  // A handler (not SIG_IGN) so that child processes start with the default.
  signal(SIGPIPE, [](int) {});

  AppState state;
  const DeploymentConfig config = load_deployment_config(config_path);
  StdioHost host(input, *state.session);
  Bridge bridge(host, config, command_table(state));

  while (auto line = input.next_line()) {
    auto parsed = read_line(input.cut(), std::move(*line));
    if (auto* refused = std::get_if<RefusedLine>(&parsed)) {
      std::cerr << "studio-bridge: ignored a line that is not a request: " << refused->why << '\n';
      host.write_line(reply_line(refused->id, Reply::error(refused->why)));
      continue;
    }
    auto& request = std::get<BridgeRequest>(parsed);
    const Json id = request.id;
    const bool known = bridge.dispatch(request.cmd, std::move(request).take_args(),
                                       [&host, id](const Reply& reply) { host.write_line(reply_line(id, reply)); });
    if (!known) host.write_line(reply_line(id, Reply::error(command_not_found(request.cmd))));
  }

  // End of input: stop the terminal session as closing the window does, end
  // the inspection children (their checks then answer at once), give tasks a
  // short moment to answer, and end whatever still runs (a transfer that
  // hangs). Threads that outlive this (a session's reader, such a task) find
  // the output locked and write nothing more.
  stop_terminal_session(*state.session);
  end_all_child_processes();
  if (!bridge.wait_for_tasks(kTasksGraceAtEnd)) std::cerr << "studio-bridge: ended with tasks still running\n";
  host.exit_now(0);
}

}  // namespace
}  // namespace studio

int main(int argc, char** argv) { return studio::run(argc, argv); }
