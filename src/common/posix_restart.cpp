#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/restart.hpp"
#include "common/self_path.hpp"

namespace studio {
namespace {
std::vector<std::string>& saved_args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void remember_command_line(int argc, char** argv) {
  saved_args().assign(argv, argv + argc);
}

void restart_process() {
  std::fflush(nullptr);
  const std::string self = self_executable_path().string();
  std::vector<char*> argv;
  for (auto& a : saved_args()) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(self.c_str()));
  argv.push_back(nullptr);
  // Descriptors other than the standard three must not leak into the new instance.
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  execv(self.c_str(), argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::_Exit(0);
}

}  // namespace studio
