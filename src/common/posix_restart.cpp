#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "common/posix_spawn_attributes.hpp"
#include "common/restart.hpp"
#include "common/self_path.hpp"
#include "common/withheld_secrets.hpp"

extern char** environ;

namespace studio {
namespace {

// Names the descriptor through which a restarting instance hands its unread
// input to the new one.
constexpr const char* kInheritedInputVariable = "CORVANTHE_STUDIO_INHERITED_INPUT_FD";
constexpr int kInheritedInputFd = 3;

std::vector<std::string>& saved_args() {
  static std::vector<std::string> args;
  return args;
}

// A descriptor holding `bytes`, ready to be read from the start, or -1.
int input_handover(std::string_view bytes) {
  int fd = memfd_create("studio-unread-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  if (fd == kInheritedInputFd) {
    // dup2 onto itself would keep close-on-exec set; move it out of the way.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kInheritedInputFd + 1);
    close(fd);
    fd = moved;
  }
  return fd;
}

}  // namespace

void remember_command_line(int argc, char** argv) { saved_args().assign(argv, argv + argc); }

void restart_process(std::string_view unread_input) {
  // Inspection children would outlive this instance, with nobody left to end them.
  end_all_child_processes();
  std::fflush(nullptr);
  const std::string self = self_executable_path().string();
  std::vector<std::string> args = saved_args();
  if (args.empty()) args.push_back(self);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  const std::string prefix = std::string(kInheritedInputVariable) + "=";
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env_strings.emplace_back(*e);
  // What start-up took out of this instance's environment, the new one needs as well.
  for (const auto& entry : withheld_secret_variables()) env_strings.push_back(entry);

  // The new instance gets the standard three descriptors and, when there is
  // unread input, the handover at a fixed number; nothing else leaks into it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int handover = unread_input.empty() ? -1 : input_handover(unread_input);
  if (handover >= 0) {
    posix_spawn_file_actions_adddup2(&actions, handover, kInheritedInputFd);
    env_strings.push_back(prefix + std::to_string(kInheritedInputFd));
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, handover >= 0 ? kInheritedInputFd + 1 : kInheritedInputFd);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const CleanSpawnAttributes attr;

  pid_t pid = 0;
  const int rc =
      self.empty() ? ENOENT : posix_spawn(&pid, self.c_str(), &actions, attr.get(), argv.data(), envp.data());
  if (rc != 0) {
    std::fprintf(stderr, "restart failed: cannot start %s: %s\n", self.c_str(), std::strerror(rc));
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::_Exit(0);
}

std::string take_inherited_input() {
  const char* value = std::getenv(kInheritedInputVariable);
  if (value == nullptr) return {};
  const int fd = std::atoi(value);
  unsetenv(kInheritedInputVariable);
  struct stat st {};
  if (fd != kInheritedInputFd || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

}  // namespace studio
