#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "updater/download_folder.hpp"
#include "updater/installer_name.hpp"

namespace studio {
namespace {

// A real folder (no link) of this user's that no one else may enter or change.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path installer_download_folder() {
  const std::filesystem::path temp = installer_temp_folder();
  const std::filesystem::path own = temp / ("corvanthe-studio-updates-" + std::to_string(geteuid()));
  if (mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) {
    if (is_private_folder(own)) return own;
  }
  // The name is taken: one fresh folder, kept for the rest of the run.
  static std::mutex mutex;
  static std::filesystem::path fallback;
  std::lock_guard lock(mutex);
  if (!fallback.empty() && is_private_folder(fallback)) return fallback;
  std::string fresh = (temp / "corvanthe-studio-updates-XXXXXX").string();
  if (mkdtemp(fresh.data()) != nullptr) return fallback = fresh;
  // No folder of ours can be had: a path in none, so that creating the file
  // fails with the system's reason rather than landing in someone else's.
  return temp / "corvanthe-studio-updates-XXXXXX";
}

}  // namespace studio
