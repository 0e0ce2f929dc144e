// The application's own commands: the two information records and the restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_fixture.hpp"
#include "support/bridge_client.hpp"

namespace studio::test {
namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gone or a zombie: either way no longer running.
bool process_ended(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    if (stat.empty() || (close_paren != std::string::npos && stat.substr(close_paren + 2, 1) == "Z")) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts, in the bridge's terminal session, a shell loop that ignores hang-up,
// interrupt and terminate, and returns its pid: only the session stop's kill ends it.
pid_t start_stubborn_program(BridgeClient& bridge, const fs::path& dir) {
  const fs::path pid_file = dir / "stubborn.pid";
  const auto reply = bridge.call(
      "pty_spawn", {{"command", "/bin/sh"},
                    {"args", {"-c", "trap '' HUP INT TERM; echo $$ > " + pid_file.string() + "; while :; do sleep 0.1; done"}},
                    {"cwd", dir.string()},
                    {"rows", 24},
                    {"cols", 80}});
  if (!reply.ok) throw std::runtime_error("pty_spawn failed: " + reply.error);
  for (int i = 0; i < 1000; ++i) {
    const std::string text = read_file(pid_file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the terminal program did not start");
}

TEST(AppInfo, RecordsAreExactBytesWhateverTheArguments) {
  BridgeClient bridge;
  const std::string version = R"({"version":"0.2.1","name":"Corvanthe Studio","os":"linux","arch":"x86_64"})";
  const std::string system =
      R"({"os":"linux","os_name":"Linux","arch":"x86_64","in_dialout_group":true,"default_shell":"/bin/bash"})";
  std::int64_t id = 0;
  for (const char* args : {"{}", R"({"version":"9.9.9","os":"windows","in_dialout_group":false})", "[]", "null"}) {
    bridge.send_raw_line("{\"id\":" + std::to_string(++id) + ",\"cmd\":\"cmd_get_app_version\",\"args\":" + args + "}");
    EXPECT_EQ(bridge.wait_reply(id).raw, "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + version + "}");
    bridge.send_raw_line("{\"id\":" + std::to_string(++id) + ",\"cmd\":\"cmd_get_system_info\",\"args\":" + args + "}");
    EXPECT_EQ(bridge.wait_reply(id).raw, "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + system + "}");
  }
  for (const char* near : {"cmd_get_System_info", "cmd_get_system_info\t", "cmd_get_system", "CMD_GET_APP_VERSION"})
    EXPECT_EQ(bridge.call(near).error, std::string("Command ") + near + " not found");
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// The restart starts a new instance on the same stdin and stdout with the same
// arguments, ends the old one with code 0 and never answers the call. A request
// that arrived right behind it is answered by the new instance.
TEST(AppRestart, NewInstanceTakesOverTheSameStreams) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  std::ofstream(dir / "config.json") << "{}";
  BridgeClient bridge({}, {"--config", (dir / "config.json").string()}, dir.string(), /*capture_stderr=*/true);
  const pid_t first = bridge.pid();
  ASSERT_TRUE(bridge.call("cmd_get_app_version").ok);
  const std::string cmdline = read_file("/proc/" + std::to_string(first) + "/cmdline");
  const pid_t stubborn = start_stubborn_program(bridge, dir);

  bridge.send_raw_line(R"({"id":100,"cmd":"cmd_restart_app"})"
                       "\n"
                       R"({"id":101,"cmd":"cmd_get_system_info"})");
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_TRUE(process_ended(stubborn, std::chrono::seconds(10))) << "the terminal program still runs";
  if (!process_ended(stubborn, std::chrono::seconds(0))) kill(stubborn, SIGKILL);

  const auto system = bridge.wait_reply(101);
  EXPECT_TRUE(system.ok) << system.error;
  auto serving = bridge.serving_processes();
  ASSERT_EQ(serving.size(), 1u);
  const pid_t second = serving[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(read_file("/proc/" + std::to_string(second) + "/cmdline"), cmdline);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/exe"), fs::canonical(STUDIO_BRIDGE_PATH));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/cwd"), fs::canonical(dir));
  // The restarted instance runs terminal programs (without the input hand-over
  // variable in their environment) and restarts too, stopping its session first.
  fs::remove(dir / "stubborn.pid");
  const pid_t stubborn_two = start_stubborn_program(bridge, dir);
  EXPECT_EQ(read_file("/proc/" + std::to_string(stubborn_two) + "/environ").find("INHERITED_INPUT"), std::string::npos);
  bridge.send("cmd_restart_app");
  EXPECT_TRUE(process_ended(second, std::chrono::seconds(30)));
  EXPECT_TRUE(process_ended(stubborn_two, std::chrono::seconds(10)));
  if (!process_ended(stubborn_two, std::chrono::seconds(0))) kill(stubborn_two, SIGKILL);
  EXPECT_TRUE(bridge.call("cmd_get_app_version").ok);
  serving = bridge.serving_processes();
  ASSERT_EQ(serving.size(), 1u);
  EXPECT_NE(serving[0], second);

  for (const auto& line : bridge.output_lines()) {
    EXPECT_EQ(line.find("\"id\":100,"), std::string::npos) << "the restart call was answered: " << line;
    EXPECT_TRUE(Json::parse(line, nullptr, false).is_object()) << line;
  }
  bridge.close_input();
  EXPECT_TRUE(bridge.wait_output_closed());
  EXPECT_EQ(bridge.stderr_text().find("restart failed"), std::string::npos) << bridge.stderr_text();
}

// A program file replaced while it runs (as an update does): the restart starts the new file.
TEST(AppRestart, StartsTheFileNowAtTheProgramsPath) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  const fs::path program = dir / "studio-bridge";
  fs::copy_file(STUDIO_BRIDGE_PATH, program);
  BridgeClient bridge({}, {}, dir.string(), false, program.string());
  ASSERT_TRUE(bridge.call("cmd_get_app_version").ok);
  fs::copy_file(STUDIO_BRIDGE_PATH, dir / "new");
  fs::rename(dir / "new", program);
  bridge.send("cmd_restart_app");
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_TRUE(bridge.call("cmd_get_app_version").ok);
  const auto serving = bridge.serving_processes();
  ASSERT_EQ(serving.size(), 1u);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(serving[0]) + "/exe"), program);
  bridge.close_input();
  EXPECT_TRUE(bridge.wait_output_closed());
}

// End of input stops the terminal session as closing the window does, then the host exits 0.
TEST(AppShutdown, EndOfInputStopsTheTerminalSession) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  BridgeClient bridge({}, {}, dir.string());
  const pid_t stubborn = start_stubborn_program(bridge, dir);
  EXPECT_EQ(bridge.close_and_wait(), 0);
  EXPECT_TRUE(process_ended(stubborn, std::chrono::seconds(10)));
  if (!process_ended(stubborn, std::chrono::seconds(0))) kill(stubborn, SIGKILL);
}

}  // namespace
}  // namespace studio::test
