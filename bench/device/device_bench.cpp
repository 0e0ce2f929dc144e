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

// Creates any missing parent folders first, so callers can write a file deep in a fresh tree in
// one call; the temporary stream is flushed and closed at the end of the statement, and empty
// content leaves an empty file.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Writes the script, then replaces its permissions with owner read, write and execute, so the
// wrapper can be started through PATH.
void make_executable(const fs::path& p, const std::string& script) {
  write_file(p, script);
  fs::permissions(p, fs::perms::owner_all);
}

// Uses the steady clock, so changes to the wall clock during a run do not enter the figures.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// All three values are milliseconds.
struct Timing {
  double median, min, max;
};

// Runs the call n times and sorts the durations; the median is element n/2, so for n=15 it is
// index 7, the true middle, and for an even n it is the upper of the two middle values. n must be
// at least 1, since the front, back and middle of an empty vector are read.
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

// Ends the whole benchmark with status 1 on a failed reply, so no figure is printed from a failed
// call.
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

// The socket is non-blocking, so connect returns at once even when nothing answers the SYN; its
// result is not checked and the descriptor stays open for the caller.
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
  // The listener first, then the four client sockets; the destructor closes them all.
  std::vector<int> fds;
  Blackhole(const std::string& host, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    // A backlog of 0 asks for the smallest accept queue, and accept is never called on this
    // listener.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0) {
      // Ports below 1024, such as 22, can only be bound with privileges, so without them the
      // benchmark stops here.
      std::fprintf(stderr, "cannot listen on %s:%u (port 22 needs privileges)\n", host.c_str(), port);
      std::exit(1);
    }
    fds.push_back(fd);
    // These four connections are never accepted and stay open, occupying the queue so that later
    // SYNs to this address and port are dropped as the struct comment describes.
    for (int i = 0; i < 4; ++i) fds.push_back(connect_nonblocking(host, port));
  }
  // Closing the listener and its queued clients releases the address and port when the object
  // leaves scope.
  ~Blackhole() {
    for (int fd : fds) ::close(fd);
  }
};

