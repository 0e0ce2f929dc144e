#pragma once
// Drives a real studio-bridge process over its stdio, for integration tests.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"
#include "common/deployment_config.hpp"

namespace studio::test {

struct BridgeReply {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not ok
  std::string raw;    // the line exactly as written, without its newline
};

class BridgeClient {
 public:
  // Extra environment entries ("NAME=value") replace or add to this process's;
  // "NAME" alone (no "=") removes that variable. A non-empty `cwd` is the
  // bridge's working directory. With `capture_stderr` the bridge's stderr is
  // kept for stderr_text() instead of going to the test's own. A non-empty
  // `program` is started instead of the built studio-bridge (e.g. a copy of it).
  // Loopback guard: throws, naming the test and the address, instead of
  // starting a bridge whose deployment configuration names an address off this
  // machine; send() and send_raw_line() likewise throw instead of sending a
  // request that would make the bridge reach one (see loopback_guard.hpp).
  explicit BridgeClient(std::vector<std::string> extra_env = {}, std::vector<std::string> extra_args = {},
                        const std::string& cwd = {}, bool capture_stderr = false, const std::string& program = {});
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  // Sends a request and returns its id.
  std::int64_t send(const std::string& cmd, const Json& args = Json::object());
  void send_raw_line(const std::string& line);

  // Waits for the reply to `id` (throws on time-out).
  BridgeReply wait_reply(std::int64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  BridgeReply call(const std::string& cmd, const Json& args = Json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Waits for the next line that is neither a reply to a known id nor an event.
  Json wait_unrouted_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Events received so far (in order), and waiting for one by predicate.
  std::vector<Json> events();
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds timeout, size_t skip = 0);
  void clear_events();

  // Every stdout line so far, in order, exactly as written.
  std::vector<std::string> output_lines();
  // Stderr so far (only with capture_stderr), and waiting for a text in it.
  std::string stderr_text();
  bool wait_stderr_contains(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Closes stdin and waits for the process; returns its exit status.
  int close_and_wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  pid_t pid() const { return pid_; }

  // For restarts, where the started process ends and another takes over its
  // stdin and stdout: waits for the started process to end without closing its
  // input and returns its exit status (throws on time-out); pid() is then -1.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The processes whose stdin is this client's pipe (whoever serves it now).
  std::vector<pid_t> serving_processes();
  // Closes stdin; then waits until every writer of stdout has closed it.
  void close_input();
  bool wait_output_closed(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void read_loop();
  void stderr_loop();

  std::string case_name_;
  DeploymentConfig deployment_;  // as the bridge reads it, for the guard
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::thread stderr_reader_;
  std::string stderr_;
  std::vector<std::string> lines_;
  std::int64_t next_id_ = 1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::int64_t, BridgeReply> replies_;
  std::vector<Json> events_;
  std::deque<Json> unrouted_;
  bool eof_ = false;
};

}  // namespace studio::test
