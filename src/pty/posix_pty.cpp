// The pseudo-terminal facility on Linux: a real pty, the program started as a
// session leader with the terminal as its controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/child_environment.hpp"
#include "common/posix_fd.hpp"
#include "pty/posix_process_tree.hpp"
#include "pty/pty_facility.hpp"

namespace studio {
namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, output still in flight is read until the
// terminal stays quiet this long, but no longer than the cap: a background
// process that keeps the terminal open must not keep the session's end away.
constexpr std::chrono::milliseconds kQuietAfterExit{100};
constexpr std::chrono::milliseconds kDrainCap{1000};

UniqueFd dup_cloexec(int fd) { return UniqueFd(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1); }

std::uint32_t decode_wait_status(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 0;
}

// True when `pid`, a child of this process, has ended (reaped or not).
bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
  return errno == ECHILD;
}

// What the master, its clones and the program side share: the started program,
// so that a reader can notice its end.
struct Terminal {
  std::mutex lock;
  pid_t child_pid = -1;
  UniqueFd child_pidfd;
  int master_fd = -1;  // owned by the master side
};

class PosixReader final : public PtyReader {
 public:
  PosixReader(UniqueFd fd, pid_t child_pid, UniqueFd child_pidfd)
      : fd_(std::move(fd)), child_pid_(child_pid), pidfd_(std::move(child_pidfd)) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    for (;;) {
      // The master is non-blocking: while output streams in, a read needs no poll.
      if (!ended_at_) {
        const ssize_t n = ::read(fd_.get(), buffer, size);
        if (n > 0) return n;
        if (n == 0 || errno == EIO) return output_ended();  // every holder of the program side has gone
        if (errno != EAGAIN && errno != EINTR) return -1;
      }

      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
      nfds_t count = 1;
      int timeout = -1;
      if (ended_at_) {
        const auto now = Clock::now();
        if (now >= *ended_at_ + kDrainCap) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ended_at_ + kDrainCap - now);
        timeout = static_cast<int>(std::min(left, kQuietAfterExit).count()) + 1;
      } else if (pidfd_.valid()) {
        count = 2;
      } else if (child_pid_ > 0) {
        timeout = 50;  // no process descriptor here: look for the program's end now and then
      }

      const int ready = poll(fds, count, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[0].revents != 0) {
        if (!ended_at_) continue;
        const ssize_t n = ::read(fd_.get(), buffer, size);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return n == 0 || errno == EIO ? 0 : -1;
      }
      if (ended_at_) return 0;  // quiet after the end
      if ((count == 2 && fds[1].revents != 0) || (count == 1 && child_pid_ > 0 && child_has_ended(child_pid_)))
        ended_at_ = Clock::now();
    }
  }

 private:
  // A program closes its terminal a moment before it counts as ended; give it
  // that moment, so that the exit check which follows the end of the output
  // finds a program that ended by itself ended.
  std::ptrdiff_t output_ended() {
    if (pidfd_.valid()) {
      pollfd pfd{pidfd_.get(), POLLIN, 0};
      while (poll(&pfd, 1, static_cast<int>(kQuietAfterExit.count())) < 0 && errno == EINTR) {
      }
    }
    return 0;
  }

  UniqueFd fd_;
  pid_t child_pid_;
  UniqueFd pidfd_;
  std::optional<Clock::time_point> ended_at_;
};

class PosixWriter final : public PtyWriter {
 public:
  explicit PosixWriter(UniqueFd fd) : fd_(std::move(fd)) {}

