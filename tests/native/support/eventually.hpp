#pragma once
// Waiting, within a bound, for a condition another process brings about: a
// signal, a kill or a write lands whenever the scheduler lets it, so a test
// that reads the state once right after may see it still on its way.
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace studio::test {

// True as soon as `pred` holds; false if it still does not at the time-out.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Alive: present and neither a zombie nor dead.
inline bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// True once the process is gone or a zombie; false if it still runs at the time-out.
inline bool process_ended(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return eventually([pid] { return !process_alive(pid); }, timeout);
}

}  // namespace studio::test
