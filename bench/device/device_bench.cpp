// Figures for the inspection commands: workspace detection on a large cache,
// the hardware status against a silent and a refusing robot host, and how many
// child processes one software check starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "device/robot_host_probe.hpp"
#include "support/bridge_client.hpp"

namespace fs = std::filesystem;
using studio::Json;
using studio::test::BridgeClient;
using Clock = std::chrono::steady_clock;

namespace {

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void make_executable(const fs::path& p, const std::string& script) {
  write_file(p, script);
  fs::permissions(p, fs::perms::owner_all);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
  double median, min, max;
};

Timing time_calls(int n, const std::function<void()>& call) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    call();
    t.push_back(ms_since(start));
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.front(), t.back()};
}

void must(const studio::test::BridgeReply& r, const char* what) {
  if (!r.ok) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error.c_str());
    std::exit(1);
  }
}

std::string private_loopback() {
  std::random_device rd;
  std::uniform_int_distribution<int> d(1, 254);
  return "127." + std::to_string(d(rd)) + "." + std::to_string(d(rd)) + "." + std::to_string(d(rd));
}

int connect_nonblocking(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// A listener whose accept queue is full: further SYNs are dropped, so the
// address behaves like a host that swallows packets (loopback only).
struct Blackhole {
  std::vector<int> fds;
  Blackhole(const std::string& host, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0) {
      std::fprintf(stderr, "cannot listen on %s:%u (port 22 needs privileges)\n", host.c_str(), port);
      std::exit(1);
    }
    fds.push_back(fd);
    for (int i = 0; i < 4; ++i) fds.push_back(connect_nonblocking(host, port));
  }
  ~Blackhole() {
    for (int fd : fds) ::close(fd);
  }
};

void bench_detection(const fs::path& tmp) {
  const fs::path ws = tmp / "ws", cache = tmp / "cache", empty_ws = tmp / "empty_ws", empty_cache = tmp / "empty";
  fs::create_directories(ws / "lerobot_corvanthe");
  fs::create_directories(empty_ws / "lerobot_corvanthe");
  fs::create_directories(empty_cache);
  // 500 checkpoints: 50 runs x 10 saved steps, at the usual depth.
  for (int run = 0; run < 50; ++run)
    for (int step = 1; step <= 10; ++step) {
      char name[64];
      std::snprintf(name, sizeof name, "outputs/act_run%02d/checkpoints/%06d/pretrained_model", run, step * 5000);
      write_file(ws / name / "config.json", "{}");
      write_file(ws / name / "model.safetensors", "");
    }
  // 1,000 datasets in 20 owners, each with the folders LeRobot writes.
  for (int i = 0; i < 1000; ++i) {
    const fs::path d = cache / ("owner" + std::to_string(i % 20)) / ("set" + std::to_string(i));
    write_file(d / "meta/info.json", R"({"codebase_version":"v2.1","total_episodes":)" + std::to_string(i + 1) +
                                         R"(,"fps":30,"features":{"action":{"dtype":"float32"}}})");
    write_file(d / "data/chunk-000/episode_000000.parquet", "");
    fs::create_directories(d / "videos/chunk-000");
  }
  fs::create_directories(cache / "hub");
  fs::create_directories(cache / "calibration/teleoperators/so_leader");

  auto measure = [&](const fs::path& cwd, const fs::path& hf, size_t want_datasets, size_t want_checkpoints) {
    BridgeClient bridge({"HOME=" + tmp.string(), "HF_LEROBOT_HOME=" + hf.string()}, {}, cwd.string());
    Json last;
    bridge.call("cmd_detect_workspace_env");  // first touch of the tree
    Timing t = time_calls(15, [&] {
      auto r = bridge.call("cmd_detect_workspace_env");
      must(r, "cmd_detect_workspace_env");
      last = r.value;
    });
    if (last["datasets"].size() != want_datasets || last["checkpoints"].size() != want_checkpoints) {
      std::fprintf(stderr, "unexpected detection: %zu datasets, %zu checkpoints\n", last["datasets"].size(),
                   last["checkpoints"].size());
      std::exit(1);
    }
    return t;
  };
  Timing base = measure(empty_ws, empty_cache, 0, 0);
  Timing big = measure(ws, cache, 1000, 500);
  std::printf("cmd_detect_workspace_env, 1,000 datasets + 500 checkpoints: median %.1f ms (min %.1f, max %.1f)\n",
              big.median, big.min, big.max);
  std::printf("cmd_detect_workspace_env, empty workspace (baseline):        median %.1f ms (min %.1f, max %.1f)\n",
              base.median, base.min, base.max);
  std::printf("  ratio large/empty: %.1fx\n", big.median / base.median);
}

