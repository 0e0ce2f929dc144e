// When a group's write bit lets no one but the file's owner in, on made-up
// group and account lists.
#include <gtest/gtest.h>

#include "device/private_group.hpp"

namespace studio {
namespace {

TEST(DevicePrivateGroup, OnlyAGroupOfTheOwnerAloneIsPrivate) {
  const AccountEntry ann{"ann", 1000, 1000};
  const AccountEntry bob{"bob", 1001, 1001};
  const AccountEntry ann_alias{"ann2", 1000, 1000};  // a second name for ann's id
  const AccountEntry guest{"guest", 1002, 1000};     // ann's group as primary group
  struct Case {
    const char* name;
    GroupEntry group;
    AccountEntry owner;
    std::vector<AccountEntry> accounts;
    bool alone;
  } cases[] = {
      {"the owner's own group", {1000, {}}, ann, {ann, bob}, true},
      {"the owner also listed as member", {1000, {"ann"}}, ann, {ann, bob}, true},
      {"a second name of the owner's id", {1000, {}}, ann, {ann, ann_alias, bob}, true},
      {"another member listed", {1000, {"bob"}}, ann, {ann, bob}, false},
      {"the owner and another listed", {1000, {"ann", "bob"}}, ann, {ann, bob}, false},
      {"another account's primary group too", {1000, {}}, ann, {ann, guest, bob}, false},
      {"another account's primary group only", {1001, {}}, ann, {ann, bob}, false},
      {"the owner only listed, not its primary group", {100, {"ann"}}, ann, {ann, bob}, false},
      {"no member counted at all", {1000, {}}, ann, {bob}, false},
      {"no accounts read", {1000, {}}, ann, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_holds_owner_alone(c.group, c.owner, c.accounts), c.alone);
  }
}

}  // namespace
}  // namespace studio