  std::optional<std::string> write_all(std::string_view bytes,
                                       std::optional<std::chrono::milliseconds> give_up_after) override {
    // The time allowed starts again with every byte taken: a slow reader is
    // waited for, a program that has stopped reading is given up on.
    const auto deadline_from_now = [&] { return Clock::now() + give_up_after.value_or(std::chrono::milliseconds(0)); };
    auto deadline = deadline_from_now();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        deadline = deadline_from_now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return describe_os_error(errno);
      // The terminal's input is full (the master is non-blocking): wait for room.
      int timeout = -1;
      if (give_up_after) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return describe_os_error(EAGAIN);
        timeout = static_cast<int>(left.count());
      }
      pollfd pfd{fd_.get(), POLLOUT, 0};
      const int ready = poll(&pfd, 1, timeout);
      if (ready < 0 && errno != EINTR) return describe_os_error(errno);
      // Nobody holds the program side any more: the input will never be read.
      if (ready > 0 && (pfd.revents & POLLHUP) != 0) return describe_os_error(EIO);
    }
    return std::nullopt;
  }

  // Writes go straight to the terminal; nothing is buffered here.
  std::optional<std::string> flush() override { return std::nullopt; }

 private:
  UniqueFd fd_;
};

class PosixMaster final : public PtyMaster {
 public:
  PosixMaster(UniqueFd fd, std::shared_ptr<Terminal> terminal) : fd_(std::move(fd)), terminal_(std::move(terminal)) {}

  std::optional<std::string> resize(PtySize size) override {
    winsize ws{size.rows, size.cols, 0, 0};
    if (ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return describe_os_error(errno);
    return std::nullopt;
  }

  Outcome<std::unique_ptr<PtyReader>> try_clone_reader() override {
    UniqueFd fd = dup_cloexec(fd_.get());
    if (!fd.valid()) return Outcome<std::unique_ptr<PtyReader>>::failure(describe_os_error(errno));
    std::lock_guard lock(terminal_->lock);
    return std::unique_ptr<PtyReader>(
        std::make_unique<PosixReader>(std::move(fd), terminal_->child_pid, dup_cloexec(terminal_->child_pidfd.get())));
  }

  Outcome<std::unique_ptr<PtyWriter>> take_writer() override {
    UniqueFd fd = dup_cloexec(fd_.get());
    if (!fd.valid()) return Outcome<std::unique_ptr<PtyWriter>>::failure(describe_os_error(errno));
    return std::unique_ptr<PtyWriter>(std::make_unique<PosixWriter>(std::move(fd)));
  }

 private:
  UniqueFd fd_;
  std::shared_ptr<Terminal> terminal_;
};

class PosixChild final : public PtyChild {
 public:
  PosixChild(pid_t pid, UniqueFd pidfd, dev_t terminal, UniqueFd master_hold)
      : pid_(pid), pidfd_(std::move(pidfd)), terminal_(terminal), master_hold_(std::move(master_hold)) {}

  // The program's terminal; its number stays ours while this handle lives.
  [[nodiscard]] dev_t terminal() const { return terminal_; }

