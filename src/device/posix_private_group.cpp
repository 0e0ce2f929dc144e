#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "device/private_group.hpp"

namespace studio {
namespace {

// Runs a reentrant database lookup, `lookup(buffer)` returning its error
// number, with a buffer grown while the entry does not fit (up to 1 MiB).
template <typename Lookup>
void with_lookup_buffer(int size_hint, Lookup&& lookup) {
  const long hint = ::sysconf(size_hint);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  while (lookup(buffer) == ERANGE && buffer.size() < (1u << 20)) buffer.resize(buffer.size() * 2);
}

std::optional<AccountEntry> account_of(uid_t uid) {
  std::optional<AccountEntry> account;
  with_lookup_buffer(_SC_GETPW_R_SIZE_MAX, [&](std::vector<char>& buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found != nullptr) account = AccountEntry{found->pw_name, found->pw_uid, found->pw_gid};
    return error;
  });
  return account;
}

std::optional<GroupEntry> group_of(gid_t gid) {
  std::optional<GroupEntry> group;
  with_lookup_buffer(_SC_GETGR_R_SIZE_MAX, [&](std::vector<char>& buffer) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found != nullptr) {
      group = GroupEntry{found->gr_gid, {}};
      for (char** member = found->gr_mem; *member != nullptr; ++member) group->members.emplace_back(*member);
    }
    return error;
  });
  return group;
}

// getpwent walks one list shared by the whole process, and detections run on
// several tasks at once: one walk at a time. Only accounts whose primary group
// is `gid` are kept; a walk that ends in an error gives none.
std::mutex account_walk;

std::optional<std::vector<AccountEntry>> accounts_in_primary_group(gid_t gid) {
  const std::lock_guard lock(account_walk);
  std::vector<AccountEntry> accounts;
  ::setpwent();
  for (;;) {
    errno = 0;
    const struct passwd* entry = ::getpwent();
    if (entry == nullptr) break;
    if (entry->pw_gid == gid) accounts.push_back({entry->pw_name, entry->pw_uid, entry->pw_gid});
  }
  const int error = errno;
  ::endpwent();
  if (error != 0 && error != ENOENT) return std::nullopt;
  return accounts;
}

}  // namespace

bool group_holds_owner_alone(std::uint32_t gid, std::uint32_t owner_uid) {
  const auto owner = account_of(owner_uid);
  if (!owner || owner->primary_gid != gid) return false;  // no walk for a group that cannot qualify
  const auto group = group_of(gid);
  if (!group) return false;
  const auto accounts = accounts_in_primary_group(gid);
  return accounts && group_holds_owner_alone(*group, *owner, *accounts);
}

}  // namespace studio
