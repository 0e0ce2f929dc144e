#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace studio {

// What is kept of each stream of a child; the rest is read and dropped, so a
// child that floods a stream neither blocks nor fills the memory. No answer a
// caller reads comes near it (the longest, the Python probe's, is a few KB).
inline constexpr std::size_t kKeptChildOutputBytes = 1024 * 1024;

// The descriptor on which a child started with an answer channel finds the
// write end of a pipe of its own, apart from standard output.
inline constexpr int kAnswerChannelFd = 3;

// The outcome of one finished child process.
struct ChildRun {
  // Set when the program could not be started (the system's description);
  // then nothing below applies.
  std::optional<std::string> start_error;
  // Exit status; a child ended by a signal counts as -1 (never 0).
  int exit_code = -1;
  // The child ran past its time limit and was ended with all it had started.
  bool timed_out = false;
  std::string out;     // standard output, raw bytes, up to kKeptChildOutputBytes
  std::string err;     // standard error, likewise
  std::string answer;  // the answer channel's bytes (only when asked for), likewise
  // The stream went on past what is kept: its text is only a beginning.
  bool out_cut = false;
  bool err_cut = false;
  bool answer_cut = false;

  [[nodiscard]] bool started() const { return !start_error.has_value(); }
  [[nodiscard]] bool succeeded() const { return started() && !timed_out && exit_code == 0; }
  // Succeeded, and standard output is whole: what a caller that reads the answer needs.
  [[nodiscard]] bool answered() const { return succeeded() && !out_cut; }
};

// Starts `program` with `args` (the children's environment, see
// child_environment.hpp; the process's current directory; standard input
// empty), captures both output streams (up to kKeptChildOutputBytes each)
// and waits for it to end. Its streams are read until it has ended and for a
// moment after: a process it left behind that still holds them is let go,
// neither waited for nor killed. A program name without a path separator is
// looked up along PATH; any other name is taken as a path. The child leads a
// process group of its own: when it runs longer than `time_limit`, the whole
// group is killed and the run reports `timed_out`. Blocks the calling thread
// meanwhile, so never call it from the main thread.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds time_limit);

// As run_child, and the child also gets a pipe on kAnswerChannelFd, read into
// `answer`: a child whose standard output is shared with code it does not
// control can answer there.
ChildRun run_child_with_answer_channel(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds time_limit);

// For the end of the program: kills every child that run_child is waiting
// for, with everything each has started, and refuses to start any more, so
// that no task stays blocked and no child outlives the program.
void end_all_child_processes();

}  // namespace studio
