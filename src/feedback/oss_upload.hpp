#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/deployment_config.hpp"

namespace studio {

// Stores one object in the deployment's bucket with a single signed HTTPS PUT.
// Returns the error text, or nothing when the service answered 200 or 204. A
// missing bucket, endpoint or key pair is an error naming the missing setting.
[[nodiscard]] std::optional<std::string> oss_put_object(const DeploymentConfig& config, std::string_view key,
                                                        std::string_view body, std::string_view content_type);

}  // namespace studio
