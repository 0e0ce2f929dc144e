#pragma once
#include <optional>
#include <string>
#include <vector>

namespace studio {

// The outcome of one finished child process.
struct ChildRun {
  // Set when the program could not be started (the system's description);
  // then nothing below applies.
  std::optional<std::string> start_error;
  // Exit status; a child ended by a signal counts as -1 (never 0).
  int exit_code = -1;
  std::string out;  // standard output, raw bytes, complete
  std::string err;  // standard error, raw bytes, complete

  [[nodiscard]] bool started() const { return !start_error.has_value(); }
  [[nodiscard]] bool succeeded() const { return started() && exit_code == 0; }
};

// Starts `program` with `args` (the process's environment and current
// directory, standard input empty), captures both output streams in full and
// waits for it to end. A program name without a path separator is looked up
// along PATH; any other name is taken as a path. No time-out: this blocks the
// calling thread for as long as the child runs, so never call it from the
// main thread.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args);

}  // namespace studio
