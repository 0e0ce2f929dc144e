// The JSON texts read from outside the program, through each reader that
// takes one: a NUL byte ends none of them, and a name given twice counts with
// its last value wherever it is looked up.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/deployment_config_file.hpp"
#include "bridge/request_line.hpp"
#include "common/json_text.hpp"
#include "device/dataset_scan.hpp"
#include "updater/manifest.hpp"

namespace studio {
namespace {

using namespace std::string_literals;

// Whether each reader takes `text` as a whole, well-formed document of its kind.
struct Reader {
  const char* name;
  std::string good;  // a document the reader takes
  std::function<bool(std::string_view)> takes;
};

std::vector<Reader> readers() {
  return {
      {"request line", R"({"id":39,"cmd":"cmd_get_app_version"})",
       [](std::string_view text) { return std::holds_alternative<BridgeRequest>(parse_bridge_request(text)); }},
      {"info.json", R"({"total_episodes":3})",
       [](std::string_view text) { return episode_count_from_info(text).has_value(); }},
      {"manifest", R"({"version":"9.9.9"})",
       [](std::string_view text) { return std::holds_alternative<RemoteLatestManifest>(read_manifest(text)); }},
      {"deployment file", R"({"manifest_url":"https://127.0.0.1/latest.json"})",
       [](std::string_view text) {
         DeploymentConfig config;
         std::ostringstream problems;
         read_deployment_settings(text, "settings", config, problems);
         return !config.manifest_url.empty() && problems.str().empty();
       }},
  };
}

TEST(JsonReaders, ANulByteAndWhatFollowsItAreRefused) {
  for (const auto& reader : readers()) {
    ASSERT_TRUE(reader.takes(reader.good)) << reader.name;
    for (const std::string& tail : {"\0 junk"s, "\0"s, " \0"s, "\0{}"s}) {
      EXPECT_FALSE(reader.takes(reader.good + tail)) << reader.name << " took a NUL after its value";
    }
    std::string inside = reader.good;
    inside.insert(1, "\0"s);
    EXPECT_FALSE(reader.takes(inside)) << reader.name;
  }
}

TEST(JsonReaders, ARefusedRequestWithANulIsAnsweredUnderItsIdWithThePlace) {
  const auto parsed = parse_bridge_request("{\"id\":39,\"cmd\":\"cmd_get_app_version\"}\0 junk"s);
  ASSERT_TRUE(std::holds_alternative<RefusedLine>(parsed));
  const auto& refused = std::get<RefusedLine>(parsed);
  EXPECT_EQ(refused.id, 39);
  EXPECT_EQ(refused.why, "the line is not JSON (syntax error at byte 38)");
  // The escape is a character of the text, not a NUL byte of the line.
  EXPECT_TRUE(std::holds_alternative<BridgeRequest>(
      parse_bridge_request(R"({"id":40,"cmd":"pty_write","args":{"data":"\u0000"}})")));
}

TEST(JsonReaders, ARepeatedNameCountsWithItsLastValue) {
  const auto parsed =
      parse_bridge_request(R"({"id":1,"cmd":"pty_write","args":{"data":"first","rows":{"n":1,"n":2},"data":"last"}})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed));
  const Json& args = std::get<BridgeRequest>(parsed).args;
  EXPECT_EQ(args["data"], "last");
  EXPECT_EQ(args.find("data").value(), "last");
  EXPECT_EQ(args.at("rows").at("n"), 2);
  EXPECT_EQ(args.size(), 2u);

  EXPECT_EQ(episode_count_from_info(R"({"total_episodes":0,"total_episodes":7})"), 7u);
  EXPECT_EQ(episode_count_from_info(R"({"total_episodes":7,"total_episodes":"7"})"), std::nullopt);

  // The repeats are recorded where they stand, with what they replaced.
  const auto read = read_json_document(R"({"a":[{"b":1,"c":0,"b":2,"b":3}],"a~/":{"d":{},"d":[]}})");
  ASSERT_TRUE(std::holds_alternative<JsonDocument>(read));
  const auto& [value, repeated] = std::get<JsonDocument>(read);
  EXPECT_EQ(value.dump(), R"({"a":[{"b":3,"c":0}],"a~/":{"d":[]}})");
  ASSERT_EQ(repeated.size(), 3u);
  EXPECT_EQ(repeated[0].object, "/a/0");
  EXPECT_EQ(repeated[0].position, 2u);
  EXPECT_EQ(repeated[0].replaced, 1);
  EXPECT_EQ(repeated[1].position, 3u);
  EXPECT_EQ(repeated[1].replaced, 2);
  EXPECT_EQ(repeated[2].object, "/a~0~1");
  EXPECT_EQ(repeated[2].name, "d");
  EXPECT_EQ(repeated_within(repeated, "/a").size(), 2u);
  EXPECT_EQ(repeated_within(repeated, "/a/0")[0].object, "");
  EXPECT_TRUE(repeated_within(repeated, "/a~0").empty());
}

// A value that is replaced takes what it repeated along: only the value kept counts.
TEST(JsonReaders, RepeatsInsideAReplacedValueGoWithIt) {
  const auto read = read_json_document(R"({"p":{"x":1,"x":2},"q":{"y":1,"y":2},"p":{"z":1}})");
  ASSERT_TRUE(std::holds_alternative<JsonDocument>(read));
  const auto& repeated = std::get<JsonDocument>(read).repeated;
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated[0].name, "p");
  EXPECT_EQ(repeated[0].replaced, Json({{"x", 2}}));
  EXPECT_EQ(repeated[1].object, "/q");
}

// Very many members in one object are read in linear time, repeats included.
TEST(JsonReaders, AnObjectOfManyMembersIsReadQuickly) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i % 100000) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  const auto read = read_json_document(text);
  ASSERT_TRUE(std::holds_alternative<JsonDocument>(read));
  EXPECT_EQ(std::get<JsonDocument>(read).value.size(), 100000u);
  EXPECT_EQ(std::get<JsonDocument>(read).value["k5"], 100005);
  EXPECT_EQ(std::get<JsonDocument>(read).repeated.size(), 100000u);
}

}  // namespace
}  // namespace studio
