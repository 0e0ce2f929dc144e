#pragma once
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/deployment_config.hpp"

namespace studio {

inline constexpr const char* kDeploymentConfigFileName = "corvanthe-studio.json";

// Reads the file named by `explicit_path`, else by CORVANTHE_STUDIO_CONFIG,
// else "corvanthe-studio.json" in `program_dir` (default: the program's own
// folder). CORVANTHE_OSS_ACCESS_KEY_ID and CORVANTHE_OSS_ACCESS_KEY_SECRET then
// override the key pair. Never fails: a named file that cannot be read or a
// malformed file leaves the settings empty with a line on stderr.
DeploymentConfig load_deployment_config(const std::optional<std::string>& explicit_path);
DeploymentConfig load_deployment_config(const std::optional<std::string>& explicit_path,
                                        const std::filesystem::path& program_dir);

// Takes the settings of a deployment file's text into `config`. What is wrong
// with the text goes to `problems`, each line starting with `label`; no line
// quotes the file's content (it holds the secret), and unknown keys are only
// counted, since a secret pasted in the wrong place would be one.
void read_deployment_settings(std::string_view text, const std::string& label, DeploymentConfig& config,
                              std::ostream& problems);

}  // namespace studio
