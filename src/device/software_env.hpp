#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.hpp"
#include "common/deployment_config.hpp"
#include "device/git_status.hpp"

namespace studio {

struct PackageStatus {
  std::string name;
  std::string display_name;
  bool installed = false;
  std::optional<std::string> version;  // null when not installed
};

struct PythonEnvStatus {
  bool uv_installed = false;
  std::string uv_version;
  std::string uv_path;
  bool python_installed = false;
  std::string python_path;
  std::string python_version;
  bool is_version_supported = false;
  bool torch_installed = false;
  std::string torch_version;
  std::string compute_device;
  bool has_cuda = false;
  bool has_mps = false;
  std::vector<PackageStatus> packages;
  bool is_ready = false;
  std::string status_message;
};

struct SoftwareEnvStatus {
  GitStatus git;
  PythonEnvStatus python;
  bool is_all_ready = false;
};

Json to_json(const PythonEnvStatus& status);
Json to_json(const SoftwareEnvStatus& status);

struct UvFound {
  std::string path;
  std::string version;
};
// The first uv candidate that answers "--version" with exit code 0. A
// candidate that runs out of time sets `*timed_out` (when given).
std::optional<UvFound> find_uv(bool* timed_out = nullptr);

// The first interpreter candidate that is an existing file belonging to the
// operator or root (see is_operators_interpreter).
std::optional<std::string> find_python(const std::optional<std::string>& configured, const std::string& workspace,
                                       const std::string& checkout);

// Runs the probe script, again past any package that ended it, and gives its
// reply; nothing when the interpreter did not start, did not get as far as
// the probe, answered more than is kept, or ran out of time (then
// `*timed_out` is set, when given). What the packages print and how the
// interpreter exits play no part.
std::optional<Json> run_python_probe(const std::string& interpreter, bool* timed_out = nullptr);

// Fills the Python part from a probe's reply (python_installed/python_path
// and uv fields are left as they are).
void apply_probe_reply(const Json& reply, PythonEnvStatus& status);

// The whole check: git, checkout, uv, interpreter and probe. Never fails.
SoftwareEnvStatus check_software_env(const std::optional<std::string>& workspace_dir,
                                     const std::optional<std::string>& lerobot_dir,
                                     const std::optional<std::string>& configured_python,
                                     const DeploymentConfig& config);

}  // namespace studio
