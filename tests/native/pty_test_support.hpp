/*
 * Helpers that drive a studio-bridge through BridgeClient for the terminal-session tests. spawn
 * builds its pty_spawn request with spawn_args. output and exits rescan the bridge's whole event
 * list on every call, so they see every event since the bridge started, across all its sessions.
 * The waiting helpers poll through eventually until a condition holds or a timeout passes.
 * read_pid reads process ids that fixture scripts write to files, and PidsToReap kills whatever
 * the test left running when it goes out of scope.
 */
#pragma once
// Helpers for the terminal-session tests that drive a real studio-bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"
#include "device_fixture.hpp"
#include "support/bridge_client.hpp"
#include "support/eventually.hpp"

namespace studio::test::pty {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture scripts live in the pty folder under STUDIO_FIXTURES_DIR.
inline std::string fixture(const std::string& name) { return std::string(STUDIO_FIXTURES_DIR) + "/pty/" + name; }

inline Json spawn_args(const std::string& command, const std::vector<std::string>& args, Json cwd = nullptr,
                       int rows = 24, int cols = 80) {
  return Json{{"command", command}, {"args", args}, {"cwd", cwd}, {"rows", rows}, {"cols", cols}};
}

inline BridgeReply spawn(BridgeClient& bridge, const std::string& command, const std::vector<std::string>& args,
                         Json cwd = nullptr, int rows = 24, int cols = 80) {
  return bridge.call("pty_spawn", spawn_args(command, args, std::move(cwd), rows, cols));
}

// Every pty-data text so far, joined.
inline std::string output(BridgeClient& bridge) {
  // Joins the payload of each pty-data event in arrival order, so a needle split across two pieces
  // is still found by wait_output.
  std::string text;
  for (const auto& e : bridge.events())
    if (e["event"] == "pty-data") text += e["payload"].get<std::string>();
  return text;
}

inline std::vector<Json> exits(BridgeClient& bridge) {
  std::vector<Json> out;
  for (const auto& e : bridge.events())
    if (e["event"] == "pty-exit") out.push_back(e["payload"]);
  return out;
}

inline bool wait_output(BridgeClient& bridge, const std::string& needle, std::chrono::milliseconds timeout = 20s) {
  return eventually([&] { return output(bridge).find(needle) != std::string::npos; }, timeout);
}

// The payload of the first pty-exit, waiting for it.
inline Json wait_exit_payload(BridgeClient& bridge, std::chrono::milliseconds timeout = 20s) {
  auto e = bridge.wait_event("pty-exit", timeout);
  // Throws instead of returning an empty payload; a thrown exception fails the running test.
  if (!e) throw std::runtime_error("no pty-exit");
  return (*e)["payload"];
}

// A missing file reads as an empty string, and trailing newlines and carriage returns are dropped,
// so a file holding "got-int\n" compares equal to "got-int".
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

inline std::optional<pid_t> read_pid(const fs::path& path, std::chrono::milliseconds timeout = 20s) {
  std::optional<pid_t> pid;
  eventually(
      [&] {
        // The file can still be missing or empty while the fixture script starts, so empty text
        // just means poll again; the result stays empty if the timeout passes first.
        const std::string text = read_text(path);
        if (text.empty()) return false;
        pid = static_cast<pid_t>(std::stol(text));
        return true;
      },
      timeout);
  return pid;
}

// After a stop: nothing runs and the stopped session reports no exit.
inline void expect_stopped_silently(BridgeClient& bridge) {
  EXPECT_EQ(bridge.call("pty_is_running").value, false);
  std::this_thread::sleep_for(200ms);
  // exits covers every session of this bridge, so this also fails on an exit reported by any
  // earlier session.
  EXPECT_TRUE(exits(bridge).empty());
}

// Kills what a test left running, whatever happened.
class PidsToReap {
 public:
  void add(pid_t pid) { pids_.push_back(pid); }
  // Only pids above 1 are signalled, since kill with 0, -1 or another negative pid would target a
  // process group, or every process the test may signal, rather than one process.
  ~PidsToReap() {
    for (pid_t pid : pids_)
      if (pid > 1 && process_alive(pid)) ::kill(pid, SIGKILL);
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace studio::test::pty
