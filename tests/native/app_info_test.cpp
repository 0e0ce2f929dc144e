// The application's own commands: the two information records and the restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/child_process.hpp"
#include "device_fixture.hpp"
#include "support/bridge_client.hpp"
#include "support/signal_deaf_program.hpp"

namespace studio::test {
namespace {

TEST(AppInfo, RecordsAreExactBytesWhateverTheArguments) {
  BridgeClient bridge;
  const std::string version = R"({"version":"0.2.1","name":"Corvanthe Studio","os":"linux","arch":"x86_64"})";
  // The serial-group answer is the running user's (root counts as in it), as `id` sees it.
  const std::string groups = " " + run_child("id", {"-Gn"}, std::chrono::seconds(30)).out;
  const bool in_group = ::geteuid() == 0 || groups.find(" dialout") != std::string::npos;
  const std::string system = std::string(R"({"os":"linux","os_name":"Linux","arch":"x86_64","in_dialout_group":)") +
                             (in_group ? "true" : "false") + R"(,"default_shell":"/bin/bash"})";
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
  const std::string cmdline = read_text_file("/proc/" + std::to_string(first) + "/cmdline");
  const pid_t stubborn = start_signal_deaf_program(bridge, dir);
  const KillAtEnd cleanup(stubborn);

  bridge.send_raw_line(R"({"id":100,"cmd":"cmd_restart_app"})"
                       "\n"
                       R"({"id":101,"cmd":"cmd_get_system_info"})");
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_TRUE(process_ended(stubborn, std::chrono::seconds(10))) << "the terminal program still runs";

  const auto system = bridge.wait_reply(101);
  EXPECT_TRUE(system.ok) << system.error;
  auto serving = bridge.serving_processes();
  ASSERT_EQ(serving.size(), 1u);
  const pid_t second = serving[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(read_text_file("/proc/" + std::to_string(second) + "/cmdline"), cmdline);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/exe"), fs::canonical(STUDIO_BRIDGE_PATH));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/cwd"), fs::canonical(dir));
  // The restarted instance runs terminal programs (without the input hand-over
  // variable in their environment) and restarts too, stopping its session first.
  const pid_t stubborn_two = start_signal_deaf_program(bridge, dir);
  const KillAtEnd cleanup_two(stubborn_two);
  EXPECT_EQ(read_text_file("/proc/" + std::to_string(stubborn_two) + "/environ").find("INHERITED_INPUT"),
            std::string::npos);
  bridge.send("cmd_restart_app");
  EXPECT_TRUE(process_ended(second, std::chrono::seconds(30)));
  EXPECT_TRUE(process_ended(stubborn_two, std::chrono::seconds(10)));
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
  const pid_t stubborn = start_signal_deaf_program(bridge, dir);
  const KillAtEnd cleanup(stubborn);
  EXPECT_EQ(bridge.close_and_wait(), 0);
  EXPECT_TRUE(process_ended(stubborn, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace studio::test