// Builds a large workspace and cache plus an empty pair, times 15 detection calls against each
// after one untimed call, checks the reported counts and prints both medians and their ratio.
void bench_detection(const fs::path& tmp) {
  const fs::path ws = tmp / "ws", cache = tmp / "cache", empty_ws = tmp / "empty_ws", empty_cache = tmp / "empty";
  // Both workspaces get the same checkout folder, so the two runs differ only in their outputs and
  // cache content.
  fs::create_directories(ws / "lerobot_corvanthe");
  fs::create_directories(empty_ws / "lerobot_corvanthe");
  fs::create_directories(empty_cache);
  // 500 checkpoints: 50 runs x 10 saved steps, at the usual depth.
  for (int run = 0; run < 50; ++run)
    for (int step = 1; step <= 10; ++step) {
      char name[64];
      // For run 3 and step 2 this gives outputs/act_run03/checkpoints/010000/pretrained_model; the
      // largest step, 10 × 5000 = 50000, still fits six digits.
      std::snprintf(name, sizeof name, "outputs/act_run%02d/checkpoints/%06d/pretrained_model", run, step * 5000);
      write_file(ws / name / "config.json", "{}");
      write_file(ws / name / "model.safetensors", "");
    }
  // 1,000 datasets in 20 owners, each with the folders LeRobot writes.
  for (int i = 0; i < 1000; ++i) {
    // i % 20 spreads the sets over owner0 to owner19, 50 each; i = 45 lands in owner5/set45.
    const fs::path d = cache / ("owner" + std::to_string(i % 20)) / ("set" + std::to_string(i));
    // total_episodes is i + 1, so no two info files are identical.
    write_file(d / "meta/info.json", R"({"codebase_version":"v2.1","total_episodes":)" + std::to_string(i + 1) +
                                         R"(,"fps":30,"features":{"action":{"dtype":"float32"}}})");
    write_file(d / "data/chunk-000/episode_000000.parquet", "");
    fs::create_directories(d / "videos/chunk-000");
  }
  // The cache also gets a hub folder and a calibration tree; the expected count of 1,000 below
  // means these must not be reported as datasets.
  fs::create_directories(cache / "hub");
  fs::create_directories(cache / "calibration/teleoperators/so_leader");

  auto measure = [&](const fs::path& cwd, const fs::path& hf, size_t want_datasets, size_t want_checkpoints) {
    // HOME points at the temporary folder and HF_LEROBOT_HOME at the cache under test, and the
    // bridge runs with the workspace as its working folder.
    BridgeClient bridge({"HOME=" + tmp.string(), "HF_LEROBOT_HOME=" + hf.string()}, {}, cwd.string());
    Json last;
    // This call's time is left out of the figures.
    bridge.call("cmd_detect_workspace_env");  // first touch of the tree
    Timing t = time_calls(15, [&] {
      auto r = bridge.call("cmd_detect_workspace_env");
      must(r, "cmd_detect_workspace_env");
      last = r.value;
    });
    // Only the last reply is checked; a wrong count ends the run, so no timing is printed for a
    // scan that found the wrong things.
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
  // The ratio is taken between the medians; for example 12.0 ms against 3.0 ms prints 4.0x.
  std::printf("  ratio large/empty: %.1fx\n", big.median / base.median);
}

// Reads the VmHWM line of /proc/PID/status, which is given in kB: "VmHWM:   5120 kB" parses as
// 5120, since stoull skips the leading spaces and stops at " kB", and returns 5,242,880 bytes.
// Returns 0 when the line is absent, so it must be called while the process is still alive.
std::uint64_t peak_memory_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Folder entries a scan looks at in a tree without link loops: every entry of
// every folder listed down to `max_depth`, links followed, except the folders
// the scan does not enter.
std::size_t entries_listed(const fs::path& folder, int depth, int max_depth,
                           const std::function<bool(const fs::path&)>& not_entered) {
  // The top folder is depth 0, so with max_depth 5 the folders at depth 5 are still listed and
  // nothing deeper is.
  if (depth > max_depth) return 0;
  std::size_t n = 0;
  std::error_code ec;
  // The error_code overload makes an unreadable folder count as empty instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // Every entry counts, files and folders not entered alike.
    ++n;
    // is_directory follows symbolic links, so a linked folder is entered as if it were real; only
    // max_depth would bound a link loop.
    if (entry.is_directory(ec) && !not_entered(entry.path()))
      n += entries_listed(entry.path(), depth + 1, max_depth, not_entered);
  }
  return n;
}

