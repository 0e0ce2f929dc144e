// The child-process runner the inspection commands share.
#include <gtest/gtest.h>

#include "common/child_process.hpp"

#include <signal.h>

#include <fstream>

#include "support/eventually.hpp"

namespace studio {
namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kLimit = 60s;

TEST(DeviceChildProcess, CapturesBothStreamsWithoutStalling) {
  // 4 MiB on stderr before anything on stdout: a runner that read only stdout
  // first would wait forever on a child blocked on a full stderr pipe.
  ChildRun run = run_child("/bin/sh",
                           {"-c", "head -c 4194304 /dev/zero | tr '\\0' e >&2; "
                                  "head -c 3145728 /dev/zero | tr '\\0' o; echo; exit 0"},
                           kLimit);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.exit_code, 0);
  // Only the beginning of each is kept; the rest was read and dropped.
  EXPECT_EQ(run.err, std::string(kKeptChildOutputBytes, 'e'));
  EXPECT_EQ(run.out, std::string(kKeptChildOutputBytes, 'o'));
  EXPECT_TRUE(run.err_cut);
  EXPECT_TRUE(run.out_cut);
  EXPECT_TRUE(run.succeeded());
  EXPECT_FALSE(run.answered());

  // An answer that fills what is kept exactly is whole.
  ChildRun full =
      run_child("/bin/sh", {"-c", "head -c " + std::to_string(kKeptChildOutputBytes) + " /dev/zero"}, kLimit);
  EXPECT_EQ(full.out.size(), kKeptChildOutputBytes);
  EXPECT_FALSE(full.out_cut);
  EXPECT_TRUE(full.answered());
}

// The answer channel is a stream of its own, kept like the others, and the
// child's standard output cannot reach it.
TEST(DeviceChildProcess, AnswerChannelIsApartFromStandardOutput) {
  ChildRun run = run_child_with_answer_channel(
      "/bin/sh", {"-c", "echo printed; exec 1>&-; echo told >&" + std::to_string(kAnswerChannelFd)}, kLimit);
  ASSERT_TRUE(run.succeeded());
  EXPECT_EQ(run.out, "printed\n");
  EXPECT_EQ(run.answer, "told\n");
  EXPECT_FALSE(run.answer_cut);

  // 512 MiB told: ended in time, not held up, only the beginning kept.
  const auto started = std::chrono::steady_clock::now();
  ChildRun flood = run_child_with_answer_channel(
      "/bin/sh", {"-c", "head -c 536870912 /dev/zero >&" + std::to_string(kAnswerChannelFd)}, kLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(flood.succeeded());
  EXPECT_EQ(flood.answer.size(), kKeptChildOutputBytes);
  EXPECT_TRUE(flood.answer_cut);
}

// A process the child left behind (`cmd &`, a daemon) that still holds its
// streams holds no caller: once the child has ended, all it wrote is kept and
// the streams are let go; the process left behind is neither waited for nor
// killed.
TEST(DeviceChildProcess, ProcessLeftBehindHoldsNoCaller) {
  const std::string pid_file = ::testing::TempDir() + "/studio-child-left-behind.pid";
  const std::string left_behind = "sleep 40 & echo $! > " + pid_file + "; ";
  const std::string fd = std::to_string(kAnswerChannelFd);
  struct Case {
    const char* name;
    bool answer_channel;
    std::string script;
    std::string out_tail, err, answer;  // `out_tail` ends standard output
  } cases[] = {
      // More than a pipe holds, so part of it is still in the pipe when the child ends.
      {"holding standard output and error", false,
       "head -c " + std::to_string(kKeptChildOutputBytes - 4) + " /dev/zero | tr '\\0' o; echo end; echo err >&2; " +
           left_behind + "exit 3",
       "oend\n", "err\n", ""},
      {"holding the answer channel", true, "echo told >&" + fd + "; exec >/dev/null 2>&1; " + left_behind + "exit 3",
       "", "", "told\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(pid_file.c_str());
    const auto started = std::chrono::steady_clock::now();
    ChildRun run = c.answer_channel ? run_child_with_answer_channel("/bin/sh", {"-c", c.script}, kLimit)
                                    : run_child("/bin/sh", {"-c", c.script}, kLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.out.ends_with(c.out_tail)) << run.out.size();
    EXPECT_EQ(run.out.size(), c.out_tail.empty() ? 0 : kKeptChildOutputBytes);
    EXPECT_FALSE(run.out_cut);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.answer, c.answer);
    pid_t left = 0;
    std::ifstream(pid_file) >> left;
    ASSERT_GT(left, 0);
    EXPECT_TRUE(test::process_alive(left)) << "the process left behind was killed";
    ::kill(left, SIGKILL);
  }
}

TEST(DeviceChildProcess, StartFailureIsNotAnExitCode) {
  ChildRun missing = run_child("studio-no-such-program-xyz", {"--version"}, kLimit);
  EXPECT_FALSE(missing.started());
  ASSERT_TRUE(missing.start_error);
  EXPECT_EQ(*missing.start_error, "No such file or directory");
  EXPECT_FALSE(missing.succeeded());

  ChildRun not_executable = run_child("/etc/hostname", {}, kLimit);
  EXPECT_FALSE(not_executable.started());

  ChildRun failing = run_child("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, kLimit);
  EXPECT_TRUE(failing.started());
  EXPECT_EQ(failing.exit_code, 3);
  EXPECT_FALSE(failing.succeeded());
  EXPECT_EQ(failing.out, "out\n");
  EXPECT_EQ(failing.err, "err\n");

  ChildRun killed = run_child("/bin/sh", {"-c", "kill -9 $$"}, kLimit);
  EXPECT_TRUE(killed.started());
  EXPECT_NE(killed.exit_code, 0);
}

TEST(DeviceChildProcess, ArgumentsAreNotShellWordsAndStdinIsEmpty) {
  ChildRun run = run_child("/bin/sh", {"-c", "printf '%s|' \"$@\"; cat", "sh", "a b", "$HOME", "; ls"}, kLimit);
  ASSERT_TRUE(run.succeeded());
  // `cat` sees end of input at once instead of reading the host's stdin.
  EXPECT_EQ(run.out, "a b|$HOME|; ls|");
}

// A child that never ends is ended at its limit together with what it
// started, and what it wrote until then is kept.
TEST(DeviceChildProcess, TimeLimitEndsTheWholeChild) {
  const std::string pid_file = ::testing::TempDir() + "/studio-child-grandchild.pid";
  std::remove(pid_file.c_str());
  const auto started = std::chrono::steady_clock::now();
  ChildRun run = run_child("/bin/sh", {"-c", "echo partial; sleep 300 & echo $! > " + pid_file + "; wait"}, 2000ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(run.started());
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.succeeded());
  EXPECT_EQ(run.out, "partial\n");
  EXPECT_LT(took, 10s);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Killed: gone, or a zombie until whoever adopted it reaps it. The kill
  // was sent to the whole group; it lands when the scheduler lets it.
  EXPECT_TRUE(test::process_ended(grandchild, 10s)) << "the child's own child outlived the time-out";

  ChildRun quick = run_child("/bin/sh", {"-c", "echo done"}, 300ms);
  EXPECT_TRUE(quick.succeeded());
  EXPECT_FALSE(quick.timed_out);
}

}  // namespace
}  // namespace studio
