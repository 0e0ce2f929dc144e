// The update commands through a real studio-bridge, against loopback servers.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/child_process.hpp"
#include "support/bridge_client.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/update_fixture.hpp"
#include "updater/update_check.hpp"

namespace studio {
namespace {

using namespace std::chrono_literals;
using test::BridgeClient;
using test::HttpTestServer;
using test::read_bytes;
using test::write_bytes;

// Closes of files in one folder, as the system reports them.
class CloseWatch {
 public:
  // Non-blocking, so a read after a quiet poll returns -1 at once. Close-on-exec keeps the
  // descriptor out of the bridge and the scripts it starts.
  explicit CloseWatch(const std::filesystem::path& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
      throw std::runtime_error("cannot watch " + folder.string());
  }
  ~CloseWatch() { close(fd_); }
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;

  // Waits for the next close of `name` matching `mask`; false after `timeout`.
  bool wait(const std::string& name, std::uint32_t mask, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      // Wakes at least every 100 ms, so the deadline is checked even when no events come.
      poll(&ready, 1, 100);
      // Aligned for inotify_event, because records are read in place through a cast.
      alignas(inotify_event) char buffer[4096];
      // n is -1 when nothing is queued, and then the loop below does nothing.
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A record with len 0 concerns the watched folder itself, not a file in it. Closes of
        // other files are read and dropped.
        if (event->len > 0 && name == event->name && (event->mask & mask) != 0) return true;
        // Each record is the fixed header followed by len bytes of null-padded name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

class UpdaterBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::make_temp_folder("studio-update");
    tmp_ = folder_ / "tmp";
    downloads_ = tmp_ / ("corvanthe-studio-updates-" + std::to_string(geteuid()));
    runs_ = folder_ / "runs";
    std::filesystem::create_directory(tmp_);
    // All permissions plus the sticky bit, like /tmp: others may create names here, which the
    // permission tests rely on.
    std::filesystem::permissions(tmp_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // Made here, as the bridge would make it, to watch it from the start.
    ASSERT_EQ(mkdir(downloads_.c_str(), 0700), 0);
    closes_ = std::make_unique<CloseWatch>(downloads_);
  }
  void TearDown() override {
    bridge_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Starts the bridge with a configuration whose manifest is served by the
  // HTTPS server and whose verification key is `key_pem`.
  BridgeClient& start(const std::string& key_pem, std::vector<std::string> extra_env = {},
                      const std::string& program = {}) {
    Json config = {{"manifest_url", https_.url("/studio/releases/latest.json")},
                   {"installer_verification_key", key_pem}};
    write_bytes(folder_ / "config.json", config.dump());
    // These are added after the caller's entries.
    extra_env.push_back("TMPDIR=" + tmp_.string());
    extra_env.push_back("CORVANTHE_STUDIO_TEST_CA_FILE=" + HttpTestServer::ca_file());
    bridge_ = std::make_unique<BridgeClient>(
        extra_env, std::vector<std::string>{"--config", (folder_ / "config.json").string()}, "", false, program);
    return *bridge_;
  }

  void serve_manifest(const Json& manifest, const std::string& installer_body = {}) {
    Json routes = {{"/studio/releases/latest.json", {{"body", manifest.dump()}}}};
    // The installer route exists only when a body is given, so an empty body means no installer is
    // served.
    if (!installer_body.empty()) routes["/files/studio-next.run"] = {{"body", installer_body}};
    https_.set_routes(routes);
  }

  std::string installer_url() const { return https_.url("/files/studio-next.run"); }

  // Check, download and wait for the download's end, up to its letting go of
  // the file; the downloaded path.
  std::string check_and_download(BridgeClient& bridge) {
    // Clears earlier events so that download_events sees only this download's.
    bridge.clear_events();
    auto check = bridge.call("cmd_check_app_update", Json::object());
    EXPECT_TRUE(check.ok) << check.error;
    auto download = bridge.call("cmd_download_and_install_update", {{"downloadUrl", check.value["download_url"]}});
    EXPECT_TRUE(download.ok) << download.error;
    const auto events = test::download_events(bridge);
    EXPECT_EQ(events.back()["status"], "finished") << events.back().dump();
    const std::string path = download.value.get<std::string>();
    // The finished event can come before the bridge closes the file. Waiting for its
    // close-after-write means later reads and writes meet the final bytes.
    EXPECT_TRUE(closes_->wait(std::filesystem::path(path).filename(), IN_CLOSE_WRITE, 30s));
    return path;
  }

  // Serves a signed recording installer and starts the bridge; the checked
  // and downloaded installer's path.
  std::string download_signed_installer(const std::string& installer, const std::string& program = {}) {
    // The signature covers exactly the bytes served, with the fixture's key, whose public half
    // goes into the configuration through start.
    serve_manifest({{"version", "0.3.0"},
                    {"platforms", {{"linux-x86_64", {{"url", installer_url()}, {"signature", key_.sign(installer)}}}}}},
                   installer);
    return check_and_download(start(key_.public_pem(), {}, program));
  }

  std::filesystem::path folder_;
  std::filesystem::path tmp_;           // the bridge's temporary folder, shared like /tmp
  std::filesystem::path downloads_;     // this user's download folder in it
  std::filesystem::path runs_;          // what the recording installers write
  std::unique_ptr<CloseWatch> closes_;  // of files in downloads_
  HttpTestServer https_{HttpTestServer::Scheme::https};
  std::unique_ptr<BridgeClient> bridge_;
  test::SigningKey key_;
};

// The version carries a "v" and a pre-release tag, the address is wrapped in blanks and pub_date
// is null. The reply must show the address trimmed and pub_date as "".
TEST_F(UpdaterBridgeTest, CheckReportsNewerVersionAndItsInstaller) {
  serve_manifest({{"version", "v0.2.2-rc1"},
                  {"notes", "新功能"},
                  {"pub_date", nullptr},
                  {"platforms", {{"linux-x86_64", {{"url", " " + installer_url() + " "}, {"signature", "c2ln"}}}}}});
  auto& bridge = start(key_.public_pem());
  // A missing customUrl, a null one and a blank one all mean the configured manifest.
  for (const Json& args : {Json::object(), Json{{"customUrl", nullptr}}, Json{{"customUrl", " \t"}}}) {
    auto reply = bridge.call("cmd_check_app_update", args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value.dump(), Json({{"has_update", true},
                                        {"current_version", "0.2.1"},
                                        {"latest_version", "v0.2.2-rc1"},
                                        {"notes", "新功能"},
                                        {"pub_date", ""},
                                        {"download_url", installer_url()},
                                        {"platform_key", "linux-x86_64"},
                                        {"error", nullptr}})
                                      .dump());
  }
  const auto requests = https_.requests();
  // One request per call, so each of the three forms fetched the manifest.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request["path"], "/studio/releases/latest.json");
    // The headers are searched as JSON text for this exact name and value pair.
    EXPECT_NE(request["headers"].dump().find(R"(["User-Agent","CorvantheStudio/0.2.1"])"), std::string::npos);
  }
}

TEST_F(UpdaterBridgeTest, CheckFailuresAreReportedInsideTheRecord) {
  // The largest manifest read, and one byte more.
  const std::string large = Json({{"version", "9.9.9"}, {"notes", std::string((1 << 20) - 30, 'n')}}).dump();
  ASSERT_EQ(large.size(), size_t(1) << 20);
  https_.set_routes({{"/bad.json", {{"body", R"({"notes":"no version"})"}}},
                     {"/large.json", {{"body", large}}},
                     {"/huge.json", {{"body", large + " "}}},
                     {"/cut.json", {{"body", R"({"version":"9.9.9"})"}, {"cut_after", 5}}},
                     {"/old.json", {{"body", R"({"version":"0.2.1.0","url":"https://h/x.run"})"}}}});
  auto& bridge = start(key_.public_pem());
  // Every failure reports these fields, plus an error that is checked separately.
  const Json failed = {
      {"has_update", false}, {"current_version", "0.2.1"}, {"latest_version", ""},          {"notes", ""},
      {"pub_date", ""},      {"download_url", nullptr},    {"platform_key", "linux-x86_64"}};
  struct Case {
    std::string url;
    std::string error_prefix;
  };
  const Case cases[] = {
      {https_.url("/missing.json"), "检查更新失败: " + https_.url("/missing.json") + ": status code 404"},
      {https_.url("/bad.json"), "解析更新清单失败: Failed to read JSON: missing field `version` at line 1 column 22"},
      {https_.url("/cut.json"), "解析更新清单失败: Failed to read JSON: "},
      {"http://127.0.0.1:1/latest.json", "检查更新失败: http://127.0.0.1:1/latest.json: "},
      {https_.url("/huge.json"), "解析更新清单失败: Failed to read JSON: the manifest is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto reply = bridge.call("cmd_check_app_update", {{"customUrl", c.url}});
    ASSERT_TRUE(reply.ok) << reply.error;
    Json value = reply.value;
    const std::string error = value["error"];
    // rfind at 0 tests that the error starts with the expected prefix.
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.url << ": " << error;
    // With error removed, the rest must equal failed exactly.
    value.erase("error");
    EXPECT_EQ(value, failed) << c.url;
  }

  // Not newer: still reports the address; and a wrong argument type is the bridge's own error.
  auto old = bridge.call("cmd_check_app_update", {{"customUrl", https_.url("/old.json")}});
  EXPECT_FALSE(old.value["has_update"]);
  EXPECT_EQ(old.value["download_url"], "https://h/x.run");
  // A body of exactly 1048576 bytes is still read and parsed.
  auto at_the_bound = bridge.call("cmd_check_app_update", {{"customUrl", https_.url("/large.json")}});
  EXPECT_EQ(at_the_bound.value["latest_version"], "9.9.9") << at_the_bound.value["error"];
  // A number where a string belongs fails when the arguments are decoded. That gives a reply
  // error, not a record with an error field.
  auto wrong = bridge.call("cmd_check_app_update", {{"customUrl", 5}});
  EXPECT_EQ(wrong.error, "invalid args `customUrl` for command `cmd_check_app_update`: invalid type: integer `5`, "
                         "expected a string");
}

TEST_F(UpdaterBridgeTest, DownloadEventSequences) {
  std::string big(1'000'000, '\0');
  // Byte i is i·31 mod 256, so a chunk that was lost, repeated or shifted would change the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  write_bytes(folder_ / "big.bin", big);
  // unsized.run has no Content-Length, empty.run has no body, and cut.run stops after 4000 of
  // 10000 bytes.
  https_.set_routes({{"/big.run", {{"body_file", (folder_ / "big.bin").string()}}},
                     {"/unsized.run", {{"body", "abc"}, {"content_length", "none"}}},
                     {"/empty.run", {{"body", ""}}},
                     {"/cut.run", {{"body", std::string(10000, 'x')}, {"cut_after", 4000}}}});
  auto& bridge = start(key_.public_pem());

  // A known length reached exactly: about one event per point, the last at 100.
  auto reply = bridge.call("cmd_download_and_install_update", {{"downloadUrl", https_.url("/big.run?x=1")}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, (downloads_ / "big.run").string());
  auto events = test::download_events(bridge);
  EXPECT_EQ(events.front(), Json::parse(R"({"downloaded_bytes":0,"total_bytes":0,"percent":0.0,"status":"downloading",
    "message":"正在连接更新服务器...","file_path":null})"));
  // At least the start, one progress event, the 100 one and finished. At most the start, 101 whole
  // points from 0 to 100, and finished: 103.
  ASSERT_GE(events.size(), 4u);
  EXPECT_LE(events.size(), 103u);
  double last = -1;
  // Only progress events are checked here, without the start and finished. Each must gain at least
  // a full point. The last one, at 100, may repeat the one before it.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    const double percent = events[i]["percent"];
    EXPECT_GE(percent - last, i + 2 == events.size() ? 0.0 : 1.0);
    last = percent;
    EXPECT_EQ(events[i]["total_bytes"], 1'000'000);
    char expected[64];
    // The percent is shown with one decimal, e.g. 37.5 as "(37.5%)".
    std::snprintf(expected, sizeof expected, "正在下载更新包... (%.1f%%)", percent);
    EXPECT_EQ(events[i]["message"], expected);
  }
  EXPECT_EQ(events[events.size() - 2]["percent"], 100.0);
  EXPECT_EQ(events.back(), Json({{"downloaded_bytes", 1'000'000},
                                 {"total_bytes", 1'000'000},
                                 {"percent", 100.0},
                                 {"status", "finished"},
                                 {"message", "下载完成，正在自动唤起安装程序..."},
                                 {"file_path", (downloads_ / "big.run").string()}}));
  EXPECT_EQ(read_bytes(downloads_ / "big.run"), big);

  struct Case {
    std::string path;
    std::vector<std::string> rows;  // status:downloaded:total:percent per event after the start
  };
  // With no known total the percent stays 0 until finished reports 100. 4000 of 10000 gives 40,
  // and the error event that follows reports 0.
  const Case cases[] = {
      {"/unsized.run", {"downloading:3:0:0", "finished:3:0:100"}},
      {"/empty.run", {"finished:0:0:100"}},
      {"/cut.run", {"downloading:4000:10000:40", "error:4000:10000:0"}},
      {"/missing.run", {"error:0:0:0"}},
  };
  for (const auto& c : cases) {
    bridge.clear_events();
    auto started = bridge.call("cmd_download_and_install_update", {{"downloadUrl", https_.url(c.path)}});
    ASSERT_TRUE(started.ok) << started.error;
    auto seen = test::download_events(bridge);
    std::vector<std::string> rows;
    for (size_t i = 1; i < seen.size(); ++i)
      rows.push_back(seen[i]["status"].get<std::string>() + ":" + seen[i]["downloaded_bytes"].dump() + ":" +
                     seen[i]["total_bytes"].dump() + ":" + std::to_string(int(seen[i]["percent"].get<double>())));
    EXPECT_EQ(rows, c.rows) << c.path;
    if (c.path == "/missing.run") {
      EXPECT_EQ(seen.back()["message"], "下载连接失败: " + https_.url("/missing.run") + ": status code 404");
    }
    if (c.path == "/cut.run") {
      EXPECT_EQ(seen.back()["message"].get<std::string>().rfind("读取下载流异常: ", 0), 0u);
      EXPECT_EQ(read_bytes(downloads_ / "cut.run"), std::string(4000, 'x'));  // kept, not deleted
    }
  }
}

// Runs a shell command as the unprivileged user "nobody".
void run_as_another_user(const std::string& script, const std::vector<std::string>& args) {
  // setpriv sets the real and effective ids to 65534 and drops supplementary groups. The "sh"
  // after the script becomes $0, so args are $1, $2 and so on.
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = run_child("setpriv", all, std::chrono::seconds(30));
  ASSERT_TRUE(run.succeeded()) << run.err;
}

TEST_F(UpdaterBridgeTest, AnotherUsersNamesInTheTemporaryFolderBlockNoDownload) {
  // Only root can change to another uid.
  if (geteuid() != 0) GTEST_SKIP() << "another user is played by root turning into \"nobody\"";
  https_.set_routes({{"/a.run", {{"body", "new a"}}}, {"/b.run", {{"body", "new b"}}}});
  // Mode 0711: the other user can pass through to tmp_ but cannot list or write folder_.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec);
  // Taken by someone else first: the names a download had in the shared
  // folder (one that even this user could not write over, one that it must
  // not), and the name of this user's download folder, left open to all.
  ASSERT_EQ(rmdir(downloads_.c_str()), 0);
  // a.run becomes a directory and b.run a file, both theirs. The download folder's name becomes
  // their directory with mode 777.
  run_as_another_user("mkdir \"$1\" && echo theirs > \"$2\" && mkdir -m 777 \"$3\"",
                      {(tmp_ / "a.run").string(), (tmp_ / "b.run").string(), downloads_.string()});

  auto& bridge = start(key_.public_pem());
  std::filesystem::path folder;
  // Each download must still finish, with its own name, and both in the same folder.
  for (const std::string name : {"a.run", "b.run"}) {
    bridge.clear_events();
    auto reply = bridge.call("cmd_download_and_install_update", {{"downloadUrl", https_.url("/" + name)}});
    ASSERT_TRUE(reply.ok) << reply.error;
    const auto events = test::download_events(bridge);
    EXPECT_EQ(events.back()["status"], "finished") << events.back().dump();
    const std::filesystem::path path = reply.value.get<std::string>();
    EXPECT_EQ(path.filename(), name);
    EXPECT_EQ(read_bytes(path), "new " + name.substr(0, 1));
    // The first download fixes the folder that the second must share.
    if (folder.empty()) folder = path.parent_path();
    EXPECT_EQ(path.parent_path(), folder) << "one folder for every download";
  }
  // A fresh folder of this user's beside the planted one, which stays unused.
  EXPECT_EQ(folder.parent_path(), tmp_);
  // The planted folder, open to all, is not used. The bridge made another one of this user's.
  EXPECT_NE(folder, downloads_);
  struct stat info {};
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());
  // Owned by this user and closed to everyone else, checked with lstat so a link would not count.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(downloads_));
  // The other user's file keeps its contents.
  EXPECT_EQ(read_bytes(tmp_ / "b.run"), "theirs\n");
}

TEST_F(UpdaterBridgeTest, TargetThatCannotBeWrittenSafelyIsRefused) {
  https_.set_routes({{"/a.run", {{"body", "new"}}},
                     {"/b.run", {{"body", "new"}}},
                     {"/c.run", {{"body", "new"}}},
                     {"/d.run", {{"body", "new"}}}});
  write_bytes(folder_ / "victim", "precious");
  // A symlink to a file outside, a directory, a hard link to a file outside and a FIFO: each is a
  // name the download must not write through.
  std::filesystem::create_symlink(folder_ / "victim", downloads_ / "a.run");
  std::filesystem::create_directory(downloads_ / "b.run");
  write_bytes(folder_ / "other-link-target", "mine");
  std::filesystem::create_hard_link(folder_ / "other-link-target", downloads_ / "c.run");
  ASSERT_EQ(mkfifo((downloads_ / "d.run").c_str(), 0600), 0);  // nobody reads it: an open that waits would never end
  auto& bridge = start(key_.public_pem());
  for (const char* name : {"a.run", "b.run", "c.run", "d.run"}) {
    bridge.clear_events();
    ASSERT_TRUE(
        bridge.call("cmd_download_and_install_update", {{"downloadUrl", https_.url(std::string("/") + name)}}).ok);
    auto events = test::download_events(bridge, 20s);
    // Only the start event and one error: the refusal comes before any progress.
    ASSERT_EQ(events.size(), 2u) << name;
    EXPECT_EQ(events[1]["status"], "error");
    EXPECT_EQ(events[1]["message"].get<std::string>().rfind("创建临时更新文件失败: ", 0), 0u) << events[1].dump();
  }
  // Neither file reachable through a link was written.
  EXPECT_EQ(read_bytes(folder_ / "victim"), "precious");
  EXPECT_EQ(read_bytes(folder_ / "other-link-target"), "mine");
}

TEST_F(UpdaterBridgeTest, InstallerStartsOnlyWithAValidSignature) {
  const std::string installer = test::recording_installer_script(runs_);
  const std::string path = download_signed_installer(installer);
  auto& bridge = *bridge_;
  EXPECT_EQ(path, (downloads_ / "studio-next.run").string());
  // The start at the end of the download met a file still open for writing.
  std::this_thread::sleep_for(300ms);
  // runs_ is created only when the recording script runs, so its absence means no start happened.
  EXPECT_FALSE(std::filesystem::exists(runs_));

  // Each refusal leaves the installer unstarted.
  write_bytes(folder_ / "stray.run", installer);
  std::filesystem::create_directory(tmp_ / "dir.run");
  struct Refused {
    std::string path;
    std::string error_prefix;
  };
  const Refused refused[] = {
      {(tmp_ / "nothing.run").string(), "安装包文件不存在: " + (tmp_ / "nothing.run").string()},
      {(folder_ / "stray.run").string(), "安装包校验未通过，已拒绝启动: "},  // no download made it
      {(tmp_ / "dir.run").string(), "安装包校验未通过，已拒绝启动: "},
  };
  for (const auto& r : refused) {
    auto reply = bridge.call("cmd_open_installer", {{"filePath", r.path}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error.rfind(r.error_prefix, 0), 0u) << reply.error;
  }

  // Signed and untouched: a private copy of it is started with no arguments,
  // executable by its owner alone, in a folder only its owner can enter.
  auto started = bridge.call("cmd_open_installer", {{"filePath", path}});
  ASSERT_TRUE(started.ok) << started.error;
  const auto runs = test::wait_for_lines(runs_, 1);
  ASSERT_EQ(runs.size(), 1u);
  // The script records the path it ran from, which shows the bridge started a copy in its own
  // folder under tmp_, not the downloaded file.
  const std::string prefix = "installer " + tmp_.string() + "/corvanthe-installer-";
  ASSERT_EQ(runs[0].rfind(prefix, 0), 0u) << runs[0];
  // Strips the "installer " tag to leave the copy's path.
  const std::filesystem::path copy = runs[0].substr(std::string("installer ").size());
  EXPECT_EQ(copy.filename(), "studio-next.run");
  EXPECT_EQ(read_bytes(copy), installer);
  // Both the copy and its folder must have mode 0700, checked with lstat.
  for (const auto& [file, mode] : {std::pair{copy, 0700u}, std::pair{copy.parent_path(), 0700u}}) {
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << file;
  }

  // One byte changed: refused by both starts; apply reports it and the
  // program keeps running.
  std::string tampered = installer;
  // The script's last byte is its newline, so this changes the byte before it.
  tampered[tampered.size() - 2] ^= 1;
  write_bytes(path, tampered);
  const std::string mismatch = "安装包校验未通过，已拒绝启动: the signature does not match the installer";
  EXPECT_EQ(bridge.call("cmd_open_installer", {{"filePath", path}}).error, mismatch);
  // After apply refuses, the same single process must still be serving.
  const pid_t serving = bridge.pid();
  EXPECT_EQ(bridge.call("cmd_apply_update_and_restart", {{"filePath", path}}).error, mismatch);
  EXPECT_EQ(bridge.serving_processes(), std::vector<pid_t>{serving});
  // After a pause the record still holds only the one earlier run.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::wait_for_lines(runs_, 1).size(), 1u);
}

TEST_F(UpdaterBridgeTest, NoSignatureOrNoKeyStartsNothing) {
  const std::string installer = test::recording_installer_script(runs_);
  // Both starts refuse the file with `error`: apply replies it and the program keeps running.
  const auto expect_refused = [](BridgeClient& bridge, const std::string& path, const std::string& error) {
    EXPECT_EQ(bridge.call("cmd_open_installer", {{"filePath", path}}).error, error);
    const pid_t serving = bridge.pid();
    EXPECT_EQ(bridge.call("cmd_apply_update_and_restart", {{"filePath", path}}).error, error);
    EXPECT_EQ(bridge.serving_processes(), std::vector<pid_t>{serving});
  };
  // The platform entry gives no signature; the top-level address never has one.
  serve_manifest({{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", {{"url", installer_url()}}}}}}, installer);
  {
    auto& bridge = start(key_.public_pem());
    const std::string path = check_and_download(bridge);
    expect_refused(bridge, path,
                   "安装包校验未通过，已拒绝启动: the update manifest gave no signature for this installer");
    // A download whose address the check never reported.
    bridge.clear_events();
    // A query and an explicit filename make an address the check never reported, and the file is
    // saved as o.run.
    ASSERT_TRUE(
        bridge
            .call("cmd_download_and_install_update", {{"downloadUrl", installer_url() + "?v=2"}, {"filename", "o.run"}})
            .ok);
    test::download_events(bridge);
    expect_refused(bridge, (downloads_ / "o.run").string(),
                   "安装包校验未通过，已拒绝启动: the update manifest gave no signature for this installer");
  }
  serve_manifest({{"version", "0.3.0"},
                  {"platforms", {{"linux-x86_64", {{"url", installer_url()}, {"signature", key_.sign(installer)}}}}}},
                 installer);
  // An empty key means no key is configured. A fresh key's public half is a key that did not sign
  // the installer.
  for (const std::string& key : {std::string(), test::SigningKey().public_pem()}) {
    auto& bridge = start(key);
    const std::string path = check_and_download(bridge);
    expect_refused(bridge, path,
                   key.empty() ? "安装包校验未通过，已拒绝启动: no installer verification key is configured"
                               : "安装包校验未通过，已拒绝启动: the signature does not match the installer");
  }
  // Gives any start a moment to show before runs_ is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(runs_));
}

TEST_F(UpdaterBridgeTest, LinkAtTheInstallerPathIsNotFollowed) {
  const std::string installer = test::recording_installer_script(runs_);
  const std::string path = download_signed_installer(installer);
  auto& bridge = *bridge_;
  // Someone's link in the shared folder, even to the very bytes that were signed.
  std::filesystem::rename(path, folder_ / "elsewhere.run");
  std::filesystem::create_symlink(folder_ / "elsewhere.run", path);
  // The text after the prefix is the system message for ELOOP.
  const std::string refused =
      "安装包校验未通过，已拒绝启动: cannot read the installer: Too many levels of symbolic links";
  EXPECT_EQ(bridge.call("cmd_open_installer", {{"filePath", path}}).error, refused);
  EXPECT_EQ(bridge.call("cmd_apply_update_and_restart", {{"filePath", path}}).error, refused);

  // The file itself back in place: it starts, and it is the only start.
  std::filesystem::remove(path);
  std::filesystem::rename(folder_ / "elsewhere.run", path);
  auto started = bridge.call("cmd_open_installer", {{"filePath", path}});
  ASSERT_TRUE(started.ok) << started.error;
  const auto runs = test::wait_for_lines(runs_, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].rfind("installer " + tmp_.string() + "/corvanthe-installer-", 0), 0u) << runs[0];
}

TEST_F(UpdaterBridgeTest, ApplyStartsTheBytesItChecked) {
  const std::string path = download_signed_installer(test::recording_installer_script(runs_, "signed"));
  auto& bridge = *bridge_;
  // Held open for writing, the file itself cannot run until it is let go;
  // meanwhile, once the check has read it, other bytes take its place.
  const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // send does not wait for a reply, which leaves room to change the file while apply is running.
  bridge.send("cmd_apply_update_and_restart", {{"filePath", path}});
  // The bridge's read-only close marks the end of its check. Only after that are foreign bytes
  // written in.
  const bool read_by_check = closes_->wait("studio-next.run", IN_CLOSE_NOWRITE, 30s);
  const std::string foreign = test::recording_installer_script(runs_, "foreign");
  // Overwrites from offset 0 and truncates to the new length, so the file holds only the foreign
  // script.
  EXPECT_EQ(pwrite(writer, foreign.data(), foreign.size(), 0), static_cast<ssize_t>(foreign.size()));
  EXPECT_EQ(ftruncate(writer, static_cast<off_t>(foreign.size())), 0);
  // Releases the file, so nothing stops it from being executed any more.
  close(writer);
  ASSERT_TRUE(read_by_check);
  EXPECT_EQ(bridge.wait_exit(30s), 0);
  const auto runs = test::wait_for_lines(runs_, 1);
  ASSERT_EQ(runs.size(), 1u);
  // The run is tagged "signed", so the checked bytes ran, not the ones written afterwards.
  EXPECT_EQ(runs[0].rfind("signed ", 0), 0u) << runs[0];
  // apply passes /SILENT as the installer's only argument.
  EXPECT_TRUE(runs[0].ends_with(" /SILENT")) << runs[0];
}

TEST_F(UpdaterBridgeTest, ApplyStartsTheVerifiedInstallerSilentlyAndEnds) {
  const std::string path = download_signed_installer(test::recording_installer_script(runs_));
  auto& bridge = *bridge_;
  // A terminal program that would notice the session stop's Ctrl-C.
  const std::string marks = (folder_ / "terminal-marks").string();
  // The script is $0's first argument. Here $0 is the marks path, and the INT trap appends to it.
  ASSERT_TRUE(bridge
                  .call("pty_spawn", {{"command", "/bin/sh"},
                                      {"args",
                                       {"-c",
                                        "trap 'echo INT >> \"$0\"' INT; echo ready; "
                                        "while :; do sleep 0.05; done",
                                        marks}},
                                      {"rows", 24},
                                      {"cols", 80}})
                  .ok);
  // The first output ("ready") means the trap is in place before apply.
  ASSERT_TRUE(bridge.wait_event("pty-data", 10s));
  const auto id = bridge.send("cmd_apply_update_and_restart", {{"filePath", path}});
  EXPECT_EQ(bridge.wait_exit(30s), 0);
  const auto runs = test::wait_for_lines(runs_, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].ends_with("/studio-next.run /SILENT")) << runs[0];
  std::this_thread::sleep_for(300ms);
  // No mark, so the terminal program did not receive an interrupt.
  EXPECT_FALSE(std::filesystem::exists(marks)) << "the terminal program was stopped";
  // No reply with this request's id appears on the output: the bridge ends without answering
  // apply.
  for (const auto& line : bridge.output_lines())
    EXPECT_EQ(line.find("\"id\":" + std::to_string(id) + ","), std::string::npos);
}

TEST_F(UpdaterBridgeTest, InstallerThatCannotStartIsReportedAndTheProgramKeepsRunning) {
  if (geteuid() != 0) GTEST_SKIP() << "the noexec mount needs root";
  // The bridge's temporary folder, where the verified copy is started from,
  // mounted noexec (a common hardening) in a mount namespace of its own.
  const auto wrapper = folder_ / "noexec-bridge";
  // unshare -m gives a private mount namespace. tmp_ is bind-mounted onto itself and remounted
  // noexec, then the bridge is exec'd with its arguments. $0 is tmp_; $1 and what follows are the
  // bridge path and its arguments.
  write_bytes(wrapper, "#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" \"$0\" && "
                       "mount -o remount,bind,noexec \"$0\" && exec \"$@\"' \"" +
                           tmp_.string() + "\" \"" + STUDIO_BRIDGE_PATH + "\" \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  const std::string path = download_signed_installer(test::recording_installer_script(runs_), wrapper.string());
  auto& bridge = *bridge_;
  const pid_t serving = bridge.pid();
  // The system text for EACCES, which running a file from a noexec mount gives.
  const std::string refused = "启动安装程序失败: Permission denied";
  EXPECT_EQ(bridge.call("cmd_apply_update_and_restart", {{"filePath", path}}).error, refused);
  // Still one serving process, the same one, and it still answers.
  EXPECT_EQ(bridge.serving_processes(), std::vector<pid_t>{serving});
  EXPECT_TRUE(bridge.call("cmd_get_app_version").ok);
  EXPECT_EQ(bridge.call("cmd_open_installer", {{"filePath", path}}).error, refused);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(runs_));
}

TEST_F(UpdaterBridgeTest, ApplyWithoutAnInstallerFileRestarts) {
  const std::string path = download_signed_installer(test::recording_installer_script(runs_));
  auto& bridge = *bridge_;
  std::filesystem::remove(path);
  // A missing filePath, a blank one and the path of a removed file each make apply restart the
  // program.
  for (const Json& args : {Json::object(), Json{{"filePath", " \t"}}, Json{{"filePath", path}}}) {
    // -1 stands for no serving process seen before the send.
    const pid_t before = bridge.serving_processes().empty() ? -1 : bridge.serving_processes().front();
    bridge.send("cmd_apply_update_and_restart", args);
    // The new instance answers on the same pipes.
    auto version = bridge.call("cmd_get_app_version", Json::object(), 30s);
    ASSERT_TRUE(version.ok) << args.dump();
    // The old instance may still be on its way out after the new one answered.
    EXPECT_TRUE(test::eventually([&] {
      const auto serving = bridge.serving_processes();
      return serving.size() == 1 && serving.front() != before;
    })) << args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(runs_));
}

TEST_F(UpdaterBridgeTest, OpenFileFolderShowsTheFolder) {
  const auto bin = folder_ / "bin";
  std::filesystem::create_directory(bin);
  // The fake xdg-open writes its argument count and then each argument, each followed by "|".
  write_bytes(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + (folder_ / "xdg-open.args").string() + "\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const auto spaced = folder_ / "with blanks";
  std::filesystem::create_directory(spaced);
  write_bytes(spaced / "setup 1.run", "x");
  // bin comes first in PATH. The bus address points at a socket that does not exist, so no file
  // manager can answer.
  auto& bridge = start(key_.public_pem(), {"PATH=" + bin.string() + ":/usr/bin:/bin",
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string()});

  EXPECT_EQ(bridge.call("cmd_open_file_folder", {{"filePath", (folder_ / "none").string()}}).error,
            "路径不存在: " + (folder_ / "none").string());
  auto shown = bridge.call("cmd_open_file_folder", {{"filePath", (spaced / "setup 1.run").string()}});
  ASSERT_TRUE(shown.ok) << shown.error;
  // Written by a shell redirection: the file is there before its text.
  const std::string asked = "1|" + spaced.string() + "|";
  EXPECT_TRUE(test::eventually([&] { return read_bytes(folder_ / "xdg-open.args") == asked; }))
      << read_bytes(folder_ / "xdg-open.args");

  // No file manager and no xdg-open.
  std::filesystem::remove(bin / "xdg-open");
  // PATH is now only bin, which no longer holds xdg-open.
  auto failed = start(key_.public_pem(), {"PATH=" + bin.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"})
                    .call("cmd_open_file_folder", {{"filePath", (spaced / "setup 1.run").string()}});
  // The system text for ENOENT.
  EXPECT_EQ(failed.error, "在资源管理器中显示失败: No such file or directory");
}

// Addresses the test harness would refuse to hand to studio-bridge, called in-process.
TEST(UpdateCheckAddress, BlankMeansTheDefaultAndBlanksAroundStay) {
  HttpTestServer https;
  https.set_routes({{"/latest.json", {{"body", R"({"version":"0.2.1"})"}}}});
  // check_for_update runs in this process, so the CA variable is set here and unset at the end.
  setenv("CORVANTHE_STUDIO_TEST_CA_FILE", HttpTestServer::ca_file().c_str(), 1);
  // ASCII, ideographic and no-break spaces all count as blank, so the second argument, the default
  // address, is fetched.
  const Json by_default = check_for_update(std::string(" \u3000\u00a0"), https.url("/latest.json"));
  EXPECT_EQ(by_default["error"], nullptr) << by_default.dump();
  EXPECT_EQ(by_default["latest_version"], "0.2.1");

  // A leading blank is not trimmed from a non-blank address, and that address fails before it
  // makes any request.
  const Json untrimmed = check_for_update(" " + https.url("/latest.json"), https.url("/latest.json"));
  EXPECT_EQ(untrimmed["error"].get<std::string>().rfind("检查更新失败: ", 0), 0u) << untrimmed.dump();
  EXPECT_EQ(https.requests().size(), 1u);  // only the first check reached the server
  unsetenv("CORVANTHE_STUDIO_TEST_CA_FILE");
}

// A private session bus with a file manager on it that records what it was
// asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::filesystem::path& folder) {
    const std::string socket = (folder / "bus").string();
    // The child execs dbus-daemon on a socket in the test folder. _exit(127) ends it without
    // running the parent's destructors if the exec fails.
    daemon_ = fork();
    if (daemon_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
             ("--address=unix:path=" + socket).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    address_ = "unix:path=" + socket;
    // Waits up to 200 × 25 ms = 5 s for the socket to appear.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    // A context and loop of its own on a separate thread, so method calls are served while the
    // test thread is blocked in bridge.call.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // Made the thread's default context, so the connection dispatches its calls on this loop.
      g_main_context_push_thread_default(context_);
      connection_ =
          g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      if (connection_ != nullptr) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        // Handles only method calls. It records each string in the first argument's array under
        // the mutex, then answers with an empty reply.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
              auto* fake = static_cast<FakeFileManager*>(self);
              GVariant* uris = g_variant_get_child_value(parameters, 0);
              std::lock_guard lock(fake->mutex_);
              for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
                GVariant* uri = g_variant_get_child_value(uris, i);
                fake->shown_.push_back(g_variant_get_string(uri, nullptr));
                g_variant_unref(uri);
              }
              g_variant_unref(uris);
              g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // this is passed as user data, which the handler casts back to reach shown_.
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // Takes the file manager's well-known name, so calls addressed to it reach this
        // connection.
        GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned != nullptr) g_variant_unref(owned);
      }
      // Set even when the connection failed, so the constructor never waits forever.
      ready_ = true;
      g_main_loop_run(loop_);
      if (connection_ != nullptr) g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready_) std::this_thread::sleep_for(10ms);
  }
  ~FakeFileManager() {
    // The loop is stopped and the thread joined before its context is freed, and only then is the
    // daemon ended and reaped.
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }

  const std::string& address() const { return address_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  pid_t daemon_ = -1;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  // Written by the bus thread and read by the constructor's wait.
  std::atomic<bool> ready_ = false;
  // Guards shown_ between the handler on the bus thread and shown() on the test thread.
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST_F(UpdaterBridgeTest, OpenFileFolderAsksTheFileManagerToSelectTheFile) {
  if (access("/usr/share/dbus-1/session.conf", R_OK) != 0) GTEST_SKIP() << "no D-Bus session configuration";
  FakeFileManager file_manager(folder_);
  const auto spaced = folder_ / "with blanks";
  std::filesystem::create_directory(spaced);
  write_bytes(spaced / "setup 1.run", "x");
  // No xdg-open on PATH: only the file manager can answer.
  auto& bridge = start(key_.public_pem(), {"PATH=/nonexistent", "DBUS_SESSION_BUS_ADDRESS=" + file_manager.address()});
  auto shown = bridge.call("cmd_open_file_folder", {{"filePath", (spaced / "setup 1.run").string()}});
  ASSERT_TRUE(shown.ok) << shown.error;
  // The file's own URI, with each blank as %20: the file is selected, not just its folder.
  EXPECT_EQ(file_manager.shown(),
            std::vector<std::string>{"file://" + (folder_ / "with%20blanks" / "setup%201.run").string()});
}

}  // namespace
}  // namespace studio
