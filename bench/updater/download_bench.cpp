// Installer download throughput and CPU cost against `curl -o` of the same
// file from the same loopback HTTPS server, in the same run.
//   download_bench SERVER_SCRIPT MIB ROUNDS
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bridge/app_handle.hpp"
#include "common/http_client.hpp"
#include "updater/installer_download.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts emitted events and keeps the status of the last payload, which run_ours checks for
// "finished"; restart aborts, so any call to it ends the benchmark.
class CountingHandle final : public studio::AppHandle {
 public:
  void emit(std::string_view, const studio::Json& payload) override {
    ++events;
    last_status = payload["status"];
  }
  [[noreturn]] void restart() override { std::abort(); }
  int events = 0;
  std::string last_status;
};

// CPU time of the calling thread only; called from the download thread, it leaves out the main
// thread's waiting.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for; std::system waits, so
// the difference around it holds curl and the shell that starts it.
double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Run {
  double seconds;
  double cpu_seconds;
};

Run run_curl(const std::string& url, const std::string& ca, const fs::path& out) {
  const double cpu_before = children_cpu_seconds();
  const auto start = Clock::now();
  const std::string command =
      "curl --silent --show-error --fail --noproxy '*' --cacert '" + ca + "' -o '" + out.string() + "' '" + url + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), children_cpu_seconds() - cpu_before};
}

Run run_ours(const std::string& url, const fs::path& out) {
  CountingHandle handle;
  Run run{};
  // The download runs on a fresh thread so the thread CPU clock counts only its work; join comes
  // before run is read.
  std::thread thread([&] {
    const double cpu_before = thread_cpu_seconds();
    const auto start = Clock::now();
    studio::download_update_package({handle, url, out, out.string(), ""});
    run = {std::chrono::duration<double>(Clock::now() - start).count(), thread_cpu_seconds() - cpu_before};
  });
  thread.join();
  if (handle.last_status != "finished") {
    std::fprintf(stderr, "download ended with %s\n", handle.last_status.c_str());
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SERVER_SCRIPT MIB ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string script = argv[1];
  const std::uint64_t mib = std::stoull(argv[2]);
  const int rounds = std::stoi(argv[3]);
  const fs::path dir = fs::temp_directory_path() / ("studio-download-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  {  // the file served: incompressible bytes
    std::ofstream file(dir / "payload.run", std::ios::binary);
    // A fixed seed gives the same bytes in every run; each 1 MiB block is filled 8 bytes at a
    // time, 131,072 draws.
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    for (std::uint64_t m = 0; m < mib; ++m) {
      for (size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&block[i], &v, 8);
      }
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::ofstream(dir / "routes.json") << "{\"/payload.run\": {\"body_file\": \"" << (dir / "payload.run").string()
                                     << "\"}}";

  // The server, on loopback, answering on a pipe with its port.
  int out_pipe[2], in_pipe[2];  // the server runs until its stdin closes
  // The server reads from in_pipe as stdin and writes its ready line to out_pipe.
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    dup2(in_pipe[0], 0);
    close(in_pipe[1]);
    dup2(out_pipe[1], 1);
    execlp("python3", "python3", script.c_str(), "--routes", (dir / "routes.json").c_str(), "--tls-dir",
           (dir / "tls").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  close(in_pipe[0]);
  std::string line;
  // Reads one byte at a time up to the first newline, so nothing past the ready line is taken from
  // the pipe; that line is JSON with the port and the CA file.
  for (char c; read(out_pipe[0], &c, 1) == 1 && c != '\n';) line += c;
  const auto ready = studio::Json::parse(line);
  const std::string url = "https://127.0.0.1:" + std::to_string(ready["port"].get<int>()) + "/payload.run";
  const std::string ca = ready["ca_file"];
  // Set before the first download, so it is already in the environment when run_ours runs.
  setenv(studio::kHttpTestCaFileVariable, ca.c_str(), 1);

  // Best times start at 1e9 seconds, so the first round always replaces them.
  Run best_curl{1e9, 0}, best_ours{1e9, 0};
  double ours_cpu_total = 0, curl_cpu_total = 0;
  // Each round runs curl first, then the in-process download, keeping the rest of each round's
  // files out of the comparison.
  for (int r = 0; r < rounds; ++r) {
    const Run c = run_curl(url, ca, dir / "curl.out");
    const Run o = run_ours(url, dir / "ours.run");
    if (c.seconds < best_curl.seconds) best_curl = c;
    if (o.seconds < best_ours.seconds) best_ours = o;
    curl_cpu_total += c.cpu_seconds;
    ours_cpu_total += o.cpu_seconds;
    std::printf("round %d: curl -o %.3f s, download thread %.3f s\n", r + 1, c.seconds, o.seconds);
  }
  // The server is ended by signal rather than by closing its stdin, then reaped.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  // Only the in-process copy is checked against the served file's size.
  if (fs::file_size(dir / "ours.run") != fs::file_size(dir / "payload.run")) return 1;

  // With 256 MiB, gib is 0.25 and mb is 268.435456.
  const double gib = static_cast<double>(mib) / 1024.0;
  const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
  std::printf("payload %llu MiB over loopback HTTPS, best of %d rounds\n", static_cast<unsigned long long>(mib),
              rounds);
  std::printf("curl -o:         %8.1f MB/s\n", mb / best_curl.seconds);
  std::printf("download thread: %8.1f MB/s\n", mb / best_ours.seconds);
  // Dividing curl's best time by ours gives our throughput over curl's, so a value above 1 means
  // the download thread was faster.
  std::printf("throughput ratio (download thread / curl -o): %.3f\n", best_curl.seconds / best_ours.seconds);
  // Mean CPU seconds per round scaled to one GiB: 1.5 s over 3 rounds of 256 MiB gives 0.5 / 0.25
  // = 2.0 s per GiB.
  std::printf("CPU per GiB: download thread %.3f s, curl process %.3f s (mean over rounds)\n",
              ours_cpu_total / rounds / gib, curl_cpu_total / rounds / gib);
  fs::remove_all(dir);
  return 0;
}
