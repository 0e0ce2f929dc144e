/*
 * Answers the path checks with stat, which follows links, so a broken link fails and reads as
 * absent; an empty path is refused before any call.
 */
#include <sys/stat.h>

#include <optional>

#include "device/path_text.hpp"

namespace studio {

namespace {
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}
}  // namespace

bool is_existing_file(const std::string& path) {
  auto st = stat_of(path);
  return st && S_ISREG(st->st_mode);
}

bool is_folder(const std::string& path) {
  auto st = stat_of(path);
  return st && S_ISDIR(st->st_mode);
}

bool has_attributes(const std::string& path) { return stat_of(path).has_value(); }

}  // namespace studio
