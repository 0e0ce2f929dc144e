#include <gtest/gtest.h>

#include "support/bridge_client.hpp"

namespace studio::test {

TEST(BridgeProtocol, AnswersVersionAndRejectsUnknownNames) {
  BridgeClient bridge;
  auto version = bridge.call("cmd_get_app_version");
  ASSERT_TRUE(version.ok);
  EXPECT_EQ(version.value.dump(), R"({"version":"0.2.1","name":"Corvanthe Studio","os":"linux","arch":"x86_64"})");

  auto unknown = bridge.call("CMD_GET_APP_VERSION");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Command CMD_GET_APP_VERSION not found");
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

}  // namespace studio::test
