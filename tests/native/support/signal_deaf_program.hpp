#pragma once
// A terminal program that only a session stop's kill can end.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/bridge_client.hpp"
#include "support/eventually.hpp"

namespace studio::test {

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts, in the bridge's terminal session, a shell loop that ignores hang-up,
// interrupt and terminate, and returns its pid. Its pid file goes into `dir`.
inline pid_t start_signal_deaf_program(BridgeClient& bridge, const std::filesystem::path& dir) {
  const auto pid_file = dir / "signal-deaf.pid";
  std::filesystem::remove(pid_file);
  const auto reply = bridge.call(
      "pty_spawn",
      {{"command", "/bin/sh"},
       {"args", {"-c", "trap '' HUP INT TERM; echo $$ > " + pid_file.string() + "; while :; do sleep 0.1; done"}},
       {"cwd", dir.string()},
       {"rows", 24},
       {"cols", 80}});
  if (!reply.ok) throw std::runtime_error("pty_spawn failed: " + reply.error);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = read_text_file(pid_file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the terminal program did not start");
}

// Kills a test's leftover program at the end of the test, whatever happened.
class KillAtEnd {
 public:
  explicit KillAtEnd(pid_t pid) : pid_(pid) {}
  ~KillAtEnd() {
    if (pid_ > 0 && !process_ended(pid_, std::chrono::milliseconds(0))) ::kill(pid_, SIGKILL);
  }
  KillAtEnd(const KillAtEnd&) = delete;
  KillAtEnd& operator=(const KillAtEnd&) = delete;

 private:
  pid_t pid_;
};

}  // namespace studio::test
