#pragma once
#include <optional>
#include <string>

namespace studio {

// The deployment's settings, read once at start-up from a file (never compiled
// in). Empty means "not configured": the feature that needs it reports a clear
// error. The access key secret is only ever used as a signing key.
struct DeploymentConfig {
  std::string oss_bucket;
  std::string oss_endpoint;
  std::string oss_access_key_id;
  std::string oss_access_key_secret;
  std::string manifest_url;
  std::string code_repository_url;
  std::string fallback_workspace_dir;
  std::string installer_verification_key;  // PEM public key
};

// Reads the file named by `explicit_path`, else CORVANTHE_STUDIO_CONFIG, else
// "corvanthe-studio.json" beside the program; environment overrides follow.
// A missing or unreadable file leaves every setting empty (a line on stderr).
DeploymentConfig load_deployment_config(const std::optional<std::string>& explicit_path);

}  // namespace studio
