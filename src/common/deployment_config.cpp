/*
 * Writes a deployment's settings as one line of space-separated name=value pairs for diagnostics,
 * showing an empty setting as "(not set)"; the access key secret and installer key show only
 * whether they are set.
 */
#include "common/deployment_config.hpp"

#include <ostream>

namespace studio {

std::ostream& operator<<(std::ostream& out, const DeploymentConfig& config) {
  auto shown = [](const std::string& v) { return v.empty() ? std::string("(not set)") : v; };
  // The secret skips `shown`, so its text never reaches the stream, only "(set, hidden)".
  return out << "oss_bucket=" << shown(config.oss_bucket) << " oss_endpoint=" << shown(config.oss_endpoint)
             << " oss_access_key_id=" << shown(config.oss_access_key_id)
             << " oss_access_key_secret=" << (config.oss_access_key_secret.empty() ? "(not set)" : "(set, hidden)")
             << " manifest_url=" << shown(config.manifest_url)
             << " code_repository_url=" << shown(config.code_repository_url)
             << " fallback_workspace_dir=" << shown(config.fallback_workspace_dir)
             << " installer_verification_key=" << (config.installer_verification_key.empty() ? "(not set)" : "(set)");
}

}  // namespace studio
