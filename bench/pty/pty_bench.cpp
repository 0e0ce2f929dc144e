// Terminal-session figures, printed rather than asserted:
//   throughput  a program writes N MiB to its terminal; bytes per second as
//               decoded pty-data text at a studio-bridge consumer, against a
//               bare read loop on a pseudo-terminal in the same run;
//   spawn       how long pty_spawn holds the bridge's main thread;
//   stop        how long pty_kill takes for a program that ends at Ctrl-C and
//               for one that ignores it.
// Usage: pty_bench STUDIO_BRIDGE [MIB]      (pty_bench --write BYTES is the writer)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock and returns seconds as a double.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Writes `total` bytes of terminal-like text: lines of ASCII with some
// Chinese, as a training log would look.
int write_text(long long total) {
  // The block is built once from numbered lines until it holds at least 64 KiB, then written
  // repeatedly.
  std::string line;
  std::string block;
  for (int i = 0; block.size() < 65536; ++i) {
    line = "step " + std::to_string(i) + " loss=0.0123 lr=1e-4 训练中 grad_norm=3.21 eta=00:12:34 ................\n";
    block += line;
  }
  long long left = total;
  while (left > 0) {
    // The last chunk is a prefix of the block, so exactly total bytes are written; for total =
    // 100,000 with a block just over 65,536 bytes, one full block goes out, then the remainder.
    const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    size_t off = 0;
    while (off < n) {
      // Loops over partial writes, retries after EINTR and returns exit status 1 on any other
      // error.
      const ssize_t w = write(1, block.data() + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return 1;
      }
      off += static_cast<size_t>(w);
    }
    left -= static_cast<long long>(n);
  }
  return 0;
}

std::string self_path() {
  char buf[4096];
  // Reserves one byte and builds the string from n, since readlink does not terminate the buffer;
  // the path lets children run this same binary in --write mode.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("readlink");
  return std::string(buf, static_cast<size_t>(n));
}

// The physical limit: the same writer on a pseudo-terminal, read in a bare loop.
std::pair<long long, double> bare_pty_read(const std::string& self, long long total) {
  // O_NOCTTY keeps the benchmark from taking the terminal as its own controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
  char name[128];
  ptsname_r(master, name, sizeof name);
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // 24 rows by 80 columns, the same size spawn_args asks of the bridge.
  winsize ws{24, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &ws);
  termios mode{};
  // Output processing keeps its default, so each \n the writer sends arrives as \r\n and the byte
  // count exceeds total by one per line.
  tcgetattr(slave, &mode);
  mode.c_iflag |= IUTF8;
  tcsetattr(slave, TCSANOW, &mode);

  const std::string count = std::to_string(total);
  // The clock starts before fork, so the writer's start-up is inside the figure, as it is for the
  // bridge path, which starts timing before its spawn request.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session, then TIOCSCTTY makes the slave its controlling terminal before it becomes
    // stdin, stdout and stderr.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execl(self.c_str(), self.c_str(), "--write", count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent drops its copy of the slave, so once the writer exits no slave descriptor remains
  // and read on the master returns an error, which ends the loop.
  close(slave);
  std::vector<char> buf(65536);
  long long got = 0;
  for (;;) {
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n > 0) {
      got += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the writer is gone
  }
  const double secs = seconds_since(start);
  close(master);
  // The writer is reaped only after its output has been drained.
  waitpid(pid, nullptr, 0);
  return {got, secs};
}

