// The Linux installer, built and run for real into a temporary home: the
// deployment file it puts beside the program may hold the access key secret.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/child_process.hpp"
#include "support/eventually.hpp"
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

// Only the deployment file is private: the program, the folders made for it
// and the program started after a silent install (an update) keep the umask
// of whoever started the installer, so what the robot's scripts write later
// is as readable as before the update.
TEST(LinuxInstaller, InstallsTheDeploymentFilePrivatelyAndTheRestWithTheCallersUmask) {
  if (!run_child("makeself", {"--version"}, kToolLimit).succeeded())
    GTEST_SKIP() << "makeself is missing (scripts/setup.sh)";
  const fs::path folder = test::make_temp_folder("studio-installer");
  const std::string settings = R"({"oss_bucket": "b", "oss_access_key_secret": "installer-secret-3e1f"})";
  // The stand-in program notes the umask it was started with.
  test::write_bytes(folder / "program",
                    "#!/bin/sh\numask > \"$HOME/umask.new\" && mv \"$HOME/umask.new\" \"$HOME/umask\"\n");
  test::write_bytes(folder / "deployment.json", settings);
  const auto built = run_child(kSource + "/packaging/linux/build_installer.sh",
                               {"0.3.0", "x86_64", (folder / "program").string(), (folder / "dist").string(),
                                (folder / "deployment.json").string()},
                               kToolLimit);
  ASSERT_TRUE(built.succeeded()) << built.err;

  // Run as a user would, with the usual umask that lets everyone read new files.
  const fs::path home = folder / "home";
  fs::create_directories(home);
  const auto installed = run_child("sh",
                                   {"-c", "umask 022 && HOME=\"$1\" exec \"$2\" /SILENT", "sh", home.string(),
                                    (folder / "dist/corvanthe-studio-0.3.0-linux-x86_64.run").string()},
                                   kToolLimit);
  ASSERT_TRUE(installed.succeeded()) << installed.out << installed.err;
  const fs::path prefix = home / ".local/opt/corvanthe-studio";
  EXPECT_EQ(test::read_bytes(prefix / "corvanthe-studio.json"), settings);
  EXPECT_EQ(mode_of(prefix / "corvanthe-studio.json"), 0600u);
  EXPECT_EQ(mode_of(prefix / "corvanthe-studio"), 0755u);
  for (const fs::path& made : {home / ".local", home / ".local/opt", prefix, home / ".local/share/applications",
                               home / ".local/share/icons/hicolor/16x16/apps"})
    EXPECT_EQ(mode_of(made), 0755u) << made;
  ASSERT_TRUE(test::eventually([&] { return fs::exists(home / "umask"); })) << "the installed program did not start";
  EXPECT_EQ(test::read_bytes(home / "umask"), "0022\n");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Builds the installer with a deployment file holding kSecret into a folder
// that every user may enter, so that only the installer's own mode guards it.
constexpr const char* kSecret = "installer-secret-3e1f";

fs::path build_installer_with_secret(const fs::path& folder) {
  test::write_bytes(folder / "program", "#!/bin/sh\n");
  test::write_bytes(folder / "deployment.json", std::string(R"({"oss_access_key_secret": ")") + kSecret + "\"}");
  const auto built = run_child(kSource + "/packaging/linux/build_installer.sh",
                               {"0.3.0", "x86_64", (folder / "program").string(), (folder / "dist").string(),
                                (folder / "deployment.json").string()},
                               kToolLimit);
  EXPECT_TRUE(built.succeeded()) << built.err;
  for (const auto& open_folder : {folder, folder / "dist"}) fs::permissions(open_folder, fs::perms(0755));
  return folder / "dist/corvanthe-studio-0.3.0-linux-x86_64.run";
}

// Runs a shell script as the unprivileged user "nobody"; what it printed.
std::string run_as_another_user(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = run_child("setpriv", all, kToolLimit);
  EXPECT_TRUE(run.started());
  return run.out + run.err;
}

TEST(LinuxInstaller, AnotherUserCannotReadTheSecretOrBlockTheInstall) {
  if (geteuid() != 0) GTEST_SKIP() << "another user is played by root turning into \"nobody\"";
  if (!run_child("makeself", {"--version"}, kToolLimit).succeeded())
    GTEST_SKIP() << "makeself is missing (scripts/setup.sh)";
  const fs::path folder = test::make_temp_folder("studio-installer");
  const fs::path run = build_installer_with_secret(folder);
  const fs::path shared = folder / "tmp";  // the shared temporary folder
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  EXPECT_EQ(mode_of(run), 0700u);

  // Another user reading the installer, or having it unpack itself.
  const std::string tried =
      run_as_another_user("cat \"$1\"; sh \"$1\" --noexec --target \"$2\"; cat \"$2/payload/corvanthe-studio.json\"",
                          {run.string(), (shared / "loot").string()});
  EXPECT_EQ(tried.find(kSecret), std::string::npos) << tried;

  // The owner installs while another user has taken the folder name that the
  // installer's process would unpack into by default; the unpacked secret is
  // probed from within the install (the icon cache renewal is ours).
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  test::write_bytes(bin / "gtk-update-icon-cache",
                    "#!/bin/sh\nstat -c %a \"$PWD\" > \"$PROBE.mode\"\n"
                    "setpriv --reuid=65534 --regid=65534 --clear-groups cat \"$PWD/payload/corvanthe-studio.json\" "
                    "> \"$PROBE.read\" 2>&1\n");
  fs::permissions(bin / "gtk-update-icon-cache", fs::perms(0755));
  const fs::path home = folder / "home";
  fs::create_directories(home);
  const auto installed = run_child(
      "env",
      {"HOME=" + home.string(), "TMPDIR=" + shared.string(), "PROBE=" + (folder / "probe").string(),
       "PATH=" + bin.string() + ":" + std::getenv("PATH"), "sh", "-c",
       "umask 022; setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 777 \"$TMPDIR/selfgz$$\"; exec \"$1\"",
       "sh", run.string()},
      kToolLimit);
  ASSERT_TRUE(installed.succeeded()) << installed.out << installed.err;
  EXPECT_NE(test::read_bytes(home / ".local/opt/corvanthe-studio/corvanthe-studio.json").find(kSecret),
            std::string::npos);
  EXPECT_EQ(test::read_bytes(folder / "probe.mode"), "700\n");
  const std::string probed = test::read_bytes(folder / "probe.read");
  EXPECT_EQ(probed.find(kSecret), std::string::npos) << probed;
  EXPECT_NE(probed.find("Permission denied"), std::string::npos) << probed;
  // The unpacked files are gone; the other user's folder is as it was.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(shared)) left.push_back(entry.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("selfgz", 0), 0u);
  EXPECT_TRUE(fs::is_empty(shared / left[0]));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace studio
