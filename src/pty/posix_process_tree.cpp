// Ending a program's whole process tree on Linux. Descendants are found
// through /proc by parent, process group and session, so those that left the
// program's group or session are found too; each is stopped as soon as it is
// found so that nothing can fork away while the tree is walked, and only then
// is everything killed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pty/posix_process_tree.hpp"

#include <sys/stat.h>

#include "common/posix_fd.hpp"

namespace studio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStopSettle{200};
constexpr std::chrono::milliseconds kFreezeLimit{2000};
constexpr std::chrono::milliseconds kEndWait{3000};
constexpr int kMaxRounds = 64;

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // The command name may hold anything, ")" included: parse after the last one.
  const std::string text(buffer, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  st.pid = pid;
  if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &st.state, &st.ppid, &st.pgrp, &st.session) != 4)
    return std::nullopt;
  return st;
}

std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (auto st = read_stat(static_cast<pid_t>(pid))) out.push_back(*st);
  }
  closedir(dir);
  return out;
}

bool is_ended_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }
bool is_stopped_state(char state) { return state == 'T' || state == 't' || is_ended_state(state); }

// One process of the tree, pinned by a process descriptor where there is one,
// so a signal never reaches a stranger that took over a freed pid.
struct Member {
  UniqueFd pidfd;
  // False once it has ended: its pid may then belong to a stranger.
  [[nodiscard]] bool alive() const {
    if (!pidfd.valid()) return true;
    pollfd pfd{pidfd.get(), POLLIN, 0};
    return poll(&pfd, 1, 0) == 0;
  }
  void signal(pid_t pid, int sig) const {
#ifdef SYS_pidfd_send_signal
    if (pidfd.valid()) {
      syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0u);
      return;
    }
#endif
    ::kill(pid, sig);
  }
};

// True when `pid` has the terminal open (a helper that left the tree's session
// and whose parent is gone can only be told by this).
bool holds_terminal(pid_t pid, dev_t terminal) {
  if (terminal == 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == terminal) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

class TreeWalk {
 public:
  TreeWalk(pid_t root, dev_t terminal) : root_(root), terminal_(terminal), self_(getpid()) {}

  // Stops the root and every process found to belong to it, until a walk over
  // stopped members finds nobody new.
  void freeze() {
    ::kill(root_, SIGSTOP);                            // our own child, not yet collected: its pid is still its own
    const auto give_up = Clock::now() + kFreezeLimit;  // a tree that will not hold still is killed as found
    for (int round = 0; round < kMaxRounds && Clock::now() < give_up; ++round) {
      settle_stopped();
      if (!adopt_new_members(SIGSTOP)) break;
    }
  }

  void kill_all() {
    for (auto& [pid, member] : members_) member.signal(pid, SIGKILL);
    // Anything that slipped in after the last walk.
    for (int round = 0; round < 4 && adopt_new_members(SIGKILL); ++round) {
    }
  }

  // Waits until every member has ended (collected or a zombie), within a bound.
  void wait_ended() {
    const auto deadline = Clock::now() + kEndWait;
    for (auto& [pid, member] : members_) {
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        if (member.pidfd.valid()) {
          pollfd pfd{member.pidfd.get(), POLLIN, 0};
          if (poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno == EINTR) continue;
          break;
        } else {
          auto st = read_stat(pid);
          if (!st || is_ended_state(st->state)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    }
  }

 private:
  bool belongs(const ProcStat& st) const {
    if (st.pid == self_ || st.pid == root_) return false;
    if (st.session == root_ || st.pgrp == root_ || st.ppid == root_) return true;
    if (auto parent = members_.find(st.ppid); parent != members_.end() && parent->second.alive()) return true;
    return !is_ended_state(st.state) && holds_terminal(st.pid, terminal_);
  }

  // Adds every not yet known process that belongs, sending it `sig`.
  bool adopt_new_members(int sig) {
    bool found = false;
    // Parents come before their children only by luck of numbering; repeat
    // the pass until it adds nobody.
    for (bool added = true; added;) {
      added = false;
      for (const ProcStat& st : all_processes()) {
        if (members_.count(st.pid) > 0 || !belongs(st)) continue;
        Member member{open_pidfd(st.pid)};
        // Seen again now that it is pinned: still one of ours?
        auto again = read_stat(st.pid);
        if (!again || !belongs(*again)) continue;
        member.signal(st.pid, sig);
        members_.emplace(st.pid, std::move(member));
        added = found = true;
      }
    }
    return found;
  }

  // Signals are delivered asynchronously: wait (briefly) until every member is
  // really stopped before trusting a walk to be complete.
  void settle_stopped() {
    const auto deadline = Clock::now() + kStopSettle;
    std::vector<pid_t> pending{root_};
    for (const auto& [pid, member] : members_) pending.push_back(pid);
    while (!pending.empty() && Clock::now() < deadline) {
      std::vector<pid_t> still;
      for (pid_t pid : pending) {
        auto st = read_stat(pid);
        if (st && !is_stopped_state(st->state)) still.push_back(pid);
      }
      pending.swap(still);
      if (!pending.empty()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  const pid_t root_;
  const dev_t terminal_;
  const pid_t self_;
  std::map<pid_t, Member> members_;
};

}  // namespace

void end_process_tree(pid_t root, dev_t terminal, const std::function<void()>& kill_root) {
  TreeWalk tree(root, terminal);
  tree.freeze();
  kill_root();
  tree.kill_all();
  tree.wait_ended();
}

}  // namespace studio
