// Task commands that block for good (an interpreter that never answers, a
// transfer from a server that never replies) hold up no other command, and
// the end of input ends studio-bridge all the same.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "device_fixture.hpp"
#include "support/eventually.hpp"

namespace studio::test {
namespace {

using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        held_.push_back(client);
        ++accepted_;
      }
    });
  }
  ~SilentServer() {
    shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    close(fd_);
    for (int client : held_) close(client);
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<int> held_;
  std::atomic<int> accepted_ = 0;
};

// Distinct software checks that run at once; the rest wait their turn.
constexpr int kChecksAtOnce = 2;

long started_count(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

// A number field of /proc/<pid>/status ("Threads", "VmSize" in kB).
long status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

long thread_count(pid_t pid) { return status_field(pid, "Threads"); }

bool answered(BridgeClient& bridge, std::int64_t id) {
  try {
    bridge.wait_reply(id, 0ms);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(BridgeScheduling, ScansAnswerWhileSoftwareChecksHang) {
  TempDir t;
  // The workspace's interpreter records that it started, then never answers.
  make_dirs(t / "started");
  make_executable(t / "ws/.venv/bin/python",
                  "#!/bin/sh\ntouch " + shell_quote(t / "started") + "/$$\nexec sleep 600\n");
  make_dirs(t / "ws/lerobot_corvanthe");
  BridgeClient bridge({"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")}, {"--config", write_config(t)},
                      t / "ws");
  // Distinct checks (a checkout each), so none shares another's run; they take
  // turns, so only the first few start their interpreter.
  const int checks = 24;
  std::vector<std::int64_t> hanging;
  for (int i = 0; i < checks; ++i)
    hanging.push_back(
        bridge.send("cmd_check_software_env", {{"workspaceDir", t / "ws"}, {"lerobotDir", t / std::to_string(i)}}));
  // Seen at the bound on the way up, and still there a while later.
  ASSERT_TRUE(eventually([&] { return started_count(t / "started") >= kChecksAtOnce; }, 60s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(started_count(t / "started"), kChecksAtOnce);

  EXPECT_TRUE(bridge.call("cmd_scan_serial_ports").ok);
  const auto workspace = bridge.call("cmd_detect_workspace_env");
  ASSERT_TRUE(workspace.ok) << workspace.error;
  EXPECT_EQ(workspace.value["workspace_dir"], t / "ws");
  for (auto id : hanging) EXPECT_FALSE(answered(bridge, id)) << "a check answered before its interpreter did";
  EXPECT_EQ(bridge.close_and_wait(60s), 0);
}

// A page that asks again and again for the same check starts two interpreters:
// the first call's, and one after it that the calls made meanwhile share.
// Distinct checks take turns, a few at a time, without a thread each; other
// commands answer meanwhile.
TEST(BridgeScheduling, SoftwareChecksShareRunsAndTakeTurns) {
  TempDir t;
  make_dirs(t / "started");
  // The interpreter records that it started, then answers once released.
  make_executable(t / "py/python", "#!/bin/sh\ntouch " + shell_quote(t / "started") + "/$$\nwhile [ ! -e " +
                                       shell_quote(t / "release") + " ]; do sleep 0.05; done\necho '{}'\n");
  make_dirs(t / "ws/lerobot_corvanthe");
  BridgeClient bridge({"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")}, {"--config", write_config(t)},
                      t / "ws");
  const Json same = {{"workspaceDir", t / "ws"}, {"configuredPython", t / "py/python"}};
  const int identical = 300, distinct = 20;
  std::vector<std::int64_t> shared, own;
  for (int i = 0; i < identical; ++i) shared.push_back(bridge.send("cmd_check_software_env", same));
  for (int i = 0; i < distinct; ++i) {
    Json args = same;
    args["lerobotDir"] = t / std::to_string(i);
    own.push_back(bridge.send("cmd_check_software_env", args));
  }
  ASSERT_TRUE(eventually([&] { return started_count(t / "started") == kChecksAtOnce; }, 60s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(started_count(t / "started"), kChecksAtOnce);
  EXPECT_LT(thread_count(bridge.pid()), 16);
  const auto quick = bridge.call("cmd_scan_serial_ports", Json::object(), 10s);
  EXPECT_TRUE(quick.ok) << quick.error;
  EXPECT_TRUE(bridge.call("cmd_get_app_version", Json::object(), 10s).ok);

  write_file(t / "release", "");
  const BridgeReply first = bridge.wait_reply(shared.front(), 60s);
  ASSERT_TRUE(first.ok) << first.error;
  for (std::size_t i = 1; i < shared.size(); ++i) EXPECT_EQ(bridge.wait_reply(shared[i], 60s).value, first.value);
  for (auto id : own) EXPECT_TRUE(bridge.wait_reply(id, 60s).ok);
  EXPECT_EQ(started_count(t / "started"), 2 + distinct);
  EXPECT_EQ(bridge.close_and_wait(60s), 0);
}

// A thread that cannot start (no room for its stack) fails only its call, with
// the bridge's internal-error text, whether it was to run a task, an
// inspection or the download a body leaves running; the host serves on.
TEST(BridgeScheduling, ThreadsThatCannotStartFailOnlyTheirCall) {
  TempDir t;
  BridgeClient bridge({"HOME=" + (t / "home"), "TMPDIR=" + t.str()}, {"--config", write_config(t)}, t.str(), true);
  ASSERT_TRUE(bridge.call("cmd_get_app_version").ok);
  rlimit before{};
  ASSERT_EQ(prlimit(bridge.pid(), RLIMIT_AS, nullptr, &before), 0);
  const rlimit tight{static_cast<rlim_t>(status_field(bridge.pid(), "VmSize") + 1024) * 1024, before.rlim_max};
  ASSERT_EQ(prlimit(bridge.pid(), RLIMIT_AS, &tight, nullptr), 0);
  const std::pair<std::string, Json> calls[] = {
      {"cmd_download_and_install_update", {{"downloadUrl", "http://127.0.0.1:9/studio.AppImage"}}},
      {"cmd_check_app_update", {{"customUrl", "http://127.0.0.1:9/latest.json"}}},
      {"cmd_get_hardware_status", {{"piIp", "127.0.0.1"}, {"leftPort", ""}, {"rightPort", ""}}},
  };
  std::vector<BridgeReply> replies;
  for (const auto& [name, args] : calls) replies.push_back(bridge.call(name, args));
  ASSERT_EQ(prlimit(bridge.pid(), RLIMIT_AS, &before, nullptr), 0);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_FALSE(replies[i].ok) << calls[i].first;
    EXPECT_EQ(replies[i].error.rfind("command " + calls[i].first + " failed with an internal error: ", 0), 0u)
        << replies[i].error;
  }
  EXPECT_TRUE(bridge.call("cmd_scan_serial_ports").ok);
  EXPECT_EQ(bridge.close_and_wait(60s), 0);
}

TEST(BridgeScheduling, EndOfInputEndsTheHostWhileTransfersHang) {
  TempDir t;
  SilentServer server;
  BridgeClient bridge({"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")}, {"--config", write_config(t)},
                      t.str());
  const int checks = 12;
  std::vector<std::int64_t> hanging;
  for (int i = 0; i < checks; ++i)
    hanging.push_back(bridge.send("cmd_check_app_update", {{"customUrl", server.url("/latest.json")}}));
  ASSERT_TRUE(eventually([&] { return server.accepted() == checks; }, 60s));

  EXPECT_TRUE(bridge.call("cmd_scan_serial_ports").ok);
  EXPECT_EQ(bridge.close_and_wait(60s), 0);
  for (auto id : hanging) EXPECT_FALSE(answered(bridge, id));
}

}  // namespace
}  // namespace studio::test
