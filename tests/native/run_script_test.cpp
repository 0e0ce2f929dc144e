// The README's first command, scripts/run.sh, with stand-ins for set-up and
// CMake: the program looks for the robot workspace from the folder it starts
// in, so that must be the caller's folder, never the source checkout.
#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "device_fixture.hpp"
#include "support/update_fixture.hpp"

namespace studio::test {
namespace {

const std::string kSource = STUDIO_SOURCE_DIR;

TEST(RunScript, BuildsOnlyTheProgramAndStartsItInTheCallersFolder) {
  TempDir t;
  const fs::path checkout = t / "checkout", workspace = t / "workspace", tools = t / "tools";
  make_dirs(workspace);
  make_dirs(checkout / "scripts");
  fs::copy_file(kSource + "/scripts/run.sh", checkout / "scripts/run.sh");
  make_executable(checkout / "scripts/setup.sh", "#!/bin/sh\n");
  write_file(checkout / "scripts/node-env.sh", "");
  // The stand-in CMake notes each call; its build leaves a program that notes
  // the folder it runs in and its arguments.
  const std::string program =
      "#!/bin/sh\npwd > " + shell_quote(t / "started-in") + "\necho \"$*\" > " + shell_quote(t / "arguments") + "\n";
  make_executable(tools / "cmake", "#!/bin/sh\necho \"$*\" >> " + shell_quote(t / "cmake.log") +
                                       "\nmkdir -p build/release\nprintf '%s' " + shell_quote(program) +
                                       " > build/release/corvanthe-studio\nchmod 755 build/release/corvanthe-studio\n");

  const auto run = run_child("sh",
                             {"-c", "PATH=\"$1:$PATH\" && cd \"$2\" && exec bash \"$3\" --flag", "sh", tools.string(),
                              workspace.string(), (checkout / "scripts/run.sh").string()},
                             std::chrono::minutes(1));
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  EXPECT_EQ(read_bytes(t / "cmake.log"), "--preset release\n--build --preset release --target corvanthe-studio\n");
  EXPECT_EQ(read_bytes(t / "started-in"), workspace.string() + "\n");
  EXPECT_EQ(read_bytes(t / "arguments"), "--flag\n");
}

}  // namespace
}  // namespace studio::test
