// Inspection children that never end: a fetch from a dead server, a git or a
// Python interpreter that hangs. Each is ended at its time limit and reported
// as its check's failure, so task workers are never held for good, and the
// end of input ends the ones still running.
#include <gtest/gtest.h>

#include "device_fixture.hpp"
#include "pty_test_support.hpp"

namespace studio::test {
namespace {

using namespace std::chrono_literals;

// A fake git whose fetch, and a fake python whose probe, never end. Each
// records the pid of a helper it started, which must end with it.
struct HangingTools {
  explicit HangingTools(const TempDir& t) : bin(t / "bin"), pids(t / "pids") {
    make_dirs(pids);
    const std::string hang = "sleep 600 & echo $! > " + shell_quote(pids) + "/$$; wait\n";
    make_executable(bin + "/git",
                    "#!/bin/sh\ncase \" $* \" in *' fetch '*) " + hang + ";; esac\necho 'git version 2.39.0'\n");
    make_executable(bin + "/python", "#!/bin/sh\n" + hang);
  }
  std::vector<std::string> env(const TempDir& t) const {
    return {"PATH=" + bin + ":" + std::getenv("PATH"), "HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")};
  }
  // Helpers still alive.
  int running_helpers() const {
    int alive = 0;
    for (const auto& entry : fs::directory_iterator(pids)) {
      pid_t pid = 0;
      std::ifstream(entry.path()) >> pid;
      if (pid > 0 && process_alive(pid)) ++alive;
    }
    return alive;
  }
  int helpers() const {
    return static_cast<int>(std::distance(fs::directory_iterator(pids), fs::directory_iterator()));
  }
  std::string bin;
  std::string pids;
};

TEST(InspectionTimeLimits, HangingChildrenAreEndedAndReportedAsTheirChecksFailure) {
  TempDir t;
  HangingTools tools(t);
  make_dirs(t / "ws/lerobot_corvanthe/.git");
  auto env = tools.env(t);
  env.push_back("CORVANTHE_STUDIO_TEST_CHILD_TIME_LIMIT_MS=1500");
  BridgeClient bridge(env, {"--config", write_config(t)}, t / "ws");

  // More hanging fetches than the task pool has workers, then other task commands.
  std::vector<std::int64_t> fetches;
  for (int i = 0; i < 12; ++i) fetches.push_back(bridge.send("cmd_git_fetch_origin"));
  const auto ports = bridge.send("cmd_scan_serial_ports");
  const auto software = bridge.send("cmd_check_software_env", {{"configuredPython", tools.bin + "/python"}});

  for (auto id : fetches) EXPECT_EQ(bridge.wait_reply(id, 60s).error, "git fetch 错误: 超过 300 秒仍未结束，已终止");
  EXPECT_TRUE(bridge.wait_reply(ports, 60s).ok);
  const auto env_reply = bridge.wait_reply(software, 60s);
  ASSERT_TRUE(env_reply.ok) << env_reply.error;
  const Json& python = env_reply.value["python"];
  EXPECT_EQ(python["python_installed"], true);
  EXPECT_EQ(python["compute_device"], "未知");
  EXPECT_EQ(python["status_message"], "Python 解释器超过 120 秒没有响应，已终止，请点击「一键配置算法环境」重新生成");
  EXPECT_EQ(env_reply.value["git"]["git_installed"], true);

  EXPECT_GT(tools.helpers(), 0);  // a child ended before it got going has no helper
  EXPECT_TRUE(eventually([&] { return tools.running_helpers() == 0; }, 10s))
      << tools.running_helpers() << " helpers outlived their time-out";
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

TEST(InspectionTimeLimits, EndOfInputEndsRunningChildrenAndExits) {
  TempDir t;
  HangingTools tools(t);
  make_dirs(t / "ws");
  BridgeClient bridge(tools.env(t), {"--config", write_config(t)}, t / "ws");
  // Three checkouts: two fetches run, the third waits its turn.
  for (int i = 0; i < 3; ++i) {
    make_dirs(t / ("checkout" + std::to_string(i) + "/.git"));
    bridge.send("cmd_git_fetch_origin", {{"lerobotDir", t / ("checkout" + std::to_string(i))}});
  }
  ASSERT_TRUE(eventually([&] { return tools.helpers() == 2; }));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.close_and_wait(60s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(eventually([&] { return tools.running_helpers() == 0; }, 10s));
}

}  // namespace
}  // namespace studio::test
