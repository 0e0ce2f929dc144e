// The manifest, the installer download and the report upload through a real
// studio-bridge: none of them leaves TLS on a redirect, and none waits forever
// on a server that goes silent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "common/http_client.hpp"
#include "support/bridge_client.hpp"
#include "support/http_test_server.hpp"
#include "support/oss_stand_in.hpp"
#include "support/update_fixture.hpp"

namespace studio::test {
namespace {

// The description is not ASCII, so the upload body carries multibyte UTF-8.
const Json kReport = {{"description", "臂卡住了"}, {"client_version", "0.2.1"}, {"os", "linux"}, {"arch", "x86_64"}};

class TransferGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_temp_folder("studio-transfer");
    std::filesystem::create_directory(folder_ / "tmp");
    // One bundle trusts the test CA of the plain servers and the storage stand-in's.
    const std::string oss_ca = oss_.ca_env().substr(oss_.ca_env().find('=') + 1);
    write_bytes(folder_ / "ca.pem", read_bytes(HttpTestServer::ca_file()) + read_bytes(oss_ca));
    Json config = Json::parse(read_bytes(oss_.config_file()));
    config["manifest_url"] = https_.url("/latest.json");
    write_bytes(folder_ / "config.json", config.dump());
  }
  void TearDown() override {
    bridge_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  BridgeClient& start(std::vector<std::string> extra_env = {}) {
    // TMPDIR sends the bridge's downloads into this test's folder, where downloads() expects them.
    extra_env.insert(extra_env.end(), {"TMPDIR=" + (folder_ / "tmp").string(),
                                       std::string(kHttpTestCaFileVariable) + "=" + (folder_ / "ca.pem").string(),
                                       "CORVANTHE_OSS_ACCESS_KEY_ID", "CORVANTHE_OSS_ACCESS_KEY_SECRET"});
    bridge_ = std::make_unique<BridgeClient>(extra_env,
                                             std::vector<std::string>{"--config", (folder_ / "config.json").string()});
    return *bridge_;
  }

  // Each path's failure text, or nothing when it went through.
  std::optional<std::string> check(const std::string& url) {
    // A failed check is still an ok reply. Its failure text is in the value's error field, which
    // is null on success.
    const auto reply = bridge_->call("cmd_check_app_update", {{"customUrl", url}});
    EXPECT_TRUE(reply.ok) << reply.raw;
    if (reply.value["error"].is_null()) return std::nullopt;
    return reply.value["error"].get<std::string>();
  }
  std::optional<std::string> download(const std::string& url) {
    bridge_->clear_events();
    const auto reply = bridge_->call("cmd_download_and_install_update", {{"downloadUrl", url}});
    EXPECT_TRUE(reply.ok) << reply.raw;
    // The last download event tells the outcome. On error it carries the message.
    const Json last = download_events(*bridge_).back();
    if (last["status"] == "finished") return std::nullopt;
    return last["message"].get<std::string>();
  }
  std::optional<std::string> upload() {
    const auto reply = bridge_->call("cmd_submit_feedback_report", {{"payload", kReport}});
    EXPECT_TRUE(reply.ok) << reply.raw;
    // The upload's outcome is in success, with the text in error when it failed.
    if (reply.value["success"].get<bool>()) return std::nullopt;
    return reply.value["error"].get<std::string>();
  }

  struct Case {
    const char* path;
    std::function<std::optional<std::string>()> run;
    std::string failure_prefix;
    std::string failure_holds;
  };
  // Each case must fail, and its text must start with failure_prefix (rfind at 0 is a starts-with
  // test) and contain failure_holds. A case that goes through is recorded, and the remaining cases
  // still run.
  void expect_failures(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      const auto failure = c.run();
      if (!failure) {
        ADD_FAILURE() << c.path << " went through";
        continue;
      }
      EXPECT_EQ(failure->rfind(c.failure_prefix, 0), 0u) << c.path << ": " << *failure;
      EXPECT_NE(failure->find(c.failure_holds), std::string::npos) << c.path << ": " << *failure;
    }
  }

