// The README's first command, scripts/run.sh, with stand-ins for set-up and
// CMake: the program looks for the robot workspace from the folder it starts
// in, so that must be the caller's folder, never the source checkout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/child_process.hpp"
#include "support/update_fixture.hpp"

namespace studio {
namespace {

namespace fs = std::filesystem;

const std::string kSource = STUDIO_SOURCE_DIR;
constexpr std::chrono::milliseconds kLimit = std::chrono::minutes(1);

void write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  test::write_bytes(path, text);
  fs::permissions(path, fs::perms(0755));
}

TEST(RunScript, BuildsOnlyTheProgramAndStartsItInTheCallersFolder) {
  const fs::path folder = test::make_temp_folder("studio-run-script");
  const fs::path checkout = folder / "checkout", workspace = folder / "workspace", tools = folder / "tools";
  fs::create_directories(workspace);
  fs::create_directories(checkout / "scripts");
  fs::copy_file(kSource + "/scripts/run.sh", checkout / "scripts/run.sh");
  write_executable(checkout / "scripts/setup.sh", "#!/bin/sh\n");
  test::write_bytes(checkout / "scripts/node-env.sh", "");
  // The stand-in CMake notes each call; its build leaves a program that notes
  // the folder it runs in and its arguments.
  write_executable(tools / "cmake",
                   "#!/bin/sh\necho \"$*\" >> " + (folder / "cmake.log").string() +
                       "\nmkdir -p build/release\nprintf '#!/bin/sh\\npwd > " + (folder / "started-in").string() +
                       "\\necho \"$*\" > " + (folder / "arguments").string() +
                       "\\n' > build/release/corvanthe-studio\nchmod 755 build/release/corvanthe-studio\n");

  const auto run = run_child("sh",
                             {"-c", "PATH=\"$1:$PATH\" && cd \"$2\" && exec bash \"$3\" --flag", "sh", tools.string(),
                              workspace.string(), (checkout / "scripts/run.sh").string()},
                             kLimit);
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  EXPECT_EQ(test::read_bytes(folder / "cmake.log"),
            "--preset release\n--build --preset release --target corvanthe-studio\n");
  EXPECT_EQ(test::read_bytes(folder / "started-in"), workspace.string() + "\n");
  EXPECT_EQ(test::read_bytes(folder / "arguments"), "--flag\n");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace studio
