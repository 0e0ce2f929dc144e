// Loading the deployment configuration: where it comes from, overrides, bad files,
// and that the access key secret never appears in a message.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/deployment_config_file.hpp"
#include "device_fixture.hpp"
#include "support/bridge_client.hpp"

namespace studio::test {
namespace {

// This marker is searched for in stderr and in printed output. No expected message contains it.
constexpr const char* kSecret = "Zq9-very-secret-value";

// Sets (or with nullptr unsets) an environment variable for one test.
class EnvVar {
 public:
  // The old value is kept before anything changes. A null value unsets the variable instead of
  // setting it.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Restores the value seen at construction, or unsets the variable if there was none. This keeps
  // one test's environment from reaching the next.
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. Every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets a fresh temporary directory and runs with the three configuration variables
// unset. Members are destroyed in reverse order, so the directory goes first and the variables are
// restored after it.
class DeploymentConfigTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before its
  // path is returned.
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  // Loads with stderr captured; returns the config and what was written to stderr.
  std::pair<DeploymentConfig, std::string> load(const std::optional<std::string>& explicit_path) {
    testing::internal::CaptureStderr();
    // dir_ is passed as the directory searched when no path is named, which is what the tests call
    // the file beside the program.
    DeploymentConfig config = load_deployment_config(explicit_path, dir_);
    return {config, testing::internal::GetCapturedStderr()};
  }

  EnvVar no_config_{"CORVANTHE_STUDIO_CONFIG", nullptr};
  EnvVar no_key_id_{"CORVANTHE_OSS_ACCESS_KEY_ID", nullptr};
  EnvVar no_secret_{"CORVANTHE_OSS_ACCESS_KEY_SECRET", nullptr};
  TempDir temp_;
  // Bound after temp_ is built, since temp_ is declared first.
  const fs::path& dir_ = temp_.path();
};

// Every setting except manifest_url, so the loader has to derive the address.
const std::string kFull = std::string(R"({
  "oss_bucket": "studio-bucket",
  "oss_endpoint": "oss-cn-hangzhou.aliyuncs.com",
  "oss_access_key_id": "LTAI-id",
  "oss_access_key_secret": ")") +
                          kSecret + R"(",
  "code_repository_url": "https://127.0.0.1/lerobot_corvanthe.git",
  "fallback_workspace_dir": "/srv/工作区",
  "installer_verification_key": "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"
})";