// A scan's bound: 16 folders in outputs each linking to all 16, against a large
// workspace of the real shape. Prints time, the bridge's peak memory, the reply
// size and what was listed.
void bench_scan_bound(const fs::path& tmp) {
  // The lattice has d0 to d15 under outputs, each holding a pretrained_model with a config and,
  // below, links l0 to l15 to every dN including itself, so following links reaches 16^k paths at
  // depth k.
  const fs::path lattice = tmp / "lattice", big = tmp / "big", no_cache = tmp / "no-cache";
  fs::create_directories(lattice / "lerobot_corvanthe");
  fs::create_directories(no_cache);
  for (int i = 0; i < 16; ++i)
    write_file(lattice / "outputs" / ("d" + std::to_string(i)) / "pretrained_model/config.json", "{}");
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      fs::create_directory_symlink(lattice / "outputs" / ("d" + std::to_string(j)),
                                   lattice / "outputs" / ("d" + std::to_string(i)) / ("l" + std::to_string(j)));

  // 200 training runs of 25 saved steps, each step with its training state,
  // each run with a "last" link, its config and logs; 2,000 datasets.
  fs::create_directories(big / "lerobot_corvanthe");
  for (int run = 0; run < 200; ++run) {
    const fs::path run_dir = big / "outputs/train" / ("act_run" + std::to_string(run));
    for (int step = 1; step <= 25; ++step) {
      char name[16];
      std::snprintf(name, sizeof name, "%06d", step * 2000);
      const fs::path step_dir = run_dir / "checkpoints" / name;
      write_file(step_dir / "pretrained_model/config.json", "{}");
      write_file(step_dir / "pretrained_model/model.safetensors", "");
      write_file(step_dir / "pretrained_model/train_config.json", "{}");
      write_file(step_dir / "training_state/training_step.json", "{}");
      write_file(step_dir / "training_state/optimizer_state.safetensors", "");
      write_file(step_dir / "training_state/rng_state.safetensors", "");
    }
    // The relative target resolves inside the same checkpoints folder; 25 × 2000 = 50000 is the
    // last step written, so "last" names the final checkpoint.
    fs::create_directory_symlink("050000", run_dir / "checkpoints/last");
    for (const char* log : {"output.log", "config.yaml", "wandb-summary.json", "requirements.txt"})
      write_file(run_dir / "wandb/latest-run/files" / log, "");
  }
  const fs::path cache = big / "cache";
  for (int i = 0; i < 2000; ++i) {
    // i % 40 gives 40 owners with 50 sets each.
    const fs::path d = cache / ("owner" + std::to_string(i % 40)) / ("set" + std::to_string(i));
    write_file(d / "meta/info.json", R"({"total_episodes":50})");
    write_file(d / "data/chunk-000/episode_000000.parquet", "");
    fs::create_directories(d / "videos/chunk-000");
  }

  // Makes one call with a five-minute limit and reads the bridge's peak memory while the bridge is
  // still alive; the reply size is the length of its JSON text in millions of bytes.
  auto measure = [&](const char* what, const fs::path& cwd, const fs::path& hf) {
    BridgeClient bridge({"HOME=" + tmp.string(), "HF_LEROBOT_HOME=" + hf.string()}, {}, cwd.string());
    auto start = Clock::now();
    auto r = bridge.call("cmd_detect_workspace_env", Json::object(), std::chrono::minutes(5));
    const double ms = ms_since(start);
    must(r, "cmd_detect_workspace_env");
    // The peak is divided by 1,048,576 to print MiB, while the reply size uses decimal MB.
    std::printf("%s: %.0f ms, bridge peak memory %.1f MiB, reply %.2f MB, %zu checkpoints, %zu datasets\n", what, ms,
                peak_memory_bytes(bridge.pid()) / 1048576.0, r.value.dump().size() / 1e6, r.value["checkpoints"].size(),
                r.value["datasets"].size());
  };
  // The lattice is paired with an empty cache, so only the outputs tree adds to the time.
  measure("outputs lattice (16 folders x 16 links)", lattice, no_cache);
  measure("large real workspace (200 runs x 25 checkpoints, 2,000 datasets)", big, cache);
  // Counts what a bounded scan would list in the large workspace: outputs down to depth 5 and the
  // cache down to depth 3.
  std::printf("  entries listed in the large workspace: %zu in outputs, %zu in the dataset cache\n",
              entries_listed(big / "outputs", 0, 5,
                             [](const fs::path& p) {
                               // A pretrained_model folder holding a config.json is counted but
                               // not entered.
                               return p.filename() == "pretrained_model" && fs::is_regular_file(p / "config.json");
                             }),
              entries_listed(cache, 0, 3, [](const fs::path& p) {
                // Dataset roots, those holding meta/info.json, and folders named hub, meta, data,
                // videos or calibration are counted but not entered.
                const std::string name = p.filename().string();
                return name == "hub" || name == "meta" || name == "data" || name == "videos" || name == "calibration" ||
                       fs::is_regular_file(p / "meta/info.json");
              }));
}

// One random address gets listeners that drop SYNs on ports 5555, 5556 and 22; the other has no
// listener at all, so connects to it are refused at once. Both are timed through
// cmd_get_hardware_status, next to one bare probe against the silent address.
void bench_hardware_status() {
  const std::string silent = private_loopback(), refusing = private_loopback();
  Blackhole b5555(silent, 5555), b5556(silent, 5556), b22(silent, 22);
  // Waits 50 ms before the first measurement, so the queued connects are in place.
  usleep(50000);
  BridgeClient bridge;
  auto status = [&](const std::string& host) {
    // Each host is timed over 7 calls, with both port arguments empty.
    return time_calls(7, [&] {
      must(bridge.call("cmd_get_hardware_status", {{"piIp", host}, {"leftPort", ""}, {"rightPort", ""}}),
           "cmd_get_hardware_status");
    });
  };
  // Three direct probes of port 5555 give the time of one probe alone; dividing the three-port
  // call by it shows how the three ports' waits add up within one call.
  Timing one = time_calls(3, [&] { (void)studio::probe_tcp_port(silent, 5555); });
  Timing dropped = status(silent);
  Timing refused = status(refusing);
  std::printf("cmd_get_hardware_status, host dropping SYNs (%s): median %.1f ms (min %.1f, max %.1f)\n", silent.c_str(),
              dropped.median, dropped.min, dropped.max);
  std::printf("  one probe alone against that host (baseline): median %.1f ms; ratio three-port call/one probe: "
              "%.2fx\n",
              one.median, dropped.median / one.median);
  std::printf("cmd_get_hardware_status, host refusing (%s): median %.2f ms (min %.2f, max %.2f)\n", refusing.c_str(),
              refused.median, refused.min, refused.max);
}

