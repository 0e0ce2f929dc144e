/*
 * Loads the deployment settings from a JSON file. The file is chosen by explicit path first, then
 * by environment variable, then by its fixed name beside the program. Two environment variables
 * then override the key pair. Any failure leaves the fields empty rather than stopping start-up.
 */
#include "app/deployment_config.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/json.hpp"
#include "common/self_path.hpp"

namespace studio {
namespace {

constexpr const char* kConfigFileName = "corvanthe-studio.json";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so a variable set to nothing falls through to the next
  // source.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

void take(const Json& json, const char* key, std::string& into) {
  auto it = json.find(key);
  // A key that is absent or not a string leaves the field as it was, which is empty.
  if (it != json.end() && it->is_string()) into = it->get<std::string>();
}

}  // namespace

DeploymentConfig load_deployment_config(const std::optional<std::string>& explicit_path) {
  DeploymentConfig config;
  std::filesystem::path path;
  if (explicit_path) {
    path = *explicit_path;
  } else if (auto from_env = env("CORVANTHE_STUDIO_CONFIG")) {
    path = *from_env;
  } else {
    path = self_executable_path().parent_path() / kConfigFileName;
  }

  std::ifstream in(path);
  if (!in) {
    // A missing default file stays silent; only a path someone chose is reported.
    if (explicit_path || env("CORVANTHE_STUDIO_CONFIG"))
      std::cerr << "deployment configuration " << path << " cannot be read; every setting is empty\n";
  } else {
    // Parsing without exceptions yields a discarded value on bad text, and that value fails the
    // object check below.
    Json json = Json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
      std::cerr << "deployment configuration " << path << " is not a JSON object; every setting is empty\n";
    } else {
      take(json, "oss_bucket", config.oss_bucket);
      take(json, "oss_endpoint", config.oss_endpoint);
      take(json, "oss_access_key_id", config.oss_access_key_id);
      take(json, "oss_access_key_secret", config.oss_access_key_secret);
      take(json, "manifest_url", config.manifest_url);
      take(json, "code_repository_url", config.code_repository_url);
      take(json, "fallback_workspace_dir", config.fallback_workspace_dir);
      take(json, "installer_verification_key", config.installer_verification_key);
    }
  }

  // Secrets may come from the environment instead of a file on disk.
  if (auto v = env("CORVANTHE_OSS_ACCESS_KEY_ID")) config.oss_access_key_id = *v;
  if (auto v = env("CORVANTHE_OSS_ACCESS_KEY_SECRET")) config.oss_access_key_secret = *v;
  return config;
}

}  // namespace studio
