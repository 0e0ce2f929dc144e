#pragma once
// Runs tests/tools/oss_stand_in.py: the object-storage service's stand-in on
// loopback HTTPS, which checks every upload's signature with its own copy of
// the key and answers the statuses a test asks for.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.hpp"

namespace studio::test {

class OssStandIn {
 public:
  static constexpr const char* kBucket = "studio-reports";
  static constexpr const char* kKeyId = "TESTKEYID";
  // Never expected anywhere in the core's output. It holds a "/", as the
  // service's secrets may, so its escaped forms differ from it.
  static constexpr const char* kSecret = "tEsT/SeCrEt-9f2c41d7";

  OssStandIn();
  ~OssStandIn();
  OssStandIn(const OssStandIn&) = delete;
  OssStandIn& operator=(const OssStandIn&) = delete;

  // The deployment file that points the core at this server.
  [[nodiscard]] std::string config_file() const { return (folder_ / "deployment.json").string(); }
  // The environment a studio-bridge needs to trust the server's test CA.
  [[nodiscard]] std::string ca_env() const;
  // "https://studio-reports.localhost:PORT/" followed by `key`.
  [[nodiscard]] std::string url(const std::string& key) const;
  // Statuses by object-key suffix ("*" for the rest); read at every request.
  void set_answers(const Json& answers);
  // The requests served so far, as the server logs them.
  [[nodiscard]] std::vector<Json> requests() const;
  // A stored object's bytes, when the server stored it.
  [[nodiscard]] std::optional<std::string> stored(const std::string& key) const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  FILE* server_ = nullptr;  // its stdin; closing it ends the server
  int port_ = 0;
};

}  // namespace studio::test
