#include <unistd.h>

#include <system_error>

#include "common/self_path.hpp"

namespace studio {

std::filesystem::path self_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace studio
