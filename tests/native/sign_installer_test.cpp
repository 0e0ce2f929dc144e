// The release signing script: what it writes is what the program accepts.
#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "support/update_fixture.hpp"
#include "updater/installer_signature.hpp"

namespace studio {
namespace {

namespace fs = std::filesystem;
using test::write_bytes;

// Time limit passed to every openssl and script run in this file.
constexpr std::chrono::milliseconds kToolLimit = std::chrono::minutes(2);
// The script is run straight from the source tree, found through the STUDIO_SOURCE_DIR build
// macro.
const std::string kScript = std::string(STUDIO_SOURCE_DIR) + "/scripts/sign_installer.sh";

// Each test gets its own temporary folder holding an installer file and a freshly generated
// Ed25519 key pair, so every signature is checked against a key made for that test alone.
class SignInstallerScript : public ::testing::Test {
 protected:
  // Steps run in this order: folder, installer bytes, private key, then the public key derived
  // from it; a failed ASSERT ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    folder_ = test::make_temp_folder("studio-sign");
    installer_ = folder_ / "corvanthe-studio-0.3.0-linux-x86_64.run";
    write_bytes(installer_, "#!/bin/sh\necho stand-in\n");
    ASSERT_TRUE(
        run_child("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key().string()}, kToolLimit).succeeded());
    // The public key comes back on openssl's stdout as PEM text, the form verify_file_signature
    // takes as its third argument.
    auto pub = run_child("openssl", {"pkey", "-in", key().string(), "-pubout"}, kToolLimit);
    ASSERT_TRUE(pub.succeeded()) << pub.err;
    public_pem_ = pub.out;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path key() const { return folder_ / "private.pem"; }
  // Only the version varies between tests; the key, the loopback URL and the installer path (the
  // last argument) are fixed.
  ChildRun sign(const std::string& version) const {
    return run_child(
        kScript,
        {"--key", key().string(), "--url", "https://127.0.0.1/i.run", "--version", version, installer_.string()},
        kToolLimit);
  }

  fs::path folder_;
  fs::path installer_;
  std::string public_pem_;
};

// The manifest is read from the script's stdout; std::nullopt from verify_file_signature means the
// signature over the installer bytes checked out against the public key.
TEST_F(SignInstallerScript, WritesAManifestWhoseSignatureTheProgramAccepts) {
  const ChildRun run = sign("0.3.0");
  ASSERT_TRUE(run.succeeded()) << run.err;
  const Json manifest = Json::parse(run.out);
  EXPECT_EQ(manifest["version"], "0.3.0");
  const Json& entry = manifest["platforms"]["linux-x86_64"];
  EXPECT_EQ(entry["url"], "https://127.0.0.1/i.run");
  EXPECT_EQ(verify_file_signature(installer_.string(), entry["signature"], public_pem_), std::nullopt);
}

// Both letter cases must fail with exit code 2 and empty stdout; substr(0, 1) puts the offending
// letter ("v" or "V") into the expected message.
TEST_F(SignInstallerScript, RefusesAVersionWithALeadingV) {
  // The update dialog puts " v" before the version itself.
  for (const std::string version : {"v0.3.0", "V0.3.0"}) {
    const ChildRun run = sign(version);
    EXPECT_EQ(run.exit_code, 2) << version;
    EXPECT_EQ(run.out, "") << version;
    EXPECT_EQ(run.err,
              "--version takes the bare version (0.3.0), without the leading \"" + version.substr(0, 1) + "\"\n");
  }
}

// Accepted versions must come back unchanged in the manifest; rejected ones must fail with exit
// code 2, empty stdout and one fixed message quoting the version as given.
TEST_F(SignInstallerScript, AcceptsOnlyVersionsTheComparisonReadsWhole) {
  struct Case {
    std::string version;
    bool accepted;
  };
  // " v0.3.0" starts with a blank rather than a letter, so it gets the general message below and
  // not the leading-"v" one.
  const Case cases[] = {
      {"0.3.0", true},
      {"1", true},
      {"0.3.0-rc1", true},             // the comparison reads what comes before "-"
      {"18446744073709551615", true},  // the largest part it reads
      {" v0.3.0", false},              // the dialog would show "v v0.3.0"
      {"0.3.0 ", false},
      {"latest", false},  // compares as 0: never newer
      {"1.x.0", false},
      {"0.3.", false},
      {"0.3.0+build", false},
      {"+1.0", false},
      {"18446744073709551616", false},  // beyond 64 bits: compares as 0
      {"0.3.0-", false},
  };
  for (const auto& c : cases) {
    const ChildRun run = sign(c.version);
    if (c.accepted) {
      EXPECT_TRUE(run.succeeded()) << c.version << ": " << run.err;
      EXPECT_EQ(Json::parse(run.out)["version"], c.version);
      continue;
    }
    EXPECT_EQ(run.exit_code, 2) << c.version;
    EXPECT_EQ(run.out, "") << c.version;
    EXPECT_EQ(run.err, "--version takes a version such as 0.2.2 or 0.2.2-rc1 (numbers joined by \".\", then at "
                       "most a \"-\" suffix), not \"" +
                           c.version + "\"\n");
  }
}

}  // namespace
}  // namespace studio
