/*
 * Reads the deployment settings from a JSON file into DeploymentConfig, trying the sources in the
 * order the header gives. It then cleans the endpoint, and if no manifest address is set it
 * derives one from the bucket and the endpoint. The text reader maps each known key to its member
 * through a table of member pointers. Problems go to a stream and never quote values or unknown
 * keys. Failures never stop loading; they only leave fields empty.
 */
#include "app/deployment_config_file.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "bridge/json.hpp"
#include "common/json_text.hpp"
#include "common/self_path.hpp"

namespace studio {
namespace {

constexpr const char* kManifestObject = "/studio/releases/latest.json";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Returns the member for a known key, else nullptr. The match is exact and case-sensitive, so
// "OSS_BUCKET" counts as unknown.
std::string* field(DeploymentConfig& config, std::string_view key) {
  const std::pair<const char*, std::string DeploymentConfig::*> fields[] = {
      {"oss_bucket", &DeploymentConfig::oss_bucket},
      {"oss_endpoint", &DeploymentConfig::oss_endpoint},
      {"oss_access_key_id", &DeploymentConfig::oss_access_key_id},
      {"oss_access_key_secret", &DeploymentConfig::oss_access_key_secret},
      {"manifest_url", &DeploymentConfig::manifest_url},
      {"code_repository_url", &DeploymentConfig::code_repository_url},
      {"fallback_workspace_dir", &DeploymentConfig::fallback_workspace_dir},
      {"installer_verification_key", &DeploymentConfig::installer_verification_key},
  };
  for (const auto& [name, member] : fields)
    if (key == name) return &(config.*member);
  return nullptr;
}

}  // namespace

void read_deployment_settings(std::string_view text, const std::string& label, DeploymentConfig& config,
                              std::ostream& problems) {
  auto read = read_json_text(text);
  if (auto* error = std::get_if<JsonTextError>(&read)) {
    // A syntax error is reported with its byte offset; any other reader error is reported by its
    // own text.
    if (error->what == "syntax error")
      problems << label << " is not valid JSON (error at byte " << error->byte << "); every setting is empty\n";
    else problems << label << " cannot be read (" << error->what << "); every setting is empty\n";
    return;
  }
  const Json& json = std::get<Json>(read);
  if (!json.is_object()) {
    problems << label << " must hold a JSON object; every setting is empty\n";
    return;
  }
  std::size_t unknown = 0;
  for (const auto& [key, value] : json.items()) {
    std::string* into = field(config, key);
    if (into == nullptr) {
      ++unknown;  // counted, not named: a secret pasted as a key must not be printed
    } else if (!value.is_string()) {
      problems << label << ": \"" << key << "\" must be a string; it is left empty\n";
    } else if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
      // Addresses and paths end at a NUL on their way to the system.
      problems << label << ": \"" << key << "\" holds a NUL character; it is left empty\n";
    } else {
      *into = value.get<std::string>();
    }
  }
  // One unknown key gives "1 unknown setting is ignored"; three give "3 unknown settings are
  // ignored".
  if (unknown > 0)
    problems << label << ": " << unknown << (unknown == 1 ? " unknown setting is" : " unknown settings are")
             << " ignored\n";
}

namespace {

// Reads the file's settings into `config`. Messages never quote the file's
// content, which holds the secret.
void read_file(const std::filesystem::path& path, bool named, DeploymentConfig& config) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // Only a file that was asked for by name is missed; beside the program it is optional.
    if (named) std::cerr << "deployment configuration " << path << " does not exist; every setting is empty\n";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // exists alone accepts a folder; the regular-file check turns a directory path into a read error
  // instead.
  if (!std::filesystem::is_regular_file(path, ec) || !in) {
    std::cerr << "deployment configuration " << path << " cannot be read; every setting is empty\n";
    return;
  }
  // Reads the whole file in binary, so no line endings are translated before the JSON reader sees
  // the text.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ostringstream label;
  label << "deployment configuration " << path;
  read_deployment_settings(text, label.str(), config, std::cerr);
}

// The endpoint is a host name; a written-out https:// and trailing slashes are dropped.
std::string endpoint_host(std::string endpoint) {
  if (endpoint.rfind("https://", 0) == 0) endpoint.erase(0, std::strlen("https://"));
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

}  // namespace

DeploymentConfig load_deployment_config(const std::optional<std::string>& explicit_path) {
  // The default folder is the one holding the running program.
  return load_deployment_config(explicit_path, self_executable_path().parent_path());
}

DeploymentConfig load_deployment_config(const std::optional<std::string>& explicit_path,
                                        const std::filesystem::path& program_dir) {
  DeploymentConfig config;
  if (explicit_path) {
    read_file(*explicit_path, true, config);
  } else if (auto from_env = env("CORVANTHE_STUDIO_CONFIG")) {
    read_file(*from_env, true, config);
  } else {
    read_file(program_dir / kDeploymentConfigFileName, false, config);
  }

  // The key pair may come from the environment instead of a file on disk.
  if (auto v = env("CORVANTHE_OSS_ACCESS_KEY_ID")) config.oss_access_key_id = *v;
  // These run after the file is read, so a variable beats the file's value; an empty variable is
  // ignored.
  if (auto v = env("CORVANTHE_OSS_ACCESS_KEY_SECRET")) config.oss_access_key_secret = *v;

  config.oss_endpoint = endpoint_host(config.oss_endpoint);
  // An endpoint still holding "://" used another scheme, such as http, and is cleared rather than
  // used.
  if (config.oss_endpoint.find("://") != std::string::npos) {
    std::cerr << "deployment configuration: \"oss_endpoint\" must be an https host name; it is left empty\n";
    config.oss_endpoint.clear();
  }
  if (config.manifest_url.empty() && !config.oss_bucket.empty() && !config.oss_endpoint.empty())
    config.manifest_url = "https://" + config.oss_bucket + "." + config.oss_endpoint + kManifestObject;
  return config;
}

}  // namespace studio
