/*
 * Checks, from plain account and group records, whether a group can admit nobody but its owner,
 * counting both primary-group holders and listed members.
 */
#include "device/private_group.hpp"

namespace studio {

bool group_holds_owner_alone(const GroupEntry& group, const AccountEntry& owner,
                             const std::vector<AccountEntry>& accounts) {
  if (owner.primary_gid != group.gid) return false;
  bool owner_counted = false;
  for (const auto& account : accounts) {
    if (account.primary_gid != group.gid) continue;
    if (account.uid != owner.uid) return false;
    owner_counted = true;
  }
  for (const auto& member : group.members) {
    if (member != owner.name) return false;
    owner_counted = true;
  }
  // False when the owner turned up neither among the accounts nor among the members.
  return owner_counted;
}

}  // namespace studio
