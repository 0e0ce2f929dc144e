#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "device/serial_permission.hpp"

namespace studio {
namespace {

// The group's id, read with the reentrant call: checks run on several tasks at once.
bool group_id(const char* name, gid_t& gid) {
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return false;
    gid = found->gr_gid;
    return true;
  }
}

bool in_group(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

bool in_dialout_group() {
  if (::geteuid() == 0) return true;
  gid_t dialout = 0;
  return group_id("dialout", dialout) && in_group(dialout);
}

bool may_open_serial_ports(const std::vector<std::string>& ports) {
  for (const auto& port : ports) {
    if (port.empty()) continue;
    // Judged with the effective ids, the ones an open() is judged with. Only
    // a refusal counts: any other failure means there is no such port here.
    if (::faccessat(AT_FDCWD, port.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS))
      return false;
  }
  return true;
}

}  // namespace studio
