// How long a request line may be, through a real studio-bridge: a longer one
// is refused under the id written before the limit without being held whole,
// and the bridge goes on, even when its memory is scarce.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "bridge/request_line.hpp"
#include "support/bridge_client.hpp"

namespace studio::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A request line of exactly `size` bytes: the call, then a long member the command does not read.
std::string line_of(std::int64_t id, std::size_t size) {
  const std::string head = R"({"id":)" + std::to_string(id) + R"(,"cmd":"cmd_get_app_version","args":{},"filler":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

void expect_still_serving(BridgeClient& bridge) {
  const auto version = bridge.call("cmd_get_app_version");
  EXPECT_TRUE(version.ok) << version.error;
  EXPECT_EQ(version.value["version"], "0.2.1");
}

TEST(BridgeLineLimits, ALineAboveTheLimitIsRefusedUnderItsIdAndTheNextOneIsServed) {
  BridgeClient bridge;
  bridge.send_raw_line(line_of(7, kMaxRequestLine + 1));
  const auto refused = bridge.wait_reply(7, std::chrono::seconds(120));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "the line is longer than 67108864 bytes");
  expect_still_serving(bridge);

  // The id counts as far as it stands before the limit.
  std::string late_id = line_of(8, kMaxRequestLine);
  late_id.insert(late_id.size() - 1, R"(,"id":9)");
  bridge.send_raw_line(late_id);
  EXPECT_EQ(bridge.wait_reply(8, std::chrono::seconds(120)).error, "the line is longer than 67108864 bytes");

  // A line of the largest size taken is served.
  bridge.send_raw_line(line_of(10, kMaxRequestLine));
  const auto served = bridge.wait_reply(10, std::chrono::seconds(120));
  EXPECT_TRUE(served.ok) << served.error;
  expect_still_serving(bridge);
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// Memory that runs out while a line is read or parsed refuses that line; it
// never ends the bridge. Under this limit a line of 80 MiB used to end it.
TEST(BridgeLineLimits, UnderAnAddressSpaceLimitLongLinesNeverEndTheBridge) {
  BridgeClient bridge;
  expect_still_serving(bridge);
  const rlimit limit{512 * kMiB, 512 * kMiB};
  ASSERT_EQ(prlimit(bridge.pid(), RLIMIT_AS, &limit, nullptr), 0);

  bridge.send_raw_line(line_of(21, 200 * kMiB));
  EXPECT_EQ(bridge.wait_reply(21, std::chrono::seconds(120)).error, "the line is longer than 67108864 bytes");
  expect_still_serving(bridge);

  // The largest line taken is answered under its id either way.
  bridge.send_raw_line(line_of(22, kMaxRequestLine));
  const auto largest = bridge.wait_reply(22, std::chrono::seconds(120));
  EXPECT_TRUE(largest.ok || largest.error == kNoMemoryForLine) << largest.error;
  expect_still_serving(bridge);
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

}  // namespace
}  // namespace studio::test
