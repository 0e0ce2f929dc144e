#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/detached_process.hpp"
#include "updater/installer_signature.hpp"
#include "updater/installer_start.hpp"
#include "updater/updater_state.hpp"

namespace studio {
namespace {

constexpr auto kTextFileBusyWait = std::chrono::seconds(2);

// Starts the verified copy. A child forked by another thread can hold the
// copy's writing descriptor for a moment (until its exec closes it), and the
// system refuses to run a file open for writing: such a start is repeated.
std::optional<std::string> start_copy(InstallerCopy& copy, const std::vector<std::string>& args) {
  const auto deadline = std::chrono::steady_clock::now() + kTextFileBusyWait;
  for (;;) {
    auto failed = start_detached(copy.file().string(), args);
    if (!failed) {
      copy.keep();
      return std::nullopt;
    }
    if (*failed != std::strerror(ETXTBSY) || std::chrono::steady_clock::now() >= deadline) return failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool exists(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0;
}

std::string refusal(const std::string& why) { return "安装包校验未通过，已拒绝启动: " + why; }

std::string start_failed(const std::string& why) { return "启动安装程序失败: " + why; }

}  // namespace

std::optional<std::string> open_installer(const std::string& path, const std::string& verification_key) {
  if (!exists(path)) return "安装包文件不存在: " + path;
  auto checked = check_installer_signature(path, verification_key);
  if (auto* refused = std::get_if<std::string>(&checked)) return refusal(*refused);
  // The system runs no file that is open for writing; a download of this
  // process still writing the file (it starts the installer before it closes
  // it) meets the same refusal, though what would run is the copy.
  if (UpdaterState::instance().being_written(path)) return start_failed(std::strerror(ETXTBSY));
  if (auto failed = start_copy(std::get<InstallerCopy>(checked), {})) return start_failed(*failed);
  return std::nullopt;
}

std::optional<std::string> launch_installer_and_exit(const std::string& path, const std::string& verification_key) {
  if (!exists(path)) return std::nullopt;
  auto checked = check_installer_signature(path, verification_key);
  if (auto* refused = std::get_if<std::string>(&checked)) return refusal(*refused);
  // The spawn returns only once the installer's exec went through (or failed,
  // e.g. on a temporary folder mounted noexec): ending before that would leave
  // neither the old program nor a new one running.
  if (auto failed = start_copy(std::get<InstallerCopy>(checked), {"/SILENT"})) return start_failed(*failed);
  std::_Exit(0);
}

}  // namespace studio
