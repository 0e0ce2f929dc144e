#pragma once
#include <chrono>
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
  // The child ran past its time limit and was ended with all it had started.
  bool timed_out = false;
  std::string out;  // standard output, raw bytes, complete (up to the end)
  std::string err;  // standard error, raw bytes, complete (up to the end)

  [[nodiscard]] bool started() const { return !start_error.has_value(); }
  [[nodiscard]] bool succeeded() const { return started() && !timed_out && exit_code == 0; }
};

// Starts `program` with `args` (the children's environment, see
// child_environment.hpp; the process's current directory; standard input
// empty), captures both output streams in full and waits for it to end. A
// program name without a path separator is looked up along PATH; any other
// name is taken as a path. The child leads a process group of its own: when
// it runs longer than `time_limit`, the whole group is killed and the run
// reports `timed_out`. Blocks the calling thread meanwhile, so never call it
// from the main thread.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds time_limit);

// For the end of the program: kills every child that run_child is waiting
// for, with everything each has started, and refuses to start any more, so
// that no task stays blocked and no child outlives the program.
void end_all_child_processes();

}  // namespace studio
