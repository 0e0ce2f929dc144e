#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/child_environment.hpp"
#include "common/child_process.hpp"
#include "common/posix_fd.hpp"
#include "common/posix_spawn_attributes.hpp"

namespace studio {
namespace {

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

// Reads both pipes until each reaches its end; polling both keeps a child that
// fills one pipe while we wait on the other from stalling.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  char chunk[65536];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    UniqueFd* owners[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (owners[i]->get() < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(owners[i]->get(), chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args) {
  ChildRun run;
  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    run.start_error = describe(errno);
    return run;
  }

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), 2);

  const CleanSpawnAttributes attr;

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  if (program.empty()) {
    run.start_error = describe(ENOENT);
    return run;
  }
  std::vector<std::string> env_entries = child_environment();
  std::vector<char*> envp = environment_block(env_entries);
  pid_t pid = -1;
  const bool search_path = program.find('/') == std::string::npos;
  int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &fa.actions, attr.get(), argv.data(), envp.data())
                       : ::posix_spawn(&pid, program.c_str(), &fa.actions, attr.get(), argv.data(), envp.data());
  if (rc != 0) {
    run.start_error = describe(rc);
    return run;
  }
  out_write.reset();
  err_write.reset();

  drain(out_read, err_read, run.out, run.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  run.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace studio
