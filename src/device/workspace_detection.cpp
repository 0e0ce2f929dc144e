/*
 * Works out the operator's workspace and gathers what the page shows about it: the checkout and
 * venv interpreter inside it, serial ports, checkpoints under outputs, and calibration files and
 * datasets under the dataset root. find_workspace walks workspace_candidates for a folder whose
 * checkout passes the ownership check. Failing that, it falls back to the start folder, or else to
 * the configured fallback. detect_workspace derives every path from that one choice.
 */
#include "device/workspace_detection.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "device/calibration_check.hpp"
#include "device/checkpoint_scan.hpp"
#include "device/file_ownership.hpp"
#include "device/path_text.hpp"
#include "device/serial_ports.hpp"

namespace studio {
namespace {

// The current directory and its ancestors, nearest first; then the two
// folders under HOME where the workspace is usually put.
std::vector<std::string> workspace_candidates() {
  std::vector<std::string> candidates;
  if (auto cwd = current_directory()) {
    std::filesystem::path p(*cwd);
    for (;;) {
      candidates.push_back(p.string());
      // has_relative_path is false only at the root, so /home/a/w yields /home/a/w, /home/a, /home
      // and /.
      if (!p.has_relative_path()) break;  // reached the root
      p = p.parent_path();
    }
  }
  // Without HOME these two candidates are skipped.
  if (auto home = unicode_env("HOME")) {
    candidates.push_back(join_path(*home, "work/corvanthe"));
    candidates.push_back(join_path(*home, "corvanthe"));
  }
  return candidates;
}

struct WorkspaceChoice {
  std::optional<std::string> folder;  // none when the start folder was refused
  std::string refused_start_folder;
};

WorkspaceChoice find_workspace(const DeploymentConfig& config) {
  for (const auto& candidate : workspace_candidates()) {
    const std::string checkout = join_path(candidate, kCheckoutFolderName);
    // The first candidate that has a checkout folder passing the ownership check wins, nearest
    // first.
    if (is_folder(checkout) && is_operators_workspace(candidate, checkout)) return {candidate, {}};
  }
  // The start folder stands in only where another user could not have put,
  // nor later put, the checkout whose scripts the page will run.
  if (auto cwd = current_directory()) {
    if (is_operators_start_folder(*cwd, join_path(*cwd, kCheckoutFolderName))) return {*cwd, {}};
    // Refused: no folder is returned, and the refused path is kept to be reported.
    return {std::nullopt, *cwd};
  }
  // Reached only when the current directory cannot be read.
  return {config.fallback_workspace_dir, {}};
}

std::string find_venv_python(const std::string& workspace, const std::string& checkout) {
  for (const auto& path :
       {join_path(workspace, kOfficialVenvPython), join_path(workspace, kVenvPython), join_path(checkout, kVenvPython)})
    if (is_operators_interpreter(path)) return path;
  // The bare name is returned when no venv interpreter qualifies.
  return "python";
}

}  // namespace

std::string dataset_root() {
  // HF_LEROBOT_HOME, when set, is taken as it stands.
  if (auto given = unicode_env("HF_LEROBOT_HOME")) return *given;
  return join_path(home_folder(), ".cache/huggingface/lerobot");
}

WorkspaceInfo detect_workspace(const DeploymentConfig& config) {
  WorkspaceInfo info;
  const WorkspaceChoice choice = find_workspace(config);
  // No workspace: no path into the refused folder, not even its outputs.
  const std::string workspace = choice.folder.value_or("");
  // A refused start folder leaves the workspace and checkout empty and the interpreter bare.
  const std::string checkout = choice.folder ? join_path(workspace, kCheckoutFolderName) : "";
  const std::string python = choice.folder ? find_venv_python(workspace, checkout) : "python";

  info.detected_ports = scan_serial_ports();

  const std::string outputs = join_path(workspace, "outputs");
  // The folder check stops a join onto "" from being scanned.
  if (choice.folder && is_folder(outputs)) collect_checkpoints(outputs, 0, info.checkpoints);
  // Sorted descending by std::greater.
  std::sort(info.checkpoints.begin(), info.checkpoints.end(), std::greater<>());

  const std::string root = dataset_root();
  info.calibration_exists = calibration_files_exist(root);
  // Calibration and datasets come from the dataset root, so they are gathered whatever the
  // workspace choice.
  collect_datasets(root, root, 0, info.datasets);

  info.workspace_dir = path_text(workspace);
  info.lerobot_dir = path_text(checkout);
  info.python_path = path_text(python);
  info.refused_workspace_dir = path_text(choice.refused_start_folder);
  return info;
}

Json to_json(const WorkspaceInfo& info) {
  Json datasets = Json::array();
  for (const auto& d : info.datasets) datasets.push_back(to_json(d));
  Json j = Json::object();
  j["workspace_dir"] = info.workspace_dir;
  j["lerobot_dir"] = info.lerobot_dir;
  j["python_path"] = info.python_path;
  j["detected_ports"] = info.detected_ports;
  j["checkpoints"] = info.checkpoints;
  j["calibration_exists"] = info.calibration_exists;
  j["datasets"] = std::move(datasets);
  j["refused_workspace_dir"] = info.refused_workspace_dir;
  return j;
}

}  // namespace studio
