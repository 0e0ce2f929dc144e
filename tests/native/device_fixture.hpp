#pragma once
// Temp folders, files and small shell helpers for the inspection tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/json.hpp"
#include "support/bridge_client.hpp"

namespace studio::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "studio-device-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }
  [[nodiscard]] std::string operator/(const std::string& part) const { return (path_ / part).string(); }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline void make_dirs(const fs::path& path) { fs::create_directories(path); }

inline void make_executable(const fs::path& path, const std::string& script) {
  write_file(path, script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command for fixture set-up; fails the test when it fails.
inline void sh(const std::string& command) {
  const std::string full = "(" + command + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

inline std::string fixture_path(const std::string& name) {
  return std::string(STUDIO_FIXTURES_DIR) + "/device/" + name;
}

// A deployment configuration for studio-bridge.
inline std::string write_config(const TempDir& dir, const std::string& fallback_workspace = "/nonexistent/fallback") {
  Json config = {{"code_repository_url", "https://example.invalid/corvanthe/lerobot_corvanthe.git"},
                 {"fallback_workspace_dir", fallback_workspace}};
  const std::string path = dir / "studio-config.json";
  write_file(path, config.dump());
  return path;
}

inline const std::string kRepositoryUrl = "https://example.invalid/corvanthe/lerobot_corvanthe.git";

// Object keys in order, for checking a reply's declared field order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace studio::test
