/*
 * Runs the Python loopback server as a child process and learns which port it chose. The
 * constructor writes an empty route table into a fresh temporary folder and spawns the script with
 * that file and a request log in the same folder, adding the TLS folder for HTTPS. It then reads a
 * single JSON line from the script's stdout to get the port. From then on, routes reach the server
 * only through routes.json, and requests() reads back the log the script writes. The destructor
 * kills the child and deletes the folder.
 */
#include "support/http_test_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace studio::test {
namespace {

const char* kServerScript = STUDIO_SOURCE_DIR "/tests/tools/loopback_http_server.py";

// Debian's own interpreter when there is one: it starts fastest.
const char* const kPython = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";

// One certificate set a day, shared by every test process.
std::filesystem::path tls_folder() {
  // The folder name carries the UTC day as YYYYMMDD, so every test process that starts on the same
  // day names the same folder; nothing here creates it.
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%Y%m%d", std::gmtime(&now));
  return std::filesystem::temp_directory_path() / ("corvanthe-studio-test-tls-" + std::string(day));
}

// Reads one byte at a time so nothing past the newline is taken, and each poll waits only for the
// time still left, so the whole line is bounded by `timeout`. Throws on time-out, poll failure or
// end of file.
std::string read_line(int fd, std::chrono::seconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char c;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the loopback test server did not start");
    if (read(fd, &c, 1) != 1) throw std::runtime_error("the loopback test server ended before it was ready");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
    // create_directory returns false when the name already exists, so a clash with an existing
    // name tries a new random suffix, up to 100 times.
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::string HttpTestServer::ca_file() { return (tls_folder() / "ca.pem").string(); }

HttpTestServer::HttpTestServer(Scheme scheme) : scheme_(scheme), folder_(make_temp_folder("studio-http")) {
  // The route table exists before the spawn, so the script finds the file from its first read.
  set_routes(Json::object());
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<std::string> args = {kPython,    kServerScript,
                                   "--routes", (folder_ / "routes.json").string(),
                                   "--log",    (folder_ / "requests.jsonl").string()};
  if (scheme == Scheme::https) {
    args.push_back("--tls-dir");
    args.push_back(tls_folder().string());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  // The write end of the child's stdin is kept open until the destructor.
  stdin_fd_ = in_pipe[1];
  if (spawned != 0) {
    close(out_pipe[0]);
    throw std::runtime_error("cannot start python3 for the loopback test server");
  }
  try {
    // The first stdout line must be a JSON object with an integer "port"; if it is not, or it does
    // not come within 60 s, the child is killed and reaped before the exception propagates.
    port_ = Json::parse(read_line(out_pipe[0], std::chrono::seconds(60))).at("port").get<int>();
  } catch (...) {
    close(out_pipe[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  // Only that first line is ever read; the stdout pipe is closed once the port is known.
  close(out_pipe[0]);
}

HttpTestServer::~HttpTestServer() {
  // Stdin is closed before SIGKILL and the reap; remove_all uses the error_code form so a
  // destructor never throws.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string HttpTestServer::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::set_routes(const Json& routes) {
  // Written beside, then renamed: the server never reads half a table.
  const auto staging = folder_ / "routes.json.new";
  // The temporary ofstream is destroyed, and so flushed and closed, at the end of this statement,
  // before the rename.
  std::ofstream(staging) << routes.dump();
  std::filesystem::rename(staging, folder_ / "routes.json");
}

std::vector<Json> HttpTestServer::requests() const {
  std::vector<Json> out;
  std::ifstream in(folder_ / "requests.jsonl");
  // Blank lines are skipped; Json::parse runs with exceptions, so a log line that is not JSON
  // throws out of requests().
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

}  // namespace studio::test
