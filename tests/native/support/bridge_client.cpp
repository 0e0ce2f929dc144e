/*
 * Starts the bridge as a child process on three pipes and talks to it in newline-delimited JSON.
 * Before spawning, the constructor runs the loopback guard over the deployment configuration the
 * bridge will read. A reader thread splits stdout into lines and files each one as an event, a
 * reply keyed by numeric id, or an unrouted line. All of this sits under one mutex, with one
 * condition variable that every wait method blocks on until its item appears or stdout reaches end
 * of file. The process is ended either through close_and_wait on our own child or, after a
 * restart, through the processes found reading our stdin pipe.
 */
#include "support/bridge_client.hpp"

#include "app/deployment_config_file.hpp"
#include "support/loopback_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace studio::test {
namespace {

// The deployment configuration file the bridge will read, found as the bridge
// finds it: --config FILE, else $CORVANTHE_STUDIO_CONFIG (as the bridge's
// environment will hold it), else the file beside the program.
std::string deployment_file_for(const std::string& program, const std::vector<std::string>& extra_env,
                                const std::vector<std::string>& extra_args) {
  // Stopping at i + 1 ignores a trailing "--config" that has no value; the first complete pair
  // wins.
  for (size_t i = 0; i + 1 < extra_args.size(); ++i)
    if (extra_args[i] == "--config") return extra_args[i + 1];
  const std::string name = "CORVANTHE_STUDIO_CONFIG";
  std::optional<std::string> from_env;
  if (const char* v = std::getenv(name.c_str())) from_env = v;
  // Extra entries are applied in order, as the child's environment will get them: a bare "NAME"
  // unsets and "NAME=value" sets, so the last one wins.
  for (const auto& extra : extra_env) {
    if (extra == name) from_env.reset();
    else if (extra.starts_with(name + "=")) from_env = extra.substr(name.size() + 1);
  }
  // An empty value counts as unset and falls back to the file beside the program.
  if (from_env && !from_env->empty()) return *from_env;
  return (std::filesystem::path(program).parent_path() / kDeploymentConfigFileName).string();
}

// The request as far as the guard reads it: its top levels. Deeper values are
// passed over unbuilt, so a hostile nesting costs no recursion here (copying a
// deeply nested JSON value recurses once per level).
Json request_top_levels(const std::string& line) {
  constexpr int kLevels = 4;
  // The callback drops values nested deeper than four levels; with exceptions off, a malformed
  // line yields a discarded value, which request_refusal passes over because it is not an object.
  return Json::parse(
      line, [](int depth, Json::parse_event_t, Json&) { return depth <= kLevels; }, false);
}

}  // namespace

BridgeClient::BridgeClient(std::vector<std::string> extra_env, std::vector<std::string> extra_args,
                           const std::string& cwd, bool capture_stderr, const std::string& program) {
  // An empty `program` means the built bridge at STUDIO_BRIDGE_PATH.
  const std::string path = program.empty() ? std::string(STUDIO_BRIDGE_PATH) : program;
  case_name_ = current_case_name();
  const std::string config_file = deployment_file_for(path, extra_env, extra_args);
  std::error_code missing;
  // A missing file leaves deployment_ default-constructed, and the error_code form keeps exists()
  // from throwing.
  if (std::filesystem::exists(config_file, missing)) deployment_ = load_deployment_config(config_file);
  // Every refusal goes into one exception, joined by newlines, and nothing is spawned.
  if (auto refusals = deployment_refusals(case_name_, config_file, deployment_); !refusals.empty()) {
    std::string all;
    for (const auto& r : refusals) all += (all.empty() ? "" : "\n") + r;
    throw std::runtime_error(all);
  }

  // Every pipe is close-on-exec; the dup2 actions give the child fresh copies on 0, 1 and 2, so no
  // other pipe end reaches the bridge.
  int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (capture_stderr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> env_strings;
  // An inherited entry is dropped when any extra entry has the same name, whether that entry sets
  // or unsets it. Only extras containing "=" are then added. Example: extras {"HOME", "LANG=C"}
  // drop HOME and LANG and add LANG=C.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (auto& extra : extra_env)
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) env_strings.push_back(entry);
  }
  for (auto& extra : extra_env)
    if (extra.find('=') != std::string::npos) env_strings.push_back(extra);
  std::vector<char*> envp;
  // envp and argv point into env_strings and arg_strings, which must stay alive until posix_spawn
  // returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings = {path};
  for (auto& a : extra_args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // posix_spawn, unlike posix_spawnp, takes the path as given without searching PATH; argv[0] is
  // that same path.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start studio-bridge");
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends here, so read_loop sees end of file once every process
  // holding the write end of stdout has closed it.
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // Process-wide: with SIGPIPE ignored, writing to a bridge that has closed its stdin fails with
  // EPIPE, and send_raw_line turns that into an exception instead of the test process dying.
  signal(SIGPIPE, SIG_IGN);
  reader_ = std::thread([this] { read_loop(); });
  if (capture_stderr) {
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
    stderr_reader_ = std::thread([this] { stderr_loop(); });
  }
}