TEST_F(DeploymentConfigTest, ReadsTheFileBesideTheProgramAndDerivesTheManifestAddress) {
  write(kDeploymentConfigFileName, kFull);
  auto [config, err] = load(std::nullopt);
  EXPECT_EQ(err, "");
  EXPECT_EQ(config.oss_bucket, "studio-bucket");
  EXPECT_EQ(config.oss_endpoint, "oss-cn-hangzhou.aliyuncs.com");
  EXPECT_EQ(config.oss_access_key_id, "LTAI-id");
  EXPECT_EQ(config.oss_access_key_secret, kSecret);
  EXPECT_EQ(config.manifest_url, "https://studio-bucket.oss-cn-hangzhou.aliyuncs.com/studio/releases/latest.json");
  EXPECT_EQ(config.code_repository_url, "https://127.0.0.1/lerobot_corvanthe.git");
  EXPECT_EQ(config.fallback_workspace_dir, "/srv/工作区");
  EXPECT_EQ(config.installer_verification_key, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
}

TEST_F(DeploymentConfigTest, NamedFileBeatsEnvironmentWhichBeatsTheFileBesideTheProgram) {
  write(kDeploymentConfigFileName, R"({"oss_bucket":"beside"})");
  const auto from_env = write("env.json", R"({"oss_bucket":"env"})");
  const auto named = write("named.json", R"({"oss_bucket":"named"})");
  // The variable is still unset here, so the file beside the program is used.
  EXPECT_EQ(load(std::nullopt).first.oss_bucket, "beside");
  EnvVar env("CORVANTHE_STUDIO_CONFIG", from_env.c_str());
  EXPECT_EQ(load(std::nullopt).first.oss_bucket, "env");
  // A named path wins even while the variable points elsewhere.
  EXPECT_EQ(load(named.string()).first.oss_bucket, "named");
}

TEST_F(DeploymentConfigTest, EnvironmentOverridesTheKeyPair) {
  write(kDeploymentConfigFileName, kFull);
  EnvVar id("CORVANTHE_OSS_ACCESS_KEY_ID", "env-id");
  EnvVar secret("CORVANTHE_OSS_ACCESS_KEY_SECRET", "env-secret");
  auto [config, err] = load(std::nullopt);
  EXPECT_EQ(config.oss_access_key_id, "env-id");
  EXPECT_EQ(config.oss_access_key_secret, "env-secret");
  EXPECT_EQ(config.oss_bucket, "studio-bucket");
  // Without any file the pair still comes from the environment; an empty variable overrides nothing.
  fs::remove(dir_ / kDeploymentConfigFileName);
  // This empty value shadows the "env-id" set above until it is destroyed, which happens first, at
  // the end of the test.
  EnvVar empty_id("CORVANTHE_OSS_ACCESS_KEY_ID", "");
  auto [bare, bare_err] = load(std::nullopt);
  EXPECT_EQ(bare.oss_access_key_id, "");
  EXPECT_EQ(bare.oss_access_key_secret, "env-secret");
  EXPECT_EQ(bare_err, "");
}

// The cases cover these rules. A scheme and a trailing slash are stripped from the endpoint, and
// an explicit manifest_url is kept as given. A missing bucket or endpoint leaves the address
// empty. An http endpoint is dropped along with the address.
TEST_F(DeploymentConfigTest, ManifestAddressAndEndpointForms) {
  struct Case {
    const char* json;
    const char* endpoint;
    const char* manifest;
  } cases[] = {
      {R"({"oss_bucket":"b","oss_endpoint":"https://oss-x.aliyuncs.com/"})", "oss-x.aliyuncs.com",
       "https://b.oss-x.aliyuncs.com/studio/releases/latest.json"},
      {R"({"oss_bucket":"b","oss_endpoint":"e.example","manifest_url":"https://127.0.0.1:8443/m.json"})", "e.example",
       "https://127.0.0.1:8443/m.json"},
      {R"({"oss_bucket":"b"})", "", ""},  // nothing to derive it from
      {R"({"oss_endpoint":"e.example"})", "e.example", ""},
      {R"({"oss_bucket":"b","oss_endpoint":"http://e.example"})", "", ""},  // plain http is refused
  };
  for (const auto& c : cases) {
    // Each case overwrites the same c.json before loading it.
    auto [config, err] = load(write("c.json", c.json).string());
    EXPECT_EQ(config.oss_endpoint, c.endpoint) << c.json;
    EXPECT_EQ(config.manifest_url, c.manifest) << c.json;
  }
}

// In every case, stderr names the path and holds the expected words, never the secret, all on
// exactly one line. No setting is kept, not even ones that parsed before the error.
TEST_F(DeploymentConfigTest, BadFilesGiveAClearLineAndEmptySettings) {
  struct Case {
    const char* name;
    std::string text;  // empty: not written
    const char* message;
  } cases[] = {
      {"missing.json", "", "does not exist; every setting is empty"},
      {"bad.json", std::string(R"({"oss_access_key_secret": ")") + kSecret + R"(", "oss_bucket": oops})",
       "is not valid JSON (error at byte "},
      {"cut.json", std::string(R"({"oss_access_key_secret": ")") + kSecret, "is not valid JSON (error at byte "},
      {"list.json", R"(["oss_bucket"])", "must hold a JSON object; every setting is empty"},
      {"empty.json", " ", "is not valid JSON"},
      // Nested past the reader's limit, then more members: refused unread.
      {"deep.json",
       std::string(R"({"oss_access_key_secret": ")") + kSecret + R"(", "x": )" + std::string(100000, '[') +
           std::string(100000, ']') + R"(, "oss_bucket": "b"})",
       "cannot be read (nested deeper than 256 levels); every setting is empty"},
      {"huge.json", std::string(R"({"oss_access_key_secret": ")") + kSecret + R"(", "n": 1e400})",
       "cannot be read (number out of range); every setting is empty"},
  };
  for (const auto& c : cases) {
    // Only the missing-file case has empty text, so its file is never created.
    const fs::path path = c.text.empty() ? dir_ / c.name : write(c.name, c.text);
    auto [config, err] = load(path.string());
    EXPECT_NE(err.find("deployment configuration \"" + path.string() + "\""), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find(kSecret), std::string::npos) << err;
    // A single newline means the whole report is one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(config.oss_bucket, "");
    EXPECT_EQ(config.oss_access_key_secret, "");
  }
  // A directory carrying a .json name also fails, with the "cannot be read" wording.
  fs::create_directory(dir_ / "folder.json");
  EXPECT_NE(load((dir_ / "folder.json").string()).second.find("cannot be read"), std::string::npos);
}

// Unknown keys are counted, never named: a secret pasted as a key (or in a
// misspelt key's place) would otherwise be printed.
TEST_F(DeploymentConfigTest, WrongValuesAreNamedAndUnknownKeysCounted) {
  // The file holds a number where the secret goes, a misspelt key, a null endpoint, a key spelled
  // as the secret itself, and a "secret_key" key. That makes three unknown keys.
  const auto path =
      write("c.json", std::string(R"({"oss_bucket":"b","oss_access_key_secret":12345678,"manifestUrl":"x",)") +
                          R"("oss_endpoint":null,")" + kSecret + R"(":"","secret_key":")" + kSecret + R"("})");
  auto [config, err] = load(path.string());
  EXPECT_EQ(config.oss_bucket, "b");
  // A value of the wrong type is dropped, not converted to text.
  EXPECT_EQ(config.oss_access_key_secret, "");
  EXPECT_NE(err.find("\"oss_access_key_secret\" must be a string; it is left empty"), std::string::npos) << err;
  EXPECT_NE(err.find("\"oss_endpoint\" must be a string"), std::string::npos) << err;
  EXPECT_NE(err.find(": 3 unknown settings are ignored\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("manifestUrl"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret_key"), std::string::npos) << err;
  EXPECT_EQ(err.find(kSecret), std::string::npos) << err;
  // The rejected number is not echoed either, since a secret could be typed as one.
  EXPECT_EQ(err.find("12345678"), std::string::npos) << err;
  // One unknown key uses the singular wording.
  EXPECT_NE(load(write("one.json", R"({"manifestUrl":"x"})").string()).second.find(": 1 unknown setting is ignored\n"),
            std::string::npos);
  // A NUL would cut the path short where the system reads it.
  auto [cut, why] = load(write("nul.json", R"({"fallback_workspace_dir":"/srv\u0000/x","oss_bucket":"b"})").string());
  // Only the field holding the NUL is emptied; the other settings still load.
  EXPECT_EQ(cut.fallback_workspace_dir, "");
  EXPECT_EQ(cut.oss_bucket, "b");
  EXPECT_NE(why.find("\"fallback_workspace_dir\" holds a NUL character; it is left empty"), std::string::npos) << why;
}

TEST_F(DeploymentConfigTest, PrintingMasksTheSecret) {
  auto [config, err] = load(write("c.json", kFull).string());
  std::ostringstream shown;
  // Printing goes through the config's stream operator, the same path a log line would take.
  shown << config;
  EXPECT_EQ(shown.str().find(kSecret), std::string::npos) << shown.str();
  EXPECT_NE(shown.str().find("oss_access_key_secret=(set, hidden)"), std::string::npos) << shown.str();
  EXPECT_NE(shown.str().find("oss_bucket=studio-bucket"), std::string::npos) << shown.str();
  std::ostringstream unset;
  // A default config shows "(not set)" rather than the hidden marker.
  unset << DeploymentConfig{};
  EXPECT_NE(unset.str().find("oss_access_key_secret=(not set)"), std::string::npos) << unset.str();
}

// The checked-in example names every setting, each with a placeholder value;
// the clone address is a well-formed one, since the page takes it as its default.
TEST_F(DeploymentConfigTest, ExampleFileHoldsEverySetting) {
  // STUDIO_SOURCE_DIR is supplied by the build and points at the source tree.
  auto [config, err] = load(std::string(STUDIO_SOURCE_DIR) + "/config/corvanthe-studio.example.json");
  EXPECT_EQ(err, "");
  // Every string setting but the clone address must hold a "<", the sign of a placeholder.
  for (const std::string* value :
       {&config.oss_bucket, &config.oss_endpoint, &config.oss_access_key_id, &config.oss_access_key_secret,
        &config.manifest_url, &config.fallback_workspace_dir, &config.installer_verification_key})
    EXPECT_NE(value->find('<'), std::string::npos) << *value;
  EXPECT_TRUE(config.code_repository_url.starts_with("https://")) << config.code_repository_url;
  EXPECT_TRUE(config.code_repository_url.ends_with("/lerobot_corvanthe.git")) << config.code_repository_url;
}

// A real studio-bridge with a malformed file beside it (and one named on its
// command line): a clear line on stderr, no secret in it, and the bridge serves.
TEST_F(DeploymentConfigTest, StudioBridgeStartsWithAMalformedFile) {
  // The copy goes into its own directory so that the file beside it is the one written below.
  fs::create_directory(dir_ / "bin");
  const fs::path copy = dir_ / "bin" / "studio-bridge";
  fs::copy_file(STUDIO_BRIDGE_PATH, copy);
  // Owner read, write and execute, so the copy can be started.
  fs::permissions(copy, fs::perms::owner_all);
  // A trailing comma makes this file invalid; the named file below is cut off before its closing
  // brace.
  std::ofstream(dir_ / "bin" / kDeploymentConfigFileName) << R"({"oss_access_key_secret":")" << kSecret << R"(",})";
  const auto named = write("named.json", std::string(R"({"oss_access_key_secret":")") + kSecret + "\"");

  // The first run reads the file beside the program; the second names its file with --config.
  for (const bool beside : {true, false}) {
    std::vector<std::string> args;
    if (!beside) args = {"--config", named.string()};
    BridgeClient bridge({"CORVANTHE_STUDIO_CONFIG"}, args, {}, /*capture_stderr=*/true, copy.string());
    EXPECT_TRUE(bridge.call("cmd_get_app_version").ok);
    // A malformed file must not stop the bridge: it answers the call and exits with 0.
    EXPECT_EQ(bridge.close_and_wait(), 0);
    const fs::path expected = beside ? dir_ / "bin" / kDeploymentConfigFileName : named;
    // The bridge has ended, but its last words may still be on their way through the pipe.
    EXPECT_TRUE(bridge.wait_stderr_contains("deployment configuration \"" + expected.string() + "\" is not valid JSON"))
        << bridge.stderr_text();
    EXPECT_EQ(bridge.stderr_text().find(kSecret), std::string::npos) << bridge.stderr_text();
  }
}

}  // namespace
}  // namespace studio::test
