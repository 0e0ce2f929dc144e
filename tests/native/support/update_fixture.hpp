#pragma once
// What the update tests share: an Ed25519 signing key, stand-in installers and
// a studio-bridge whose temporary folder, deployment configuration and trusted
// CA point at the test's own loopback servers.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/json.hpp"
#include "support/bridge_client.hpp"
#include "support/http_test_server.hpp"

namespace studio::test {

// A fresh Ed25519 key pair.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  [[nodiscard]] std::string public_pem() const;
  // Standard Base64 of the signature of `bytes`.
  [[nodiscard]] std::string sign(const std::string& bytes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A shell script that, when run, appends one line to `record`: `tag`, its own
// path and its arguments, separated by blanks; then it ends at once.
std::string recording_installer_script(const std::filesystem::path& record, const std::string& tag = "installer");

// The lines of `record` once it holds at least `count` (waits for them, at
// most `timeout`; fewer when they do not come).
std::vector<std::string> wait_for_lines(const std::filesystem::path& record, size_t count,
                                        std::chrono::seconds timeout = std::chrono::seconds(20));

// The events `update-download-progress` up to and including the first
// "finished" or "error" (waits for it).
std::vector<Json> download_events(BridgeClient& bridge, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace studio::test