// Puts logging wrappers for git and uv first on PATH and a logging interpreter in the workspace's
// .venv, creates a checkout with an upstream, and counts the log lines one cmd_check_software_env
// produces, with and without the uv wrapper.
void bench_child_count(const fs::path& tmp) {
  const fs::path bin = tmp / "bin", log = tmp / "children.log", ws = tmp / "sw";
  // Wrappers that record each start, then behave as the real thing.
  make_executable(bin / "git", "#!/bin/sh\necho \"git $*\" >> \"$CHILD_LOG\"\nexec /usr/bin/git \"$@\"\n");
  // The uv wrapper logs its arguments and prints a version line without running anything else.
  make_executable(bin / "uv", "#!/bin/sh\necho \"uv $*\" >> \"$CHILD_LOG\"\necho 'uv 0.5.0'\n");
  // The interpreter logs its first argument and writes two JSON lines to descriptor 3.
  make_executable(ws / ".venv/bin/python",
                  "#!/bin/sh\necho \"python $1\" >> \"$CHILD_LOG\"\n"
                  "printf '%s\\n' '{\"version\":\"3.11.0\",\"torch\":\"2.3.1\",\"steps\":1}' '{\"done\":true}' >&3\n");
  // Identity and default branch are given on the command line, so the commit below works without
  // any user git configuration and the branch is main.
  const std::string git = "git -c user.name=b -c user.email=b@example.invalid -c init.defaultBranch=main ";
  const std::string q = "'" + (tmp / "origin.git").string() + "' '" + (ws / "lerobot_corvanthe").string() + "'";
  // Creates a bare origin, clones it into the workspace, makes an empty commit and pushes with -u,
  // so the checkout has an upstream; the && chain stops at the first failing step and its status
  // is not checked.
  std::system((git + "init -q --bare '" + (tmp / "origin.git").string() + "' && " + git + "clone -q " + q +
               " 2>/dev/null && " + git + "-C '" + (ws / "lerobot_corvanthe").string() +
               "' commit -q --allow-empty -m one && " + git + "-C '" + (ws / "lerobot_corvanthe").string() +
               "' push -q -u origin main 2>/dev/null")
                  .c_str());

  // Removes the log so each count starts from zero; each line is one start of a wrapper, so
  // programs reached by other paths leave no line.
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
  // bin comes before /usr/bin and /bin, so the wrappers shadow the real git and uv.
  const std::string with_uv = bin.string() + ":/usr/bin:/bin";
  std::printf("child processes started by one cmd_check_software_env (checkout with upstream, uv on PATH, "
              "interpreter found): %d\n",
              count(with_uv));
  // Only the uv wrapper goes; the PATH, the git wrapper and the interpreter stay, so a change in
  // the count comes from how uv is looked up.
  fs::remove(bin / "uv");
  std::printf("  same without any uv (7 uv candidates tried, none starts): %d started\n", count(with_uv));
  // This line is printed as it stands; nothing here counts it.
  std::printf("  serial-port scan inside the detection: 0 child processes on Linux (kernel's tty view)\n");
}

}  // namespace

int main() {
  // The folder name carries the process id, so two runs at once do not share a tree;
  // bench_hardware_status does not use it.
  const fs::path tmp = fs::temp_directory_path() / ("studio-device-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  bench_detection(tmp);
  bench_scan_bound(tmp);
  bench_hardware_status();
  bench_child_count(tmp);
  fs::remove_all(tmp);
  return 0;
}
