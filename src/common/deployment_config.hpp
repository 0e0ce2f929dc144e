#pragma once
#include <iosfwd>
#include <string>

namespace studio {

// The deployment's settings, read once at start-up (never compiled in). Empty
// means "not configured": the feature that needs a setting reports a clear
// error. The access key secret is only ever used as a signing key: it is never
// sent, shown, logged or written anywhere.
struct DeploymentConfig {
  std::string oss_bucket;
  std::string oss_endpoint;  // host name, e.g. "oss-cn-hangzhou.aliyuncs.com"
  std::string oss_access_key_id;
  std::string oss_access_key_secret;
  // Defaults to the object "/studio/releases/latest.json" of the bucket.
  std::string manifest_url;
  std::string code_repository_url;
  std::string fallback_workspace_dir;
  std::string installer_verification_key;  // PEM public key
};

// For diagnostics: every setting, with the secret masked.
std::ostream& operator<<(std::ostream& out, const DeploymentConfig& config);

}  // namespace studio
