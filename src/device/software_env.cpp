/*
 * Assembles the software-environment status: the checkout's git state, a uv found by running its
 * version query, the first acceptable Python interpreter, and what that interpreter reports
 * through the probe script. run_python_probe repeats the probe until ProbeFindings is finished.
 * apply_probe_reply then turns the merged reply into PythonEnvStatus, with readiness and a status
 * message. The to_json overloads write the results out field by field.
 */
#include "device/software_env.hpp"

#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "device/file_ownership.hpp"
#include "device/inspection_time_limits.hpp"
#include "device/path_text.hpp"
#include "device/probe_answer.hpp"
#include "device/python_probe_script.hpp"
#include "device/workspace_detection.hpp"

namespace studio {
namespace {

#ifdef _WIN32
constexpr const char* kBarePython = "python.exe";
#else
constexpr const char* kBarePython = "python";
#endif

// A missing key or a non-string value gives the fallback, so the probe's null torch reads as "".
std::string string_or(const Json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Only a real JSON true counts; a missing key, null or any non-boolean reads as false.
bool bool_or_false(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Only the first four characters are compared: "3.12.4" passes, "3.9.18" matches no prefix, and
// "3.1" is too short.
bool is_supported_version(const std::string& v) {
  if (v.size() < 4) return false;
  for (const char* prefix : {"3.10", "3.11", "3.12", "3.13"})
    if (v.compare(0, 4, prefix) == 0) return true;
  return false;
}

// A path without a separator would be looked up along PATH when started;
// the interpreter was found in the current directory, so start that one.
std::string runnable_path(const std::string& path) {
  // E.g. "bin/python" is kept as it stands, while a bare "python" becomes "." + kPathSeparator +
  // "python".
  if (path.find('/') != std::string::npos || path.find(kPathSeparator) != std::string::npos) return path;
  return std::string(".") + kPathSeparator + path;
}

}  // namespace

// Tries the candidates in list order on every platform; one that fails to start simply passes the
// turn to the next.
std::optional<UvFound> find_uv(bool* timed_out) {
  const std::string home = home_folder();
  const std::vector<std::string> candidates = {
      "uv",
      join_path(home, ".local/bin/uv"),
      join_path(home, ".cargo/bin/uv"),
      "/usr/local/bin/uv",
      "/opt/homebrew/bin/uv",
      join_path(home, ".cargo\\bin\\uv.exe"),
      join_path(home, "AppData\\Local\\uv\\uv.exe"),
  };
  for (const auto& candidate : candidates) {
    ChildRun run = run_child(candidate, {"--version"}, kVersionQueryTimeLimit);
    // Scanning goes on after a time-out, so *timed_out may be set even when a later candidate
    // answers.
    if (run.timed_out && timed_out != nullptr) *timed_out = true;
    // The version text is trimmed of surrounding Unicode white space, such as the trailing
    // newline.
    if (run.answered())
      return UvFound{path_text(candidate), std::string(trim_unicode_whitespace(decode_utf8_lossy(run.out)))};
  }
  return std::nullopt;
}

// Priority: configured path, the workspace's official venv, the workspace venv, the checkout venv,
// then the bare name.
std::optional<std::string> find_python(const std::optional<std::string>& configured, const std::string& workspace,
                                       const std::string& checkout) {
  std::vector<std::string> candidates;
  if (configured) candidates.push_back(*configured);
  candidates.push_back(join_path(workspace, kOfficialVenvPython));
  candidates.push_back(join_path(workspace, kVenvPython));
  candidates.push_back(join_path(checkout, kVenvPython));
  candidates.push_back(kBarePython);  // relative: the current directory only
  for (const auto& candidate : candidates)
    if (is_operators_interpreter(candidate)) return candidate;
  return std::nullopt;
}

std::optional<Json> run_python_probe(const std::string& interpreter, bool* timed_out) {
  // Each run that an imported package ends leaves its findings and is followed
  // by one starting past that package; every run gets further, so this ends.
  ProbeFindings findings;
  do {
    std::vector<std::string> args = {"-c", PYTHON_PROBE_SCRIPT};
    // A run from step 0 passes no argument, so the script writes the opening line; later runs name
    // their start step.
    if (findings.next_step > 0) args.push_back(std::to_string(findings.next_step));
    ChildRun run = run_child_with_answer_channel(runnable_path(interpreter), args, kPythonProbeTimeLimit);
    if (run.timed_out && timed_out != nullptr) *timed_out = true;
    // A time-out or a cut answer in any run drops the findings of the earlier runs as well.
    if (!run.started() || run.timed_out || run.answer_cut) return std::nullopt;
    // Fails when a first run's answer has no valid opening line.
    if (!read_probe_answer(run.answer, findings)) return std::nullopt;
  } while (!findings.finished());
  // The opening object with every finding merged in; read_opening already removed its "steps" key.
  return std::move(findings.reply);
}

void apply_probe_reply(const Json& reply, PythonEnvStatus& s) {
  const Json empty = Json::object();
  // A non-object reply reads as empty: empty versions, device "CPU", no packages.
  const Json& r = reply.is_object() ? reply : empty;
  s.python_version = string_or(r, "version", "");
  s.torch_version = string_or(r, "torch", "");
  s.compute_device = string_or(r, "device", "CPU");
  s.has_cuda = bool_or_false(r, "cuda");
  s.has_mps = bool_or_false(r, "mps");
  s.packages.clear();
  auto packages = r.find("packages");
  if (packages != r.end() && packages->is_array()) {
    for (const auto& element : *packages) {
      const Json& e = element.is_object() ? element : empty;
      PackageStatus p;
      p.name = string_or(e, "name", "");
      p.display_name = string_or(e, "display_name", "");
      p.installed = bool_or_false(e, "installed");
      auto version = e.find("version");
      // A null or non-string version leaves the optional empty, as for a package that is not
      // installed.
      if (version != e.end() && version->is_string()) p.version = version->get<std::string>();
      s.packages.push_back(std::move(p));
    }
  }
  // Derived from the version text, so the probe's null torch counts as not installed.
  s.torch_installed = !s.torch_version.empty();
  s.is_version_supported = is_supported_version(s.python_version);
  // An empty package list counts as all installed; the Python version check plays no part in
  // readiness.
  bool all_installed = true;
  std::string missing;
  for (const auto& p : s.packages) {
    if (p.installed) continue;
    all_installed = false;
    // Display names of the missing packages are joined with ", " for the message.
    if (!missing.empty()) missing += ", ";
    missing += p.display_name;
  }
  s.is_ready = s.torch_installed && all_installed;
  if (s.is_ready)
    s.status_message =
        "已就绪 (Python " + s.python_version + " · " + s.compute_device + " · PyTorch " + s.torch_version + ")";
  else if (s.torch_installed) s.status_message = "缺少核心依赖 [" + missing + "]，请点击下方「一键配置算法环境」";
  else s.status_message = "PyTorch 尚未安装，请点击下方「一键配置算法环境」";
}

SoftwareEnvStatus check_software_env(const std::optional<std::string>& workspace_dir,
                                     const std::optional<std::string>& lerobot_dir,
                                     const std::optional<std::string>& configured_python,
                                     const DeploymentConfig& config) {
  // Detection always runs, even when both folders are given, because it supplies the defaults.
  const WorkspaceInfo detected = detect_workspace(config);
  const std::string workspace = workspace_dir.value_or(detected.workspace_dir);
  const std::string checkout = lerobot_dir.value_or(detected.lerobot_dir);

  SoftwareEnvStatus status;
  // Git is checked against the chosen checkout folder, which may be "" when detection refused the
  // start folder.
  status.git = check_git_status(checkout, config.code_repository_url);

  PythonEnvStatus& py = status.python;
  bool uv_timed_out = false;
  if (auto uv = find_uv(&uv_timed_out)) {
    py.uv_installed = true;
    py.uv_version = uv->version;
    py.uv_path = uv->path;
  } else {
    // The time-out message quotes the same limit the query ran under.
    py.uv_version = uv_timed_out ? "uv 超过 " + seconds_text(kVersionQueryTimeLimit) + " 秒没有响应，已终止" : "未安装";
  }

  auto interpreter = find_python(configured_python, workspace, checkout);
  // No interpreter: python_installed stays false and the probe is never run.
  if (!interpreter) {
    py.compute_device = "无";
    py.status_message = "未找到 Python 运行环境，点击下方按钮一键初始化";
  } else {
    py.python_installed = true;
    // The path_text form is both stored and used to start the probe.
    py.python_path = path_text(*interpreter);
    bool probe_timed_out = false;
    if (auto reply = run_python_probe(py.python_path, &probe_timed_out)) {
      apply_probe_reply(*reply, py);
    } else {
      py.compute_device = "未知";
      py.status_message = probe_timed_out ? "Python 解释器超过 " + seconds_text(kPythonProbeTimeLimit) +
                                                " 秒没有响应，已终止，请点击「一键配置算法环境」重新生成"
                                          : "Python 解释器异常，请点击「一键配置算法环境」重新生成";
    }
  }

  // uv is not required; readiness needs git, the repository and a ready Python.
  status.is_all_ready = status.git.git_installed && status.git.repo_exists && py.is_ready;
  return status;
}

Json to_json(const PythonEnvStatus& s) {
  Json packages = Json::array();
  for (const auto& p : s.packages) {
    Json j = Json::object();
    j["name"] = p.name;
    j["display_name"] = p.display_name;
    j["installed"] = p.installed;
    // An absent version is written as JSON null.
    j["version"] = p.version ? Json(*p.version) : Json(nullptr);
    packages.push_back(std::move(j));
  }
  Json j = Json::object();
  j["uv_installed"] = s.uv_installed;
  j["uv_version"] = s.uv_version;
  j["uv_path"] = s.uv_path;
  j["python_installed"] = s.python_installed;
  j["python_path"] = s.python_path;
  j["python_version"] = s.python_version;
  j["is_version_supported"] = s.is_version_supported;
  j["torch_installed"] = s.torch_installed;
  j["torch_version"] = s.torch_version;
  j["compute_device"] = s.compute_device;
  j["has_cuda"] = s.has_cuda;
  j["has_mps"] = s.has_mps;
  j["packages"] = std::move(packages);
  j["is_ready"] = s.is_ready;
  j["status_message"] = s.status_message;
  return j;
}

Json to_json(const SoftwareEnvStatus& s) {
  Json j = Json::object();
  j["git"] = to_json(s.git);
  j["python"] = to_json(s.python);
  j["is_all_ready"] = s.is_all_ready;
  return j;
}

}  // namespace studio
