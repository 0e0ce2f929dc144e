#pragma once
#include <string>
#include <vector>

#include "bridge/json.hpp"
#include "common/deployment_config.hpp"
#include "device/dataset_scan.hpp"

namespace studio {

// The result of one workspace detection.
struct WorkspaceInfo {
  std::string workspace_dir;
  std::string lerobot_dir;
  std::string python_path;
  std::vector<std::string> detected_ports;
  std::vector<std::string> checkpoints;  // descending by bytes
  bool calibration_exists = false;
  std::vector<DatasetInfo> datasets;  // in scan order
  // The start folder, when no candidate held the operator's checkout and the
  // start folder could not stand in (another user could put a checkout
  // there). There is then no workspace: `workspace_dir` and `lerobot_dir` are
  // empty and `python_path` is the bare program name.
  std::string refused_workspace_dir;
};

Json to_json(const WorkspaceInfo& info);

// The relative parts the detection appends to folders.
inline constexpr const char* kCheckoutFolderName = "lerobot_corvanthe";
#ifdef _WIN32
inline constexpr const char* kOfficialVenvPython = ".venv-official\\Scripts\\python.exe";
inline constexpr const char* kVenvPython = ".venv\\Scripts\\python.exe";
#else
inline constexpr const char* kOfficialVenvPython = ".venv-official/bin/python";
inline constexpr const char* kVenvPython = ".venv/bin/python";
#endif

// The dataset root: HF_LEROBOT_HOME as given, else the home folder's LeRobot cache.
std::string dataset_root();

// Finds the workspace, its checkout, interpreter, serial ports, checkpoints,
// datasets and calibration files from the file system and the environment.
// Writes nothing, keeps nothing, never fails; blocks for the whole detection.
WorkspaceInfo detect_workspace(const DeploymentConfig& config);

}  // namespace studio