  // Where the bridge puts its downloads.
  std::filesystem::path downloads() const {
    // This is the bridge's per-user folder under TMPDIR, named by the effective uid.
    return folder_ / "tmp" / ("corvanthe-studio-updates-" + std::to_string(geteuid()));
  }

  std::filesystem::path folder_;
  HttpTestServer https_{HttpTestServer::Scheme::https};
  HttpTestServer http_{HttpTestServer::Scheme::http};
  OssStandIn oss_;
  std::unique_ptr<BridgeClient> bridge_;
};

TEST_F(TransferGuardTest, RedirectFromHttpsToPlainHttpIsAFailureOnEveryPath) {
  // The plain server would serve each of them.
  http_.set_routes({{"/latest.json", {{"body", R"({"version":"9.9.9","url":"https://127.0.0.1/x.run"})"}}},
                    {"/setup.run", {{"body", "installer"}}},
                    {"/diagnosis.json", {{"status", 200}}}});
  // Each HTTPS route redirects to the same path on the plain server.
  https_.set_routes({{"/latest.json", {{"redirect", http_.url("/latest.json")}}},
                     {"/setup.run", {{"redirect", http_.url("/setup.run")}}}});
  // 307 keeps the method and the body, so following it would resend the signed upload over plain
  // HTTP.
  oss_.set_answers({{"diagnosis.json", {{"status", 307}, {"redirect", http_.url("/diagnosis.json")}}}});
  start();
  expect_failures({
      {"manifest", [&] { return check(https_.url("/latest.json")); }, "检查更新失败: " + http_.url("/latest.json"),
       "redirect leaving https refused"},
      {"download", [&] { return download(https_.url("/setup.run")); }, "下载连接失败: " + http_.url("/setup.run"),
       "redirect leaving https refused"},
      {"upload", [&] { return upload(); }, "上传报障数据失败: 请求 OSS 上传失败 (studio/reports/",
       http_.url("/diagnosis.json") + ": redirect leaving https refused"},
  });
  // No request reached the plain server, which shows each redirect was refused before it was
  // followed.
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(downloads() / "setup.run"));
}

TEST_F(TransferGuardTest, UploadRedirectedToAnotherHostIsAFailure) {
  // Another HTTPS host that would take the upload and answer it as stored.
  https_.set_routes({{"/diagnosis.json", {{"status", 200}}}});
  // The target is a different HTTPS host that the CA bundle does trust, so only the change of host
  // can cause the refusal.
  oss_.set_answers({{"diagnosis.json", {{"status", 307}, {"redirect", https_.url("/diagnosis.json")}}}});
  start();
  expect_failures({{"upload", [&] { return upload(); }, "上传报障数据失败: 请求 OSS 上传失败 (studio/reports/",
                    https_.url("/diagnosis.json") + ": redirect to another host refused (redirected from " +
                        oss_.url("studio/reports/")}});
  // Neither body, nor the signed headers, went there.
  EXPECT_TRUE(https_.requests().empty());
}

TEST_F(TransferGuardTest, SilentServerEndsEveryPathWithAStallFailure) {
  // /silent never answers. /halfway.run sends 4000 of its 10000 bytes and then stalls.
  https_.set_routes({{"/silent", {{"stall", true}}},
                     {"/halfway.run", {{"body", std::string(10000, 'x')}, {"cut_after", 4000}, {"stall", true}}}});
  oss_.set_answers({{"*", "stall"}});
  start({std::string(kHttpTestStallSecondsVariable) + "=1"});
  expect_failures({
      {"manifest", [&] { return check(https_.url("/silent")); }, "检查更新失败: " + https_.url("/silent"), "too slow"},
      {"download, no answer", [&] { return download(https_.url("/silent")); }, "下载连接失败: ", "too slow"},
      {"download, body stops", [&] { return download(https_.url("/halfway.run")); }, "读取下载流异常: ", "too slow"},
      {"upload", [&] { return upload(); }, "上传报障数据失败: 请求 OSS 上传失败 (studio/reports/", "too slow"},
  });
  // The 4000 bytes that came before the stall stay on disk.
  EXPECT_EQ(read_bytes(downloads() / "halfway.run"), std::string(4000, 'x'));
}

}  // namespace
}  // namespace studio::test
