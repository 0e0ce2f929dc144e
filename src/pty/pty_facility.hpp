#pragma once
// The platform pseudo-terminal facility behind PtySession's handles. One
// implementation per platform (posix_pty.cpp, posix_process_tree.cpp, ...).
// Failures are described in the facility's own words; callers put those
// descriptions into the texts the page sees.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace studio {

// A value, or the description of why there is none.
template <class T>
class Outcome {
 public:
  Outcome(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Outcome failure(std::string description) { return Outcome(Failure{std::move(description)}); }

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() { return std::get<T>(state_); }
  [[nodiscard]] const std::string& error() const { return std::get<Failure>(state_).text; }

 private:
  struct Failure {
    std::string text;
  };
  explicit Outcome(Failure f) : state_(std::move(f)) {}
  std::variant<T, Failure> state_;
};

// Rows and columns; the pixel size is always 0.
struct PtySize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

// Environment of a new program, in order; names are unique.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Replaces the value of `name` where it stands, or appends it.
void set_environment_variable(Environment& env, const std::string& name, std::string value);
const std::string* find_environment_variable(const Environment& env, const std::string& name);

// Output side of the pseudo-terminal.
class PtyReader {
 public:
  virtual ~PtyReader() = default;
  // Reads up to `size` bytes. 0 means the output has ended; -1 a failed read.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
};

// Input side of the current pseudo-terminal.
class PtyWriter {
 public:
  virtual ~PtyWriter() = default;
  // Writes every byte; with `give_up_after`, a write that cannot go on within
  // that time fails instead of blocking further.
  [[nodiscard]] virtual std::optional<std::string> write_all(
      std::string_view bytes, std::optional<std::chrono::milliseconds> give_up_after = std::nullopt) = 0;
  [[nodiscard]] virtual std::optional<std::string> flush() = 0;
};

// Master side: resizes; releasing it closes the pseudo-terminal.
class PtyMaster {
 public:
  virtual ~PtyMaster() = default;
  [[nodiscard]] virtual std::optional<std::string> resize(PtySize size) = 0;
  virtual Outcome<std::unique_ptr<PtyReader>> try_clone_reader() = 0;
  virtual Outcome<std::unique_ptr<PtyWriter>> take_writer() = 0;
};

// The outcome of a non-blocking exit check.
struct ExitCheck {
  enum class State { exited, running, failed } state = State::failed;
  std::uint32_t status = 0;  // when exited
};

// The started program.
class PtyChild {
 public:
  virtual ~PtyChild() = default;
  [[nodiscard]] virtual std::optional<std::uint32_t> process_id() const = 0;
  virtual ExitCheck try_wait() = 0;
  // Blocks until the program has ended; nothing when its status cannot be had.
  // Safe to call from several threads at once.
  virtual std::optional<std::uint32_t> wait() = 0;
  [[nodiscard]] virtual std::optional<std::string> kill() = 0;
};

// What to start on the program side.
struct PtyCommand {
  std::string program;  // a path, or a bare name looked up along the environment's PATH
  std::vector<std::string> args;
  Environment env;
  std::optional<std::string> cwd;  // none: the facility's default directory
};

// Program side of an open pseudo-terminal.
class PtySlave {
 public:
  virtual ~PtySlave() = default;
  virtual Outcome<std::shared_ptr<PtyChild>> spawn_command(const PtyCommand& command) = 0;
};

struct PtyPair {
  std::unique_ptr<PtyMaster> master;
  std::unique_ptr<PtySlave> slave;
};

Outcome<PtyPair> open_pty(PtySize size);

// The environment a new program starts from.
Environment base_environment();

// A variable of this process's own environment at this moment.
std::optional<std::string> own_environment_variable(const std::string& name);

// Separator of path lists such as PYTHONPATH.
char path_list_separator();

// Kills the program, then ends every process it started, and waits for that.
void kill_process_tree(PtyChild& child, std::optional<std::uint32_t> process_id);

// Starts `body` on a detached thread with the given stack size. Failing to
// start one is an internal fault and ends the process.
void start_detached_thread(std::size_t stack_size, std::function<void()> body);

}  // namespace studio
