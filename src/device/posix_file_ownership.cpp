#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "device/file_ownership.hpp"
#include "device/private_group.hpp"

namespace studio {
namespace {

bool owned_by_operator_or_root(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// The entry itself (a link as the link) and, links followed, what it names.
bool entry_and_target_owned(const std::string& path) {
  struct stat own {
  }, target{};
  return ::lstat(path.c_str(), &own) == 0 && ::stat(path.c_str(), &target) == 0 && owned_by_operator_or_root(own) &&
         owned_by_operator_or_root(target);
}

// Every folder from the root down to `folder` (itself included), each entry
// as itself: a link along the way counts as its owner's.
bool folders_along_owned(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return false;
  std::filesystem::path along;
  for (const auto& part : absolute) {
    along /= part;
    struct stat st {};
    if (::lstat(along.c_str(), &st) != 0 || !owned_by_operator_or_root(st)) return false;
  }
  return true;
}

// Group write lets no one else in when the group holds the owner alone, as the
// group of one's own that Debian gives each user (with a umask of 002) does.
bool others_may_write(const struct stat& folder) {
  if ((folder.st_mode & S_IWOTH) != 0) return true;
  return (folder.st_mode & S_IWGRP) != 0 && !group_holds_owner_alone(folder.st_gid, folder.st_uid);
}

}  // namespace

bool is_operators_workspace(const std::string& candidate, const std::string& checkout) {
  struct stat folder {};
  if (::stat(candidate.c_str(), &folder) != 0) return false;
  if (!owned_by_operator_or_root(folder) && others_may_write(folder)) return false;
  return entry_and_target_owned(checkout);
}

bool is_operators_start_folder(const std::string& folder, const std::string& checkout) {
  if (folder.empty() || !folders_along_owned(folder)) return false;
  struct stat entry {};
  if (::lstat(checkout.c_str(), &entry) == 0) return is_operators_workspace(folder, checkout);
  if (errno != ENOENT) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && !others_may_write(st);
}

bool is_operators_interpreter(const std::string& path) {
  struct stat target {};
  if (path.empty() || ::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !folders_along_owned(absolute.parent_path())) return false;
  return entry_and_target_owned(path);
}

}  // namespace studio
