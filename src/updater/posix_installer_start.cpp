#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "common/detached_process.hpp"
#include "updater/installer_signature.hpp"
#include "updater/installer_start.hpp"

namespace studio {
namespace {

constexpr auto kTextFileBusyWait = std::chrono::seconds(2);

// An installer is started as an executable file: its owner may run it.
std::optional<std::string> start_installer(const std::string& path, const std::vector<std::string>& args) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) == 0 &&
      chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
    return std::string(std::strerror(errno));
  return start_detached(path, args);
}

bool exists(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> open_installer(const std::string& path, const std::string& verification_key) {
  if (!exists(path)) return "安装包文件不存在: " + path;
  if (auto refused = check_installer_signature(path, verification_key)) return "安装包校验未通过，已拒绝启动: " + *refused;
  if (auto failed = start_installer(path, {})) return "启动 Windows 安装程序失败: " + *failed;
  return std::nullopt;
}

void launch_installer_and_exit(const std::string& path, const std::string& verification_key) {
  if (!exists(path) || check_installer_signature(path, verification_key)) return;
  // The download thread may still hold the file open for writing for a moment
  // after its finished event; the system refuses to run it until then.
  const auto deadline = std::chrono::steady_clock::now() + kTextFileBusyWait;
  while (start_installer(path, {"/SILENT"}) == std::string(std::strerror(ETXTBSY)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::_Exit(0);
}

}  // namespace studio
