// The child-process runner the inspection commands share.
#include <gtest/gtest.h>

#include "common/child_process.hpp"

namespace studio {
namespace {

TEST(DeviceChildProcess, CapturesBothStreamsInFullWithoutStalling) {
  // 4 MiB on stderr before anything on stdout: a runner that read only stdout
  // first would wait forever on a child blocked on a full stderr pipe.
  ChildRun run = run_child("/bin/sh", {"-c", "head -c 4194304 /dev/zero | tr '\\0' e >&2; "
                                             "head -c 3145728 /dev/zero | tr '\\0' o; echo; exit 0"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err.size(), 4194304u);
  EXPECT_EQ(run.out.size(), 3145729u);
  EXPECT_EQ(run.out.find_first_not_of('o'), 3145728u);
}

TEST(DeviceChildProcess, StartFailureIsNotAnExitCode) {
  ChildRun missing = run_child("studio-no-such-program-xyz", {"--version"});
  EXPECT_FALSE(missing.started());
  ASSERT_TRUE(missing.start_error);
  EXPECT_EQ(*missing.start_error, "No such file or directory");
  EXPECT_FALSE(missing.succeeded());

  ChildRun not_executable = run_child("/etc/hostname", {});
  EXPECT_FALSE(not_executable.started());

  ChildRun failing = run_child("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(failing.started());
  EXPECT_EQ(failing.exit_code, 3);
  EXPECT_FALSE(failing.succeeded());
  EXPECT_EQ(failing.out, "out\n");
  EXPECT_EQ(failing.err, "err\n");

  ChildRun killed = run_child("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_TRUE(killed.started());
  EXPECT_NE(killed.exit_code, 0);
}

TEST(DeviceChildProcess, ArgumentsAreNotShellWordsAndStdinIsEmpty) {
  ChildRun run = run_child("/bin/sh", {"-c", "printf '%s|' \"$@\"; cat", "sh", "a b", "$HOME", "; ls"});
  ASSERT_TRUE(run.succeeded());
  // `cat` sees end of input at once instead of reading the host's stdin.
  EXPECT_EQ(run.out, "a b|$HOME|; ls|");
}

}  // namespace
}  // namespace studio
