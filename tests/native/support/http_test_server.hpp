#pragma once
// Runs tests/tools/loopback_http_server.py: a scripted HTTP or HTTPS server on
// 127.0.0.1 whose replies a test writes as JSON (see that script for the form).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/json.hpp"

namespace studio::test {

class HttpTestServer {
 public:
  enum class Scheme { http, https };
  // The routes start empty (every path 404). HTTPS servers share one test CA
  // per test process: ca_file().
  explicit HttpTestServer(Scheme scheme = Scheme::https);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // "https://127.0.0.1:PORT" followed by `path`.
  [[nodiscard]] std::string url(const std::string& path) const;
  // Replaces the whole route table; takes effect with the next request.
  void set_routes(const Json& routes);
  // The requests served so far, as the script logs them.
  [[nodiscard]] std::vector<Json> requests() const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // The PEM file of the test CA; clients must trust it for HTTPS servers.
  static std::string ca_file();

 private:
  Scheme scheme_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A fresh, empty folder under the system's temporary directory.
std::filesystem::path make_temp_folder(const std::string& prefix);

}  // namespace studio::test