// Runs the bridge executable with requests on its stdin and reads its replies and events as one
// JSON object per line from its stdout.
class Bridge {
 public:
  explicit Bridge(const std::string& path) {
    int in[2], out[2];
    // The pipes are close-on-exec, but the copies dup2 places on 0 and 1 are not, so only stdin
    // and stdout survive exec in the child.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes the child's ends, so closing in_ later gives the bridge end of input.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // Closing stdin first lets the bridge see end of input and exit; its stdout is closed only after
  // it has been reaped.
  ~Bridge() {
    close(in_);
    int status;
    waitpid(pid_, &status, 0);
    close(out_);
  }

  void send(const Json& request) {
    const std::string line = request.dump() + "\n";
    // A short or failed write throws; SIGPIPE is ignored in main, so a bridge that has exited
    // surfaces here as an error.
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
  }

  // Next line, unparsed.
  std::string_view next_raw() {
    for (;;) {
      const size_t nl = buffer_.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string_view line(buffer_.data() + pos_, nl - pos_);
        pos_ = nl + 1;
        return line;
      }
      buffer_.erase(0, pos_);
      pos_ = 0;
      char chunk[1 << 16];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("bridge output ended");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Next line, parsed.
  Json next() { return Json::parse(next_raw()); }

  // Sends a request and returns the seconds until its reply; events that
  // arrive meanwhile are dropped.
  double timed_call(const std::string& cmd, const Json& args = Json::object()) {
    // Each call takes a fresh id; lines without that id, events or other replies, are read and
    // dropped until the matching reply arrives, and a reply without ok true throws with the whole
    // line.
    const int id = next_id_++;
    const auto start = Clock::now();
    send(Json{{"id", id}, {"cmd", cmd}, {"args", args}});
    for (;;) {
      Json line = next();
      if (line.contains("id") && line["id"] == id) {
        if (!line.value("ok", false)) throw std::runtime_error(cmd + ": " + line.dump());
        return seconds_since(start);
      }
    }
  }

  // Public so through_bridge draws its request ids from the same counter, keeping every id in one
  // bridge unique.
  int next_id_ = 1;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  // Offset of the first unread byte in buffer_.
  size_t pos_ = 0;
};

Json spawn_args(const std::string& command, const std::vector<std::string>& args) {
  // No working folder is given, and the size matches the bare pty's 24 by 80.
  return Json{{"command", command}, {"args", args}, {"cwd", nullptr}, {"rows", 24}, {"cols", 80}};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Returns -1 for any character that is not a hexadecimal digit.
  return -1;
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example 0xE9 takes the two-byte branch: 0xC0 |
// (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the JSON string that starts just after an opening quote; returns
// false when the text is not one.
bool decode_json_string(std::string_view s, std::string& out) {
  // Copies each run of plain text in one append, up to the next backslash or quote. The closing
  // quote is accepted only when '}' follows at once, so the payload must be the last member of the
  // event; text with no closing quote returns false.
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    const size_t stop = s.find_first_of("\\\"", i);
    if (stop == std::string_view::npos) return false;
    out.append(s.data() + i, stop - i);
    if (s[stop] == '"') return stop + 1 < s.size() && s[stop + 1] == '}';
    if (stop + 1 >= s.size()) return false;
    const char e = s[stop + 1];
    // i moves past the backslash and its escape letter.
    i = stop + 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '/':
      case '\\':
      case '"': out += e; break;
      case 'u': {
        // Reads four hex digits at a position; -1 when fewer than four remain or one is not hex.
        auto quad = [&](size_t at) {
          if (at + 4 > s.size()) return -1;
          int v = 0;
          for (size_t k = 0; k < 4; ++k) {
            const int d = hex_digit(s[at + k]);
            if (d < 0) return -1;
            v = v * 16 + d;
          }
          return v;
        };
        int cp = quad(i);
        if (cp < 0) return false;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          const int lo = quad(i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        append_utf8(out, static_cast<unsigned>(cp));
        break;
      }
      // Any other escape letter makes the whole line invalid.
      default: return false;
    }
  }
  return false;
}

// Runs the writer in a session and counts the decoded pty-data text until its
// pty-exit. The lean consumer decodes pty-data lines by hand (every escape of
// the JSON string); the other parses every line with nlohmann::json.
std::pair<long long, double> through_bridge(Bridge& bridge, const std::string& self, long long total, bool lean) {
  static constexpr std::string_view kData = R"({"event":"pty-data","payload":")";
  const int id = bridge.next_id_++;
  const auto start = Clock::now();
  bridge.send(Json{{"id", id}, {"cmd", "pty_spawn"}, {"args", spawn_args(self, {"--write", std::to_string(total)})}});
  long long got = 0;
  std::string text;
  for (;;) {
    const std::string_view raw = bridge.next_raw();
    if (lean && raw.substr(0, kData.size()) == kData) {
      if (!decode_json_string(raw.substr(kData.size()), text)) throw std::runtime_error("bad pty-data line");
      got += static_cast<long long>(text.size());
      continue;
    }
    Json line = Json::parse(raw);
    if (!line.contains("event")) continue;
    if (line["event"] == "pty-data") {
      // get_ref reads the payload string in place; its size counts the decoded bytes, as the lean
      // path does.
      got += static_cast<long long>(line["payload"].get_ref<const std::string&>().size());
    } else if (line["event"] == "pty-exit") {
      break;
    }
  }
  return {got, seconds_since(start)};
}

struct Stats {
  double median, min, max;
};
// Takes the vector by value so sorting leaves the caller's untouched; converts seconds to ms. The
// median is element size/2, index 15 for 30 runs and 5 for 10; the vector must not be empty.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2] * 1000, v.front() * 1000, v.back() * 1000};
}
void print_stats(const char* what, const Stats& s) {
  std::printf("%-44s median %8.2f ms   min %8.2f ms   max %8.2f ms\n", what, s.median, s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  // This is how the benchmark starts itself as the writer; only the exact form "--write BYTES"
  // enters it.
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return write_text(std::atoll(argv[2]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: pty_bench STUDIO_BRIDGE [MIB]\n");
    return 2;
  }
  // With SIGPIPE ignored, a write to a bridge that has exited throws instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  const std::string bridge_path = argv[1];
  const long long mib = argc > 2 ? std::atoll(argv[2]) : 64;
  // Defaults to 64 MiB, which is 67,108,864 bytes.
  const long long total = mib * 1024 * 1024;
  const std::string self = self_path();

  Bridge bridge(bridge_path);
  std::printf("throughput: %lld MiB written to the terminal (line ends become CR LF on the way)\n", mib);
  std::vector<double> lean_ratios, parsed_ratios;
  const auto rate = [](long long bytes, double secs) { return static_cast<double>(bytes) / secs / 1048576.0; };
  // Five rounds, each running the bare read, the lean consumer and the full parse in that order.
  for (int round = 1; round <= 5; ++round) {
    const auto [bare_bytes, bare_secs] = bare_pty_read(self, total);
    const auto [lean_bytes, lean_secs] = through_bridge(bridge, self, total, true);
    const auto [parsed_bytes, parsed_secs] = through_bridge(bridge, self, total, false);
    const double bare = rate(bare_bytes, bare_secs);
    const double lean = rate(lean_bytes, lean_secs);
    const double parsed = rate(parsed_bytes, parsed_secs);
    // All three counts include the carriage returns the terminal adds, so they are comparable with
    // one another but not with total.
    if (lean_bytes != bare_bytes || parsed_bytes != bare_bytes) std::printf("  (byte counts differ!)\n");
    lean_ratios.push_back(lean / bare);
    parsed_ratios.push_back(parsed / bare);
    std::printf("  round %d: bare pty read %6.1f MiB/s | pty-data, lean decoder %6.1f MiB/s (ratio %.2f)"
                " | pty-data, nlohmann parse %6.1f MiB/s (ratio %.2f)   [%lld bytes each]\n",
                round, bare, lean, lean / bare, parsed, parsed / bare, bare_bytes);
  }
  std::sort(lean_ratios.begin(), lean_ratios.end());
  std::sort(parsed_ratios.begin(), parsed_ratios.end());
  // Index 2 is the middle of the five sorted ratios, so this relies on exactly five rounds.
  std::printf("  median ratio: lean decoder %.2f, nlohmann parse %.2f\n\n", lean_ratios[2], parsed_ratios[2]);

  constexpr int kRuns = 30;
  std::vector<double> round_trip, spawn_hold, stop_ctrl_c, stop_stubborn;
  // This kill comes before any spawn timing, so the first spawn below starts with no session, as
  // its printed label says.
  bridge.timed_call("pty_kill");
  for (int i = 0; i < kRuns; ++i) round_trip.push_back(bridge.timed_call("pty_is_running"));
  for (int i = 0; i < kRuns; ++i) {
    spawn_hold.push_back(bridge.timed_call("pty_spawn", spawn_args("cat", {})));
    // 20 ms lets cat start before the kill is timed.
    usleep(20000);
    stop_ctrl_c.push_back(bridge.timed_call("pty_kill"));
  }
  for (int i = 0; i < 10; ++i) {
    // The shell ignores INT and HUP and loops forever; the 50 ms pause lets it set the trap before
    // the kill.
    bridge.timed_call("pty_spawn", spawn_args("sh", {"-c", "trap '' INT HUP; while :; do sleep 1; done"}));
    usleep(50000);
    stop_stubborn.push_back(bridge.timed_call("pty_kill"));
  }
  std::printf("main-thread times (request to reply at the consumer, over %d runs):\n", kRuns);
  print_stats("  bridge round trip (pty_is_running)", stats(round_trip));
  print_stats("  pty_spawn of cat, no session running", stats(spawn_hold));
  print_stats("  pty_kill, program ends at Ctrl-C (cat)", stats(stop_ctrl_c));
  print_stats("  pty_kill, program ignores Ctrl-C (10 runs)", stats(stop_stubborn));
  return 0;
}
