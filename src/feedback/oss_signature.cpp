/*
 * Builds object addresses and version 1 header signatures for the storage service. The string to
 * sign joins the verb, an empty MD5 line, the content type, the Date value and "/bucket/key". Its
 * HMAC-SHA1 digest is Base64-encoded into the Authorization value.
 */
#include "feedback/oss_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/base64.hpp"

namespace studio {

std::string object_public_url(const DeploymentConfig& config, std::string_view key) {
  return "https://" + config.oss_bucket + "." + config.oss_endpoint + "/" + std::string(key);
}

std::string oss_signature(std::string_view secret, std::string_view string_to_sign) {
  // The buffer fits any digest; SHA-1 fills 20 bytes, which encode to 28 Base64 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(string_to_sign.data()), string_to_sign.size(), digest, &length);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

OssSignedHeaders sign_oss_request(const DeploymentConfig& config, std::string_view key, std::string_view content_type,
                                  ReportTime now) {
  OssSignedHeaders out;
  out.date = http_date(now);
  const std::string string_to_sign =
      "PUT\n\n" + std::string(content_type) + "\n" + out.date + "\n/" + config.oss_bucket + "/" + std::string(key);
  out.authorization =
      "OSS " + config.oss_access_key_id + ":" + oss_signature(config.oss_access_key_secret, string_to_sign);
  return out;
}

}  // namespace studio
