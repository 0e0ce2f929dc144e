/*
 * Uploads one object to the deployment's bucket. It first checks that the four storage settings
 * are set, then signs the PUT with the current time and sends it through the HTTP client.
 * Transport errors and unexpected statuses become message text; 200 or 204 gives nothing.
 */
#include "feedback/oss_upload.hpp"

#include <chrono>
#include <vector>

#include "common/http_client.hpp"
#include "feedback/oss_signature.hpp"

namespace studio {
namespace {

std::string upload_failed(std::string_view key, const std::string& why) {
  return "请求 OSS 上传失败 (" + std::string(key) + "): " + why;
}

// The names of the settings an upload needs but the deployment left empty.
// Only names: a value, above all the secret, never goes into a message.
std::string missing_settings(const DeploymentConfig& config) {
  // This fixed order sets the message order. For example, an empty endpoint and secret give
  // "oss_endpoint, oss_access_key_secret".
  const std::pair<const char*, const std::string*> needed[] = {
      {"oss_bucket", &config.oss_bucket},
      {"oss_endpoint", &config.oss_endpoint},
      {"oss_access_key_id", &config.oss_access_key_id},
      {"oss_access_key_secret", &config.oss_access_key_secret},
  };
  std::string names;
  for (const auto& [name, value] : needed) {
    if (!value->empty()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace

std::optional<std::string> oss_put_object(const DeploymentConfig& config, std::string_view key, std::string_view body,
                                          std::string_view content_type) {
  if (const auto missing = missing_settings(config); !missing.empty())
    return upload_failed(key, "部署配置未设置 " + missing);

  // The signing time is read here at send time, not taken from the report's clock, so the Date
  // header reflects when the request leaves.
  const auto signed_headers = sign_oss_request(config, key, content_type, std::chrono::system_clock::now());
  const HttpHeaders headers = {
      {"Date", signed_headers.date},
      {"Content-Type", std::string(content_type)},
      {"Authorization", signed_headers.authorization},
  };
  auto result = http_put(object_public_url(config, key), headers, body);
  if (const auto* error = std::get_if<HttpError>(&result)) return upload_failed(key, error->message);
  const long status = std::get<HttpResponse>(result).status;
  // Every other status is an error, other 2xx codes included, and that message carries only the
  // status number.
  if (status == 200 || status == 204) return std::nullopt;
  return "OSS 返回非 200 响应: " + std::to_string(status);
}

}  // namespace studio