BridgeClient::~BridgeClient() {
  if (pid_ > 0) {
    try {
      close_and_wait(std::chrono::seconds(10));
    } catch (...) {
      // close_and_wait already killed and reaped it; never signal pid -1.
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  } else {
    // After a restart the serving process is not our child: end it through its input.
    auto serving = serving_processes();
    close_input();
    if (!wait_output_closed(std::chrono::seconds(10)))
      for (pid_t p : serving) kill(p, SIGKILL);
  }
  // The threads are joined only after the process side has ended, because read_loop returns only
  // at end of file on stdout.
  if (reader_.joinable()) reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
  // The descriptors are closed after the joins, so neither thread reads a descriptor that is
  // already closed.
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Each read is appended to buffer, and every complete line in it is handled; a partial last line
// waits for the next read, and bytes after the final newline at end of file are dropped.
void BridgeClient::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string raw = buffer.substr(start, nl - start);
      // With exceptions off, a non-JSON line becomes a discarded value that lands in unrouted_;
      // every line, parsed or not, is also kept raw in lines_.
      Json line = Json::parse(raw, nullptr, false);
      std::lock_guard lock(mutex_);
      lines_.push_back(raw);
      // "event" is checked first, so a line that has both "event" and "id" counts as an event.
      if (line.is_object() && line.contains("event")) {
        events_.push_back(std::move(line));
      } else if (line.is_object() && line.contains("id") && line["id"].is_number()) {
        BridgeReply r;
        r.raw = raw;
        r.ok = line.value("ok", false);
        if (r.ok) r.value = line["value"];
        else r.error = line.value("error", "");
        // A second reply with the same id overwrites one that has not been collected yet.
        replies_[line["id"].get<std::int64_t>()] = std::move(r);
      } else {
        unrouted_.push_back(std::move(line));
      }
      cv_.notify_all();
    }
    buffer.erase(0, start);
  }
  // Setting eof_ wakes every waiter, so each one stops at end of file instead of running to its
  // time-out.
  std::lock_guard lock(mutex_);
  eof_ = true;
  cv_.notify_all();
}

std::int64_t BridgeClient::send(const std::string& cmd, const Json& args) {
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are taken under the mutex, so concurrent senders never share an id.
    id = next_id_++;
  }
  send_raw_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

void BridgeClient::send_raw_line(const std::string& line) {
  // The guard runs before any byte is written, so a refused request never reaches the bridge.
  if (auto refusal = request_refusal(case_name_, request_top_levels(line), deployment_))
    throw std::runtime_error(*refusal);
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  // The loop carries on after partial writes and EINTR; any other failure or a zero-byte write
  // throws.
  while (left > 0) {
    ssize_t n = write(in_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("studio-bridge stdin closed");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

BridgeReply BridgeClient::wait_reply(std::int64_t id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Throws on time-out, and also when end of file arrives without this reply; the reply is erased
  // once taken, so waiting twice on one id throws.
  if (!cv_.wait_for(lock, timeout, [&] { return replies_.count(id) > 0 || eof_; }) || !replies_.count(id))
    throw std::runtime_error("no reply to request " + std::to_string(id));
  auto r = replies_[id];
  replies_.erase(id);
  return r;
}

BridgeReply BridgeClient::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
  return wait_reply(send(cmd, args), timeout);
}

Json BridgeClient::wait_unrouted_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !unrouted_.empty() || eof_; }) || unrouted_.empty())
    throw std::runtime_error("no unrouted line");
  Json line = unrouted_.front();
  unrouted_.pop_front();
  return line;
}

std::vector<Json> BridgeClient::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<Json> BridgeClient::wait_event(const std::string& name, std::chrono::milliseconds timeout, size_t skip) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  // `skip` counts earlier matches: 0 takes the first event with that name and 1 the second,
  // counted since the last clear_events. Nothing is consumed, and the result is std::nullopt after
  // a time-out or at end of file without a match.
  cv_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (auto& e : events_)
      if (e["event"] == name && seen++ == skip) {
        found = e;
        return true;
      }
    return eof_;
  });
  return found;
}

void BridgeClient::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Stderr is kept as raw bytes, not split into lines; each chunk wakes the waiters so
// wait_stderr_contains checks again.
void BridgeClient::stderr_loop() {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(err_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    stderr_.append(chunk, static_cast<size_t>(n));
    cv_.notify_all();
  }
}

std::vector<std::string> BridgeClient::output_lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string BridgeClient::stderr_text() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

bool BridgeClient::wait_stderr_contains(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Unlike the other waits this one ignores eof_, so missing text always costs the full time-out.
  return cv_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos; });
}

int BridgeClient::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) throw std::logic_error("the started studio-bridge has already ended");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Polls every 5 ms without closing stdin, so a process that hands its pipes to another can end
  // on its own.
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("studio-bridge did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  // Status follows the shell convention: an exit code as is, a signal as 128 plus its number, so
  // SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<pid_t> BridgeClient::serving_processes() {
  std::vector<pid_t> found;
  struct stat own {};
  if (in_fd_ < 0 || fstat(in_fd_, &own) != 0) return found;
  // Both ends of a pipe share one inode, so a process whose fd 0 links to "pipe:[<inode of our
  // write end>]" is reading our stdin pipe.
  const std::string wanted = "pipe:[" + std::to_string(own.st_ino) + "]";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process whose fd link cannot be read sets ec and is skipped; ec is reset by the next
    // successful call.
    auto target = std::filesystem::read_symlink(entry.path() / "fd" / "0", ec);
    if (!ec && target.string() == wanted) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

void BridgeClient::close_input() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
}

bool BridgeClient::wait_output_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // eof_ is set only by read_loop at end of file on stdout, which happens once every writer has
  // closed it.
  return cv_.wait_for(lock, timeout, [&] { return eof_; });
}

int BridgeClient::close_and_wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) throw std::logic_error("the started studio-bridge has already ended");
  // Closing stdin is the only request to end; past the deadline the child is killed with SIGKILL
  // and reaped, and pid_ is set to -1 before the throw, so the destructor does not signal it
  // again.
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      throw std::runtime_error("studio-bridge did not end");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace studio::test
