// The native tests' loopback guard: which addresses a test may hand
// studio-bridge, and that BridgeClient refuses the others before they reach it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/bridge_client.hpp"
#include "support/loopback_guard.hpp"

namespace studio::test {
namespace {

// Blanks around a host are ignored, and names are accepted without being resolved. An IPv4-mapped
// IPv6 address is judged by its IPv4 part, so a mapped private address is refused.
TEST(LoopbackGuard, JudgesRobotHostsAndAddressesAsTheCoreWouldUseThem) {
  const std::pair<const char*, bool> robot_hosts[] = {
      {"127.0.0.1", true},
      {" 127.3.4.5 ", true},
      {"[::1]", true},
      {"robot.local", true},  // a name is never looked up
      {"", true},
      {"192.168.10.2", false},
      {" 192.168.10.2 ", false},
      {"[fe80::1]", false},
      {"[::ffff:10.0.0.1]", false},
  };
  // An empty result from `robot_host_problem` means allowed, so the negation is compared with the
  // expected flag.
  for (const auto& [host, allowed] : robot_hosts) EXPECT_EQ(!robot_host_problem(host), allowed) << host;

  const std::pair<const char*, bool> addresses[] = {
      {"http://127.0.0.1:8080/latest.json", true},
      {"https://localhost/x", true},
      {"https://bucket.localhost:4443/x", true},
      {"https://[::1]:4443/x", true},
      {"127.0.0.1:9/no-scheme", true},
      {"  ", true},
      {" https://127.0.0.1:9/blanks-around ", true},
      {" https://example.com/blanks-around", false},
      {"https://example.com/latest.json", false},
      {"http://127.0.0.1@example.com/", false},
      {"https://127.0.0.1.example.com/", false},
      {"example.com/no-scheme", false},
  };
  for (const auto& [address, allowed] : addresses) EXPECT_EQ(!url_problem(address), allowed) << address;
}

// Each case pairs a request with a configuration. A check-update request without `customUrl`, or
// with only blanks including an ideographic space, falls back to the configuration's
// `manifest_url`. That fallback is refused for the remote configuration but passes with a default
// `DeploymentConfig`. `pty_spawn` arguments are never inspected, so `ping` toward a remote host
// passes.
TEST(LoopbackGuard, ChecksTheAddressesEachCommandWouldReach) {
  DeploymentConfig remote;
  remote.oss_bucket = "b";
  remote.oss_endpoint = "oss-cn-hangzhou.aliyuncs.com";
  remote.manifest_url = "https://b.oss-cn-hangzhou.aliyuncs.com/studio/releases/latest.json";
  const DeploymentConfig none;
  // `config` is a reference to `remote` or `none`, both of which outlive the array.
  const struct {
    Json request;
    const DeploymentConfig& config;
    const char* refused_key;  // nullptr: passes
  } cases[] = {
      {{{"cmd", "cmd_get_hardware_status"}, {"args", {{"piIp", "192.168.10.2"}}}}, none, "piIp"},
      {{{"cmd", "cmd_get_hardware_status"}, {"args", {{"piIp", "127.0.0.1"}}}}, remote, nullptr},
      {{{"cmd", "cmd_check_app_update"}, {"args", Json::object()}}, remote, "manifest_url"},
      {{{"cmd", "cmd_check_app_update"}, {"args", {{"customUrl", " \u3000"}}}}, remote, "manifest_url"},
      {{{"cmd", "cmd_check_app_update"}, {"args", {{"customUrl", "http://127.0.0.1:9/m.json"}}}}, remote, nullptr},
      {{{"cmd", "cmd_check_app_update"}, {"args", Json::object()}}, none, nullptr},
      {{{"cmd", "cmd_download_and_install_update"}, {"args", {{"downloadUrl", "https://example.com/a.run"}}}},
       none,
       "downloadUrl"},
      {{{"cmd", "cmd_submit_feedback_report"}, {"args", {{"payload", Json::object()}}}}, remote, "oss_endpoint"},
      {{{"cmd", "pty_spawn"}, {"args", {{"command", "ping"}, {"args", {"192.168.10.2"}}}}}, none, nullptr},
  };
  for (const auto& c : cases) {
    const auto refusal = request_refusal("Suite.Case", c.request, c.config);
    if (c.refused_key == nullptr) {
      // Streamed text is only evaluated when the expectation fails, so `*refusal` is read only
      // when a refusal is actually present.
      EXPECT_FALSE(refusal) << c.request.dump() << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.request.dump();
      // The message must name the offending key in the form ` with <key> "`, after a prefix naming
      // the test passed as the first argument.
      EXPECT_NE(refusal->find(std::string(" with ") + c.refused_key + " \""), std::string::npos) << *refusal;
      EXPECT_TRUE(refusal->starts_with("loopback guard: test Suite.Case sent ")) << *refusal;
    }
  }
}

TEST(LoopbackGuard, BridgeClientRefusesARemoteDeploymentAndRemoteRequests) {
  // The process id in the folder name keeps concurrent runs of this test from sharing one file.
  const auto dir = std::filesystem::temp_directory_path() / ("loopback-guard-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = (dir / "studio.json").string();
  std::ofstream(file) << R"({"oss_bucket": "b", "oss_endpoint": "oss-cn-hangzhou.aliyuncs.com"})";
  try {
    // The constructor must throw before a bridge is running; reaching the next line means the
    // guard let a remote deployment through.
    BridgeClient refused({"CORVANTHE_STUDIO_CONFIG=" + file});
    ADD_FAILURE() << "started a bridge whose manifest is off this machine";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("loopback guard: test LoopbackGuard.BridgeClientRefusesARemoteDeploymentAndRemoteRequests "
                           "started studio-bridge with " +
                           file +
                           ", which names as manifest_url "
                           "\"https://b.oss-cn-hangzhou.aliyuncs.com/studio/releases/latest.json\""),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("oss_endpoint \"https://b.oss-cn-hangzhou.aliyuncs.com/\""), std::string::npos) << message;
  }
  // The folder is removed after the `try` block, so it goes whichever way the constructor ended.
  std::filesystem::remove_all(dir);

  BridgeClient bridge;
  // The guard throws inside `send`, so the refused request is never written to the bridge.
  EXPECT_THROW(bridge.send("cmd_get_hardware_status", {{"piIp", "192.168.10.2"}, {"leftPort", ""}, {"rightPort", ""}}),
               std::runtime_error);
  // Nothing reached the bridge: the next request is the first it answers.
  EXPECT_TRUE(bridge.call("cmd_get_app_version").ok);
  // One output line proves that only the version request reached the bridge.
  EXPECT_EQ(bridge.output_lines().size(), 1u);
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

}  // namespace
}  // namespace studio::test
