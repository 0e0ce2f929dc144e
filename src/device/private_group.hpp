#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace studio {

// An account as the password database lists it.
struct AccountEntry {
  std::string name;
  std::uint32_t uid = 0;
  std::uint32_t primary_gid = 0;
};

// A group as the group database lists it: accounts whose primary group it is
// are not among the listed members.
struct GroupEntry {
  std::uint32_t gid = 0;
  std::vector<std::string> members;
};

// Whether `group` holds its owner and no one else, so its write bit lets no
// other user in: the owner's primary group, no other account's primary group,
// and no one but the owner listed. Debian gives each user such a group and a
// umask of 002. A group in which no member is counted at all is taken as
// shared. `accounts` is every account there is (others are not looked at).
[[nodiscard]] bool group_holds_owner_alone(const GroupEntry& group, const AccountEntry& owner,
                                           const std::vector<AccountEntry>& accounts);

// The same, looked up in the system's group and password databases for a
// file's group and owner (POSIX only). A group or owner that cannot be looked
// up, or an account list that cannot be read whole, counts as shared.
[[nodiscard]] bool group_holds_owner_alone(std::uint32_t gid, std::uint32_t owner_uid);

}  // namespace studio