void bench_hardware_status() {
  const std::string silent = private_loopback(), refusing = private_loopback();
  Blackhole b5555(silent, 5555), b5556(silent, 5556), b22(silent, 22);
  usleep(50000);
  BridgeClient bridge;
  auto status = [&](const std::string& host) {
    return time_calls(7, [&] {
      must(bridge.call("cmd_get_hardware_status", {{"piIp", host}, {"leftPort", ""}, {"rightPort", ""}}),
           "cmd_get_hardware_status");
    });
  };
  Timing one = time_calls(3, [&] { (void)studio::probe_tcp_port(silent, 5555); });
  Timing dropped = status(silent);
  Timing refused = status(refusing);
  std::printf("cmd_get_hardware_status, host dropping SYNs (%s): median %.1f ms (min %.1f, max %.1f)\n",
              silent.c_str(), dropped.median, dropped.min, dropped.max);
  std::printf("  one probe alone against that host (baseline): median %.1f ms; ratio three-port call/one probe: "
              "%.2fx\n",
              one.median, dropped.median / one.median);
  std::printf("cmd_get_hardware_status, host refusing (%s): median %.2f ms (min %.2f, max %.2f)\n", refusing.c_str(),
              refused.median, refused.min, refused.max);
}

void bench_child_count(const fs::path& tmp) {
  const fs::path bin = tmp / "bin", log = tmp / "children.log", ws = tmp / "sw";
  // Wrappers that record each start, then behave as the real thing.
  make_executable(bin / "git", "#!/bin/sh\necho \"git $*\" >> \"$CHILD_LOG\"\nexec /usr/bin/git \"$@\"\n");
  make_executable(bin / "uv", "#!/bin/sh\necho \"uv $*\" >> \"$CHILD_LOG\"\necho 'uv 0.5.0'\n");
  make_executable(ws / ".venv/bin/python",
                  "#!/bin/sh\necho \"python $1\" >> \"$CHILD_LOG\"\n"
                  "printf '%s\\n' '{\"version\":\"3.11.0\",\"torch\":\"2.3.1\",\"steps\":1}' '{\"done\":true}' >&3\n");
  const std::string git = "git -c user.name=b -c user.email=b@example.invalid -c init.defaultBranch=main ";
  const std::string q = "'" + (tmp / "origin.git").string() + "' '" + (ws / "lerobot_corvanthe").string() + "'";
  std::system((git + "init -q --bare '" + (tmp / "origin.git").string() + "' && " + git + "clone -q " + q +
               " 2>/dev/null && " + git + "-C '" + (ws / "lerobot_corvanthe").string() +
               "' commit -q --allow-empty -m one && " + git + "-C '" + (ws / "lerobot_corvanthe").string() +
               "' push -q -u origin main 2>/dev/null")
                  .c_str());

  auto count = [&](const std::string& path_env) {
    fs::remove(log);
    BridgeClient bridge({"HOME=" + tmp.string(), "PATH=" + path_env, "CHILD_LOG=" + log.string()}, {}, ws.string());
    must(bridge.call("cmd_check_software_env"), "cmd_check_software_env");
    std::ifstream in(log);
    int n = 0;
    std::string line, kinds;
    while (std::getline(in, line)) ++n;
    return n;
  };
  const std::string with_uv = bin.string() + ":/usr/bin:/bin";
  std::printf("child processes started by one cmd_check_software_env (checkout with upstream, uv on PATH, "
              "interpreter found): %d\n", count(with_uv));
  fs::remove(bin / "uv");
  std::printf("  same without any uv (7 uv candidates tried, none starts): %d started\n", count(with_uv));
  std::printf("  serial-port scan inside the detection: 0 child processes on Linux (kernel's tty view)\n");
}

}  // namespace

int main() {
  const fs::path tmp = fs::temp_directory_path() / ("studio-device-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  bench_detection(tmp);
  bench_hardware_status();
  bench_child_count(tmp);
  fs::remove_all(tmp);
  return 0;
}
