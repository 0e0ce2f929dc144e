#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "common/child_environment.hpp"
#include "common/child_process.hpp"
#include "common/posix_fd.hpp"
#include "common/posix_spawn_attributes.hpp"

namespace studio {
namespace {

using Clock = std::chrono::steady_clock;

// After a kill, how long the output pipes may stay open (held by a process
// that left the group) before they are given up.
constexpr std::chrono::milliseconds kDrainAfterKill{1000};

// Process groups of the children being waited for. A group leaves the set
// before its leader is reaped, so its number is never reused while listed.
struct RunningChildren {
  std::mutex mutex;
  std::set<pid_t> groups;
  bool ending = false;
};

RunningChildren& running() {
  static RunningChildren children;
  return children;
}

void kill_group(pid_t group) { ::kill(-group, SIGKILL); }

// Tests shorten every limit with CORVANTHE_STUDIO_TEST_CHILD_TIME_LIMIT_MS, so
// that a child that never ends can be shown to be ended without waiting the
// real limit. It can only make limits shorter.
std::chrono::milliseconds effective_limit(std::chrono::milliseconds limit) {
  static const long test_limit = [] {
    const char* value = std::getenv("CORVANTHE_STUDIO_TEST_CHILD_TIME_LIMIT_MS");
    return value != nullptr ? std::atol(value) : 0L;
  }();
  if (test_limit > 0 && std::chrono::milliseconds(test_limit) < limit) return std::chrono::milliseconds(test_limit);
  return limit;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

std::string describe(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
}

// Reads both pipes until each reaches its end or the deadline passes; polling
// both keeps a child that fills one pipe while we wait on the other from
// stalling. False when the deadline came first.
bool drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
  char chunk[65536];
  while (out_fd.valid() || err_fd.valid()) {
    const int wait_ms = millis_until(deadline);
    if (wait_ms == 0) return false;
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    UniqueFd* owners[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (!owners[i]->valid() || fds[i].revents == 0) continue;
      ssize_t n = ::read(owners[i]->get(), chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  return true;
}

// Waits, up to the deadline, until the child has ended, without reaping it.
bool wait_ended(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == pid) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds time_limit) {
  ChildRun run;
  if (program.empty()) {
    run.start_error = describe(ENOENT);
    return run;
  }
  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    run.start_error = describe(errno);
    return run;
  }

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), 2);
  CleanSpawnAttributes attr;
  attr.lead_new_process_group();

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_entries = child_environment();
  std::vector<char*> envp = environment_block(env_entries);

  const auto deadline = Clock::now() + effective_limit(time_limit);
  pid_t pid = -1;
  {
    // Started and listed in one step, so the program's end cannot miss it.
    std::lock_guard lock(running().mutex);
    if (running().ending) {
      run.start_error = "the program is ending";
      return run;
    }
    const bool search_path = program.find('/') == std::string::npos;
    const int rc = search_path
                       ? ::posix_spawnp(&pid, program.c_str(), &fa.actions, attr.get(), argv.data(), envp.data())
                       : ::posix_spawn(&pid, program.c_str(), &fa.actions, attr.get(), argv.data(), envp.data());
    if (rc != 0) {
      run.start_error = describe(rc);
      return run;
    }
    running().groups.insert(pid);
  }
  out_write.reset();
  err_write.reset();

  bool in_time = drain(out_read, err_read, run.out, run.err, deadline) && wait_ended(pid, deadline);
  if (!in_time) {
    run.timed_out = true;
    kill_group(pid);
    drain(out_read, err_read, run.out, run.err, Clock::now() + kDrainAfterKill);
  }
  {
    std::lock_guard lock(running().mutex);
    running().groups.erase(pid);
  }
  run.exit_code = reap(pid);
  return run;
}

void end_all_child_processes() {
  std::lock_guard lock(running().mutex);
  running().ending = true;
  for (pid_t group : running().groups) kill_group(group);
}

}  // namespace studio
