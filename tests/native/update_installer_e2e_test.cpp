// End to end with the real Linux installer: a stand-in next version is built
// into a .run, signed with the signing script, served with its manifest on
// loopback, and found, downloaded, verified and installed into a temporary
// home through studio-bridge. The installed "program" is a stand-in that only
// leaves a mark, so nothing real is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/child_process.hpp"
#include "support/bridge_client.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/update_fixture.hpp"

namespace studio {
namespace {

using namespace std::chrono_literals;
using test::BridgeClient;
using test::HttpTestServer;
using test::read_bytes;
using test::write_bytes;
namespace fs = std::filesystem;

const std::string kSource = STUDIO_SOURCE_DIR;
const std::string kInstallerName = "corvanthe-studio-0.3.0-linux-x86_64.run";

// The packaging and signing tools this test runs; generous on a loaded machine.
constexpr std::chrono::milliseconds kToolLimit = std::chrono::minutes(5);

class UpdateInstallerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!run_child("makeself", {"--version"}, kToolLimit).succeeded())
      GTEST_SKIP() << "makeself is missing (scripts/setup.sh)";
    folder_ = test::make_temp_folder("studio-update-e2e");
    // The stand-in next version: records that it was started, and by whom.
    stand_in_ = "#!/bin/sh\necho \"next version started $*\" > \"$HOME/started-next-version\"\n";
    write_bytes(folder_ / "stand-in", stand_in_);
    fs::permissions(folder_ / "stand-in", fs::perms::owner_all);
    auto built =
        run_child(kSource + "/packaging/linux/build_installer.sh",
                  {"0.3.0", "x86_64", (folder_ / "stand-in").string(), (folder_ / "dist").string()}, kToolLimit);
    ASSERT_TRUE(built.succeeded()) << built.err;
    installer_ = folder_ / "dist" / kInstallerName;
    ASSERT_TRUE(fs::exists(installer_)) << built.out;

    ASSERT_TRUE(run_child("openssl", {"genpkey", "-algorithm", "ed25519", "-out", (folder_ / "private.pem").string()},
                          kToolLimit)
                    .succeeded());
    auto pub = run_child("openssl", {"pkey", "-in", (folder_ / "private.pem").string(), "-pubout"}, kToolLimit);
    ASSERT_TRUE(pub.succeeded()) << pub.err;
    public_pem_ = pub.out;

    const std::string url = https_.url("/releases/" + kInstallerName);
    auto signed_manifest = run_child(kSource + "/scripts/sign_installer.sh",
                                     {"--key", (folder_ / "private.pem").string(), "--url", url, "--version", "0.3.0",
                                      "--notes", "stand-in", installer_.string()},
                                     kToolLimit);
    ASSERT_TRUE(signed_manifest.succeeded()) << signed_manifest.err;
    manifest_ = Json::parse(signed_manifest.out);
  }

  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  void serve(const std::string& installer_bytes) {
    https_.set_routes({{"/studio/releases/latest.json", {{"body", manifest_.dump()}}},
                       {"/releases/" + kInstallerName, {{"body_file", (folder_ / "served.run").string()}}}});
    write_bytes(folder_ / "served.run", installer_bytes);
  }

  std::unique_ptr<BridgeClient> start_bridge(const fs::path& home) {
    fs::create_directories(home / "tmp");
    write_bytes(folder_ / "config.json", Json({{"manifest_url", https_.url("/studio/releases/latest.json")},
                                               {"installer_verification_key", public_pem_}})
                                             .dump());
    return std::make_unique<BridgeClient>(
        std::vector<std::string>{"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(), "XDG_DATA_HOME",
                                 "CORVANTHE_STUDIO_TEST_CA_FILE=" + HttpTestServer::ca_file()},
        std::vector<std::string>{"--config", (folder_ / "config.json").string()});
  }

  // Check and download; returns the downloaded path after the finished event.
  std::string find_and_download(BridgeClient& bridge) {
    auto check = bridge.call("cmd_check_app_update", Json::object());
    EXPECT_TRUE(check.ok && check.value["has_update"] == true) << check.raw;
    EXPECT_EQ(check.value["platform_key"], "linux-x86_64");
    auto path = bridge.call("cmd_download_and_install_update", {{"downloadUrl", check.value["download_url"]}});
    EXPECT_TRUE(path.ok) << path.error;
    const auto events = test::download_events(bridge);
    EXPECT_EQ(events.back()["status"], "finished") << events.back().dump();
    EXPECT_GE(events.size(), 3u);  // start, progress, finished
    return path.value;
  }

  fs::path folder_;
  fs::path installer_;
  std::string stand_in_;
  std::string public_pem_;
  Json manifest_;
  HttpTestServer https_{HttpTestServer::Scheme::https};
};

