// The object-storage key pair in the environment reaches no child process:
// neither a terminal program nor an inspection child. The program's restart
// of itself still hands it on, since the new instance signs uploads too.
#include <gtest/gtest.h>

#include "device_fixture.hpp"
#include "pty_test_support.hpp"

namespace studio::test {
namespace {

// Both the variable names and their values are searched for, so a renamed variable carrying the
// same value is caught too.
const std::string kKeyId = "CORVANTHE_OSS_ACCESS_KEY_ID";
const std::string kSecret = "CORVANTHE_OSS_ACCESS_KEY_SECRET";
const std::string kKeyIdValue = "LTAI-key-id-9f2c";
const std::string kSecretValue = "secret-value-5d1c9a";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void expect_no_secret(const std::string& environment, const std::string& who) {
  // A capture without PATH= means the child got no environment or did not run, and would otherwise
  // pass the checks below with nothing to find.
  EXPECT_NE(environment.find("PATH="), std::string::npos) << who << " got no environment at all";
  for (const auto& text : {kKeyId, kSecret, kKeyIdValue, kSecretValue})
    EXPECT_EQ(environment.find(text), std::string::npos) << who << " received " << text;
}

TEST(SecretsKeptFromChildren, TerminalAndInspectionChildrenGoWithoutTheKeyPairButARestartKeepsIt) {
  TempDir t;
  // Fake git and python that record the environment they were given.
  const std::string bin = t / "bin";
  // Both scripts exit 1 after writing their environment; the test checks only what they were
  // given.
  make_executable(bin + "/git", "#!/bin/sh\nenv > " + shell_quote(t / "git.env") + "\nexit 1\n");
  make_executable(bin + "/python", "#!/bin/sh\nenv > " + shell_quote(t / "python.env") + "\nexit 1\n");
  // git.env must contain PATH=, so the inspection has to run git; this repository folder is set up
  // in the workspace the bridge runs in.
  make_dirs(t / "ws/lerobot_corvanthe/.git");
  BridgeClient bridge(
      {kKeyId + "=" + kKeyIdValue, kSecret + "=" + kSecretValue, "PATH=" + bin + ":" + std::getenv("PATH"),
       "HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")},
      {"--config", write_config(t)}, t / "ws");

  // The program's environment reaches the test as pty-data text, ended by env-done.
  ASSERT_TRUE(pty::spawn(bridge, "sh", {"-c", "env; echo env-done"}).ok);
  ASSERT_TRUE(eventually([&] { return pty::output(bridge).find("env-done") != std::string::npos; }));
  expect_no_secret(pty::output(bridge), "the terminal program");

  EXPECT_TRUE(bridge.call("cmd_check_software_env", {{"configuredPython", bin + "/python"}}).ok);
  expect_no_secret(read_file(t / "python.env"), "the python probe");
  expect_no_secret(read_file(t / "git.env"), "git");

  // Sent without waiting for a reply, since the process answering it exits with 0 to restart.
  bridge.send("cmd_restart_app");
  EXPECT_EQ(bridge.wait_exit(), 0);
  // Answered by the restarted instance, which must be the only serving process.
  ASSERT_TRUE(bridge.call("cmd_get_app_version").ok);
  const auto serving = bridge.serving_processes();
  ASSERT_EQ(serving.size(), 1u);
  // environ holds the restarted process's environment as NUL-separated entries, which read_file
  // keeps intact by reading in binary mode.
  const std::string restarted = read_file("/proc/" + std::to_string(serving[0]) + "/environ");
  EXPECT_NE(restarted.find(kKeyId + "=" + kKeyIdValue), std::string::npos);
  EXPECT_NE(restarted.find(kSecret + "=" + kSecretValue), std::string::npos);
  bridge.close_input();
  EXPECT_TRUE(bridge.wait_output_closed());
}

}  // namespace
}  // namespace studio::test