  ~PosixChild() override {
    std::lock_guard lock(lock_);
    if (status_) return;
    // Released without waiting: someone must still collect the program when
    // it ends, or it stays behind as a zombie.
    std::thread([pid = pid_] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::optional<std::uint32_t> process_id() const override { return static_cast<std::uint32_t>(pid_); }

  ExitCheck try_wait() override {
    std::lock_guard lock(lock_);
    return check_locked();
  }

  std::optional<std::uint32_t> wait() override {
    for (;;) {
      {
        std::lock_guard lock(lock_);
        const ExitCheck check = check_locked();
        if (check.state == ExitCheck::State::exited) return check.status;
        if (check.state == ExitCheck::State::failed) return std::nullopt;
      }
      // Block outside the lock so that checks and kills from other threads go on.
      if (pidfd_.valid()) {
        pollfd pfd{pidfd_.get(), POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  std::optional<std::string> kill() override {
    std::lock_guard lock(lock_);
    if (status_) return std::nullopt;  // collected: the pid may belong to someone else now
    if (::kill(pid_, SIGKILL) != 0) return describe_os_error(errno);
    return std::nullopt;
  }

 private:
  ExitCheck check_locked() {
    if (status_) return {ExitCheck::State::exited, *status_};
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return {ExitCheck::State::running, 0};
    if (r == pid_) {
      status_ = decode_wait_status(status);
      return {ExitCheck::State::exited, *status_};
    }
    return {ExitCheck::State::failed, 0};
  }

  const pid_t pid_;
  UniqueFd pidfd_;
  const dev_t terminal_;
  // Keeps the terminal allocated until the handle goes, so that its number
  // cannot pass to another terminal while the process tree is looked for by it.
  UniqueFd master_hold_;
  std::mutex lock_;
  std::optional<std::uint32_t> status_;
};

// The places to try for `program`, as execvp would, but along the PATH of the
// program's own environment.
std::vector<std::string> exec_candidates(const PtyCommand& command) {
  if (command.program.empty()) return {};
  if (command.program.find('/') != std::string::npos) return {command.program};
  const std::string* path = find_environment_variable(command.env, "PATH");
  const std::string search = path != nullptr ? *path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    const std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + command.program);  // empty: the current directory
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_in_child(int slave, int report, char* const* paths, char* const* argv, char* const* envp,
                                const char* dir) {
  const auto fail = [report](int err) {
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
  };

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigaction(sig, &dfl, nullptr) == 0 || errno != EINVAL) continue;
    // The C library keeps a few signals for itself and refuses them here; an
    // ignored one would still pass to the program, so ask the kernel directly.
    struct {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)();
      unsigned long mask;
    } kernel_dfl{SIG_DFL, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, sig, &kernel_dfl, nullptr, sizeof kernel_dfl.mask);
  }

  // Keep both descriptors clear of 0..2 before those are replaced.
  if (slave <= 2) slave = fcntl(slave, F_DUPFD_CLOEXEC, 3);
  if (report <= 2) report = fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (slave < 0 || report < 0) _exit(127);

  if (setsid() < 0) fail(errno);
  if (ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
  for (int fd = 0; fd <= 2; ++fd)
    if (dup2(slave, fd) < 0) fail(errno);
  close(slave);
  // Descriptors that other parts of the process opened without close-on-exec
  // must not reach the program.
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);

  if (dir != nullptr) (void)chdir(dir);  // a directory that vanished meanwhile is no failure

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = ENOENT;
  bool denied = false;
  for (char* const* p = paths; *p != nullptr; ++p) {
    execve(*p, argv, envp);
    const int e = errno;
    if (e == EACCES) {
      denied = true;
    } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
      err = e;
      denied = false;
      break;
    }
  }
  fail(denied ? EACCES : err);
  _exit(127);
}

class PosixSlave final : public PtySlave {
 public:
  PosixSlave(UniqueFd fd, std::shared_ptr<Terminal> terminal) : fd_(std::move(fd)), terminal_(std::move(terminal)) {}

  Outcome<std::shared_ptr<PtyChild>> spawn_command(const PtyCommand& command) override {
    using Result = Outcome<std::shared_ptr<PtyChild>>;
    // A NUL byte would silently cut a name, an argument or a variable short.
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    bool cut = has_nul(command.program) || (command.cwd && has_nul(*command.cwd));
    for (const auto& arg : command.args) cut = cut || has_nul(arg);
    for (const auto& [name, value] : command.env) cut = cut || has_nul(name) || has_nul(value);
    if (cut) return Result::failure(describe_os_error(EINVAL));

    // Everything the child needs is made before the fork.
    std::vector<std::string> paths = exec_candidates(command);
    std::vector<char*> path_ptrs;
    for (auto& p : paths) path_ptrs.push_back(p.data());
    path_ptrs.push_back(nullptr);

    std::vector<std::string> arg_strings{command.program};
    arg_strings.insert(arg_strings.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    env_strings.reserve(command.env.size());
    for (const auto& [name, value] : command.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::optional<std::string> dir = command.cwd;
    if (!dir) {
      // No directory asked for: the user's home when it exists, else ours.
      const std::string* home = find_environment_variable(command.env, "HOME");
      std::error_code ec;
      if (home != nullptr && !home->empty() && std::filesystem::is_directory(*home, ec)) dir = *home;
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Result::failure(describe_os_error(errno));
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0)
      exec_in_child(fd_.get(), report_write.get(), path_ptrs.data(), argv.data(), envp.data(),
                    dir ? dir->c_str() : nullptr);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    report_write.reset();
    if (pid < 0) return Result::failure(describe_os_error(fork_error));

    int child_error = 0;
    ssize_t got;
    do {
      got = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return Result::failure(describe_os_error(child_error));
    }

    UniqueFd pidfd = open_pidfd(pid);
    UniqueFd master_hold;
    {
      std::lock_guard lock(terminal_->lock);
      terminal_->child_pid = pid;
      terminal_->child_pidfd = dup_cloexec(pidfd.get());
      master_hold = dup_cloexec(terminal_->master_fd);
    }
    struct stat st {};
    const dev_t terminal = master_hold.valid() && fstat(fd_.get(), &st) == 0 ? st.st_rdev : 0;
    return std::shared_ptr<PtyChild>(
        std::make_shared<PosixChild>(pid, std::move(pidfd), terminal, std::move(master_hold)));
  }

 private:
  UniqueFd fd_;
  std::shared_ptr<Terminal> terminal_;
};

}  // namespace

Outcome<PtyPair> open_pty(PtySize size) {
  using Result = Outcome<PtyPair>;
  // Non-blocking: shared by the reader and the writer, which each wait in poll.
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!master.valid()) return Result::failure(describe_os_error(errno));
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return Result::failure(describe_os_error(errno));

  UniqueFd slave;
#ifdef TIOCGPTPEER
  slave.reset(ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
#endif
  if (!slave.valid()) {
    char name[128];
    if (ptsname_r(master.get(), name, sizeof name) != 0) return Result::failure(describe_os_error(errno));
    slave.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) return Result::failure(describe_os_error(errno));
  }

  winsize ws{size.rows, size.cols, 0, 0};
  if (ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return Result::failure(describe_os_error(errno));
  termios mode{};
  if (tcgetattr(slave.get(), &mode) != 0) return Result::failure(describe_os_error(errno));
  mode.c_iflag |= IUTF8;
  if (tcsetattr(slave.get(), TCSANOW, &mode) != 0) return Result::failure(describe_os_error(errno));

  auto terminal = std::make_shared<Terminal>();
  terminal->master_fd = master.get();
  PtyPair pair;
  pair.master = std::make_unique<PosixMaster>(std::move(master), terminal);
  pair.slave = std::make_unique<PosixSlave>(std::move(slave), terminal);
  return pair;
}

Environment base_environment() {
  Environment env;
  for (const auto& entry : child_environment()) {
    const std::size_t eq = entry.find('=');
    env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::optional<std::string> own_environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

char path_list_separator() { return ':'; }

void kill_process_tree(PtyChild& child, std::optional<std::uint32_t> process_id) {
  auto* posix = dynamic_cast<PosixChild*>(&child);
  if (!process_id || posix == nullptr) {
    (void)child.kill();
    return;
  }
  // The tree is frozen before the program dies: once it is gone its children
  // are handed to another parent and could no longer be told apart.
  end_process_tree(static_cast<pid_t>(*process_id), posix->terminal(), [&child] { (void)child.kill(); });
}

void start_detached_thread(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int err = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
        (*fn)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attr);
  if (err == 0) (void)owned.release();  // the thread owns it now
  if (err != 0) {
    std::fprintf(stderr, "fatal: cannot start a thread: %s\n", describe_os_error(err).c_str());
    std::abort();
  }
}

}  // namespace studio
