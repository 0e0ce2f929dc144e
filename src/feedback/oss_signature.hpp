#pragma once
#include <string>
#include <string_view>

#include "common/deployment_config.hpp"
#include "feedback/report_clock.hpp"

namespace studio {

// "https://<bucket>.<endpoint>/<key>": an object's public address (virtual-host form).
std::string object_public_url(const DeploymentConfig& config, std::string_view key);

// The storage service's version 1 header signature: HMAC-SHA1 keyed with the
// secret over the string to sign, in standard Base64.
std::string oss_signature(std::string_view secret, std::string_view string_to_sign);

struct OssSignedHeaders {
  std::string date;           // the "Date" value
  std::string authorization;  // "OSS <key id>:<signature>"
};

// Signs one PUT of `key` with `content_type` at `now`.
OssSignedHeaders sign_oss_request(const DeploymentConfig& config, std::string_view key, std::string_view content_type,
                                  ReportTime now);

}  // namespace studio
