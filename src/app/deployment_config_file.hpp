#pragma once
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace studio
