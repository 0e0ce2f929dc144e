#include <system_error>

#include "common/self_path.hpp"

namespace studio {

std::filesystem::path self_executable_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // A program file replaced while running (an update) reads as "<path> (deleted)";
  // the program's file is then the new one at the same path.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace studio
