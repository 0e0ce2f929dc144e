// The Linux installer, built and run for real into a temporary home: the
// deployment file it puts beside the program may hold the access key secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/child_process.hpp"
#include "support/http_test_server.hpp"
#include "support/update_fixture.hpp"

namespace studio {
namespace {

namespace fs = std::filesystem;

const std::string kSource = STUDIO_SOURCE_DIR;
constexpr std::chrono::milliseconds kToolLimit = std::chrono::minutes(5);

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(LinuxInstaller, InstallsTheDeploymentFileReadableByTheUserAlone) {
  if (!run_child("makeself", {"--version"}, kToolLimit).succeeded())
    GTEST_SKIP() << "makeself is missing (scripts/setup.sh)";
  const fs::path folder = test::make_temp_folder("studio-installer");
  const std::string settings = R"({"oss_bucket": "b", "oss_access_key_secret": "installer-secret-3e1f"})";
  test::write_bytes(folder / "program", "#!/bin/sh\n");
  test::write_bytes(folder / "deployment.json", settings);
  const auto built = run_child(kSource + "/packaging/linux/build_installer.sh",
                               {"0.3.0", "x86_64", (folder / "program").string(), (folder / "dist").string(),
                                (folder / "deployment.json").string()},
                               kToolLimit);
  ASSERT_TRUE(built.succeeded()) << built.err;

  // Run as a user would, with the usual umask that lets everyone read new files.
  const fs::path home = folder / "home";
  fs::create_directories(home);
  const auto installed = run_child("sh", {"-c", "umask 022 && HOME=\"$1\" exec \"$2\"", "sh", home.string(),
                                          (folder / "dist/corvanthe-studio-0.3.0-linux-x86_64.run").string()},
                                   kToolLimit);
  ASSERT_TRUE(installed.succeeded()) << installed.out << installed.err;
  const fs::path prefix = home / ".local/opt/corvanthe-studio";
  EXPECT_EQ(test::read_bytes(prefix / "corvanthe-studio.json"), settings);
  EXPECT_EQ(mode_of(prefix / "corvanthe-studio.json"), 0600u);
  EXPECT_EQ(mode_of(prefix / "corvanthe-studio"), 0755u);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace studio
