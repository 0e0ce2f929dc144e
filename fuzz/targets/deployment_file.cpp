// The deployment file's text. What it reports about the file never quotes the
// secret it holds.
#include <cstdint>
#include <sstream>
#include <string_view>

#include "app/deployment_config_file.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace studio;
  DeploymentConfig config;
  std::ostringstream problems;
  read_deployment_settings(std::string_view(reinterpret_cast<const char*>(data), size), "file", config, problems);
  // Only a secret with an "@" is told apart from the messages' own words.
  if (config.oss_access_key_secret.find('@') != std::string::npos)
    FUZZ_CHECK(problems.str().find(config.oss_access_key_secret) == std::string::npos);
  return 0;
}