TEST_F(UpdateInstallerEndToEnd, SignedInstallerIsFoundDownloadedVerifiedAndInstalledSilently) {
  serve(read_bytes(installer_));
  const fs::path home = folder_ / "home";
  auto bridge = start_bridge(home);
  const std::string path = find_and_download(*bridge);
  // In this user's own download folder within the temporary folder.
  EXPECT_EQ(path, (home / "tmp" / ("corvanthe-studio-updates-" + std::to_string(geteuid())) / kInstallerName).string());
  EXPECT_EQ(read_bytes(path), read_bytes(installer_));

  bridge->send("cmd_apply_update_and_restart", {{"filePath", path}});
  EXPECT_EQ(bridge->wait_exit(30s), 0);
  // Written by a shell redirection: the file is there before its text.
  ASSERT_TRUE(
      test::eventually([&] { return read_bytes(home / "started-next-version") == "next version started \n"; }, 60s))
      << "the installed version was not started: " << read_bytes(home / "started-next-version");

  const fs::path prefix = home / ".local/opt/corvanthe-studio";
  EXPECT_EQ(read_bytes(prefix / "corvanthe-studio"), stand_in_);
  EXPECT_EQ(read_bytes(prefix / "VERSION"), "0.3.0\n");
  struct stat info {};
  ASSERT_EQ(stat((prefix / "corvanthe-studio").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  const std::string entry = read_bytes(home / ".local/share/applications/com.corvanthe.studio.desktop");
  EXPECT_NE(entry.find("Exec=\"" + (prefix / "corvanthe-studio").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=com.corvanthe.studio\n"), std::string::npos);
  for (int size : {16, 24, 32, 48, 64, 256}) {
    const auto icon = home / ".local/share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                      "apps/com.corvanthe.studio.png";
    EXPECT_EQ(read_bytes(icon), read_bytes(kSource + "/ui/public/icons/icon-" + std::to_string(size) + ".png")) << icon;
  }
  // Nothing was left half-written beside the installed files.
  for (const auto& file : fs::recursive_directory_iterator(home / ".local"))
    EXPECT_EQ(file.path().string().find(".new."), std::string::npos) << file.path();
}

TEST_F(UpdateInstallerEndToEnd, TamperedInstallerIsNeverStarted) {
  std::string tampered = read_bytes(installer_);
  tampered[tampered.size() / 2] ^= 0x01;  // one byte changed
  serve(tampered);
  const fs::path home = folder_ / "home";
  auto bridge = start_bridge(home);
  const std::string path = find_and_download(*bridge);

  const std::string refused = "安装包校验未通过，已拒绝启动: the signature does not match the installer";
  EXPECT_EQ(bridge->call("cmd_open_installer", {{"filePath", path}}).error, refused);
  // Apply refuses it too and says so; the program keeps running.
  EXPECT_EQ(bridge->call("cmd_apply_update_and_restart", {{"filePath", path}}).error, refused);
  EXPECT_TRUE(bridge->call("cmd_get_app_version", Json::object()).ok);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(home / ".local"));
  EXPECT_FALSE(fs::exists(home / "started-next-version"));
}

}  // namespace
}  // namespace studio
