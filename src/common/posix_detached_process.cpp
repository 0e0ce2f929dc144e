/*
 * Starts a program in a session of its own, with default signals and the child environment, and
 * returns an error text or nothing; a detached thread reaps the child.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "common/child_environment.hpp"
#include "common/detached_process.hpp"
#include "common/posix_spawn_attributes.hpp"

namespace studio {

std::optional<std::string> start_detached(const std::string& program, const std::vector<std::string>& args) {
  // An embedded NUL would cut the C string short, so it is refused.
  if (program.find('\0') != std::string::npos) return std::string(std::strerror(EINVAL));
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) {
    if (a.find('\0') != std::string::npos) return std::string(std::strerror(EINVAL));
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  CleanSpawnAttributes attributes;
  posix_spawnattr_t* attr = const_cast<posix_spawnattr_t*>(attributes.get());
  short flags = 0;
  posix_spawnattr_getflags(attr, &flags);
  posix_spawnattr_setflags(attr, flags | POSIX_SPAWN_SETSID);

  std::vector<std::string> env_entries = child_environment();
  std::vector<char*> envp = environment_block(env_entries);
  pid_t pid = -1;
  // A name without a slash is searched on PATH; one with a slash is used as given.
  const bool search = program.find('/') == std::string::npos;
  const int error = search ? posix_spawnp(&pid, program.c_str(), nullptr, attr, argv.data(), envp.data())
                           : posix_spawn(&pid, program.c_str(), nullptr, attr, argv.data(), envp.data());
  if (error != 0) return std::string(std::strerror(error));
  // Waiting frees the child's process entry after it exits, so it leaves no zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

}  // namespace studio
