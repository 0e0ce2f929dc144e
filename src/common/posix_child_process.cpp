#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/child_environment.hpp"
#include "common/child_process.hpp"
#include "common/posix_fd.hpp"
#include "common/posix_spawn_attributes.hpp"

namespace studio {
namespace {

using Clock = std::chrono::steady_clock;

// After a kill, how long the child may take to end before its pipes are given up.
constexpr std::chrono::milliseconds kDrainAfterKill{1000};

// Once the child has ended, how long its pipes are still read. All it wrote
// is in them by then (what is left when the time is up is taken too), so a
// pipe still open is held by a process it left behind, which must not hold
// the caller: that pipe is let go, its holder neither waited for nor killed.
// A fifth of a second leaves such a helper time for a last line, and no one
// waiting for a check notices it.
constexpr std::chrono::milliseconds kDrainAfterExit{200};

// Where the system gives no pidfd, how often a running child is looked at.
constexpr std::chrono::milliseconds kExitLookInterval{20};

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

// One output pipe of a child and where its bytes go.
struct Stream {
  UniqueFd* fd;
  std::string* kept;
  bool* cut;
};

// Keeps the first kKeptChildOutputBytes of a stream and notes that more came.
void keep(const Stream& stream, const char* bytes, std::size_t n) {
  const std::size_t room = kKeptChildOutputBytes - std::min(kKeptChildOutputBytes, stream.kept->size());
  stream.kept->append(bytes, std::min(room, n));
  if (n > room) *stream.cut = true;
}

// Reads what is in the pipe right now, and no more (a process that keeps
// writing cannot hold the caller), then closes it.
void take_buffered_and_close(const Stream& stream, char* chunk, std::size_t chunk_size) {
  int available = 0;
  if (::ioctl(stream.fd->get(), FIONREAD, &available) == 0) {
    while (available > 0) {
      const ssize_t n = ::read(stream.fd->get(), chunk, std::min(chunk_size, static_cast<std::size_t>(available)));
      if (n <= 0) break;
      keep(stream, chunk, static_cast<std::size_t>(n));
      available -= static_cast<int>(n);
    }
  }
  stream.fd->reset();
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return true;  // nothing left to wait for
  return info.si_pid == pid;
}

// Reads every pipe until the child has ended and each pipe has reached its
// end, polling them all so that a child that fills one pipe while we wait on
// another does not stall. The child's end is watched beside the pipes (its
// pidfd, else a look every kExitLookInterval): once it has ended, pipes still
// open are held by a process it left behind and are let go kDrainAfterExit
// later. False when the deadline came while the child still ran.
bool read_until_ended(const std::vector<Stream>& streams, pid_t pid, const UniqueFd& pidfd,
                      Clock::time_point deadline) {
  char chunk[65536];
  std::vector<pollfd> fds(streams.size() + 1);
  std::optional<Clock::time_point> let_go_at;
  for (;;) {
    const auto now = Clock::now();
    if (!let_go_at && has_ended(pid)) let_go_at = now + kDrainAfterExit;
    bool any_open = false;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      fds[i] = {streams[i].fd->get(), POLLIN, 0};  // a closed one (-1) is skipped by poll
      any_open = any_open || streams[i].fd->valid();
    }
    Clock::time_point wake;
    if (let_go_at) {
      if (!any_open) return true;
      if (now >= *let_go_at) {
        for (const Stream& stream : streams)
          if (stream.fd->valid()) take_buffered_and_close(stream, chunk, sizeof chunk);
        return true;
      }
      wake = *let_go_at;
      fds.back() = {-1, POLLIN, 0};  // an ended child's pidfd stays readable
    } else {
      if (now >= deadline) return false;
      wake = pidfd.valid() ? deadline : std::min(deadline, now + kExitLookInterval);
      fds.back() = {pidfd.get(), POLLIN, 0};
    }
    if (::poll(fds.data(), fds.size(), millis_until(wake)) < 0) {
      if (errno == EINTR) continue;
      // The pipes cannot be watched: let them go, so the child cannot block
      // on them, and look for its end now and then.
      for (const Stream& stream : streams) stream.fd->reset();
      std::this_thread::sleep_for(kExitLookInterval);
      continue;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].fd->valid() || fds[i].revents == 0) continue;
      ssize_t n = ::read(streams[i].fd->get(), chunk, sizeof chunk);
      if (n > 0) {
        keep(streams[i], chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i].fd->reset();
      }
    }
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pipe whose write end the child finds on `target`: the end must not sit on
// `target` already, where dup2 would leave its close-on-exec flag set.
bool make_child_pipe(UniqueFd& read_end, UniqueFd& write_end, int target) {
  if (!make_pipe(read_end, write_end)) return false;
  if (write_end.get() > target) return true;
  const int moved = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, target + 1);
  if (moved < 0) return false;
  write_end.reset(moved);
  return true;
}

ChildRun run_with_pipes(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds time_limit, bool answer_channel) {
  ChildRun run;
  if (program.empty()) {
    run.start_error = describe(ENOENT);
    return run;
  }
  UniqueFd out_read, out_write, err_read, err_write, answer_read, answer_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) ||
      (answer_channel && !make_child_pipe(answer_read, answer_write, kAnswerChannelFd))) {
    run.start_error = describe(errno);
    return run;
  }

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), 2);
  if (answer_channel) posix_spawn_file_actions_adddup2(&fa.actions, answer_write.get(), kAnswerChannelFd);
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
  answer_write.reset();

  std::vector<Stream> streams = {{&out_read, &run.out, &run.out_cut}, {&err_read, &run.err, &run.err_cut}};
  if (answer_channel) streams.push_back({&answer_read, &run.answer, &run.answer_cut});
  const UniqueFd pidfd = open_pidfd(pid);
  if (!read_until_ended(streams, pid, pidfd, deadline)) {
    run.timed_out = true;
    kill_group(pid);
    read_until_ended(streams, pid, pidfd, Clock::now() + kDrainAfterKill);
  }
  {
    std::lock_guard lock(running().mutex);
    running().groups.erase(pid);
  }
  run.exit_code = reap(pid);
  return run;
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds time_limit) {
  return run_with_pipes(program, args, time_limit, false);
}

ChildRun run_child_with_answer_channel(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds time_limit) {
  return run_with_pipes(program, args, time_limit, true);
}

void end_all_child_processes() {
  std::lock_guard lock(running().mutex);
  running().ending = true;
  for (pid_t group : running().groups) kill_group(group);
}

}  // namespace studio
