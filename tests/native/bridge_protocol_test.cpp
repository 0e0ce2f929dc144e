// The studio-bridge line protocol, driven through a real studio-bridge.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

#include "support/bridge_client.hpp"

namespace studio::test {
namespace {

const std::string kVersion = R"({"version":"0.2.1","name":"Corvanthe Studio","os":"linux","arch":"x86_64"})";

TEST(BridgeProtocol, AnswersVersionAndRejectsUnknownNames) {
  BridgeClient bridge;
  auto version = bridge.call("cmd_get_app_version");
  ASSERT_TRUE(version.ok);
  EXPECT_EQ(version.value.dump(), kVersion);

  auto unknown = bridge.call("CMD_GET_APP_VERSION");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Command CMD_GET_APP_VERSION not found");
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// A line that is no request gets one error line and nothing else happens. It
// carries the line's id where one can be read from it (so the caller's call
// settles), else null.
TEST(BridgeProtocol, MalformedLinesGetOneErrorLineAndNothingElse) {
  BridgeClient bridge;
  const pid_t pid = bridge.pid();
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  const std::pair<std::string, std::optional<int>> lines[] = {
      {"not json", std::nullopt},
      {"{\"id\":101,\"cmd\":\"cmd_get_app_version\"", 101},  // cut short
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[1,2]", std::nullopt},
      {"42", std::nullopt},
      {"\"cmd_restart_app\"", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {R"({"cmd":"cmd_restart_app"})", std::nullopt},  // no id: must not restart
      {R"({"id":"1","cmd":"cmd_get_app_version"})", std::nullopt},
      {R"({"id":1.0,"cmd":"cmd_get_app_version"})", std::nullopt},
      {R"({"id":null,"cmd":"cmd_get_app_version"})", std::nullopt},
      {R"({"id":true,"cmd":"cmd_get_app_version"})", std::nullopt},
      {R"({"id":102})", 102},
      {R"({"id":103,"cmd":5})", 103},
      {R"({"id":104,"cmd":["cmd_restart_app"]})", 104},
      {R"({"id":105,"cmd":null,"args":{}})", 105},
      {"{\"id\":106,\"cmd\":\"pty_write\",\"args\":{\"data\":\"\xff\xfe\"}}", 106},  // not UTF-8
      {"{\"id\":107,\"cmd\":\"cmd_get_app_version\"}\x01", 107},
      {deep, std::nullopt},
      {std::string(1 << 20, 'x'), std::nullopt},
  };
  const std::regex error_line(R"(\{"id":(null|\d+),"ok":false,"error":"(\\.|[^"\\])+"\})");
  for (const auto& [line, id] : lines) {
    bridge.send_raw_line(line);
    std::string raw;
    if (id) {
      raw = bridge.wait_reply(*id).raw;
      EXPECT_EQ(raw.rfind("{\"id\":" + std::to_string(*id) + ",", 0), 0u) << raw;
    } else {
      const Json reply = bridge.wait_unrouted_line(std::chrono::seconds(30));
      raw = bridge.output_lines().back();
      EXPECT_EQ(reply["id"], nullptr) << raw;
    }
    EXPECT_TRUE(std::regex_match(raw, error_line)) << line.substr(0, 80) << " -> " << raw;
  }
  // A nested argument body is fine where the line is a request.
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  bridge.send_raw_line("{\"id\":77,\"cmd\":\"pty_write\",\"args\":{\"data\":" + nested + "}}");
  EXPECT_EQ(bridge.wait_reply(77).error,
            "invalid args `data` for command `pty_write`: invalid type: sequence, expected a string");

  // Still the same process, serving as before, and it wrote one line per line received.
  EXPECT_EQ(bridge.call("cmd_get_app_version").value.dump(), kVersion);
  EXPECT_EQ(bridge.pid(), pid);
  EXPECT_EQ(bridge.output_lines().size(), std::size(lines) + 2);
  EXPECT_TRUE(bridge.events().empty());
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// Lines that once brought the host down: nesting far past the reader's limit
// followed by more members (a stack overflow while the object grew), and a
// number beyond a double's range (an uncaught error). Each is refused like
// any other line that is not JSON, under the id it starts with; the limit
// itself sits at 256 levels.
TEST(BridgeProtocol, HostileNestingAndNumbersAreRefusedAsNotJson) {
  BridgeClient bridge;
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":1,"x":)" + nested(100000) + R"(,"cmd":"cmd_get_app_version","z":0})",
       "the line is not JSON (nested deeper than 256 levels at byte 268)"},
      {R"({"id":1,"cmd":"cmd_get_app_version","x":1e400})", "the line is not JSON (number out of range)"},
      {R"({"id":1,"cmd":"cmd_get_app_version","args":{"n":-1e400}})", "the line is not JSON (number out of range)"},
      // Outer object, args object and 255 arrays: one level too many.
      {R"({"id":1,"cmd":"pty_write","args":{"data":)" + nested(255) + "}}",
       "the line is not JSON (nested deeper than 256 levels at byte 296)"},
  };
  for (const auto& [line, error] : refused) {
    bridge.send_raw_line(line);
    EXPECT_EQ(bridge.wait_reply(1).raw, (Json{{"id", 1}, {"ok", false}, {"error", error}}).dump())
        << line.substr(0, 80);
  }
  // Exactly at the limit, and exponents written "-0", are JSON.
  bridge.send_raw_line(R"({"id":2,"cmd":"pty_write","args":{"data":)" + nested(254) + "}}");
  EXPECT_EQ(bridge.wait_reply(2).error,
            "invalid args `data` for command `pty_write`: invalid type: sequence, expected a string");
  bridge.send_raw_line(R"({"id":3,"cmd":"pty_resize","args":{"rows":1e-0,"cols":80}})");
  EXPECT_EQ(bridge.wait_reply(3).error,
            "invalid args `rows` for command `pty_resize`: invalid type: floating point `1.0`, expected u16");
  bridge.send_raw_line(R"({"id":4,"cmd":"pty_resize","args":{"rows":24,"cols":2.5E-0}})");
  EXPECT_EQ(bridge.wait_reply(4).error,
            "invalid args `cols` for command `pty_resize`: invalid type: floating point `2.5`, expected u16");
  EXPECT_EQ(bridge.call("cmd_get_app_version").value.dump(), kVersion);
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// A name given twice inside the report record reaches its decoder as written:
// the first fault met in the object's order is the one reported.
TEST(BridgeProtocol, RepeatedMembersReachTheReportDecoder) {
  BridgeClient bridge;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"payload":{"description":"a","description":"b","client_version":"v","os":"o","arch":"x"}})",
       "duplicate field `description`"},
      {R"({"payload":{"os":1,"os":"o"}})", "invalid type: integer `1`, expected a string"},
      {R"({"payload":{"os":"o","os":1}})", "duplicate field `os`"},
      {R"({"payload":{"contact":null,"description":"d","contact":"c"}})", "duplicate field `contact`"},
      {R"({"payload":{"description":"d","arch":5,"description":"e"}})", "invalid type: integer `5`, expected a string"},
      {R"({"payload":{"os":"o","os":"o"}})", "duplicate field `os`"},
      // An argument key given twice counts with its last value.
      {R"({"payload":{"os":1},"payload":{"arch":"a","arch":"a"}})", "duplicate field `arch`"},
  };
  std::int64_t id = 1;
  for (const auto& [args, detail] : cases) {
    bridge.send_raw_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"cmd_submit_feedback_report","args":)" + args +
                         "}");
    EXPECT_EQ(bridge.wait_reply(id++).error,
              "invalid args `payload` for command `cmd_submit_feedback_report`: " + detail)
        << args;
  }
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// The page's JSON.stringify writes a lone surrogate of its text as an escape
// the JSON reader refuses; the call is read with U+FFFD in its place.
TEST(BridgeProtocol, LoneSurrogatesAreReadAsReplacementCharacters) {
  BridgeClient bridge;
  bridge.send_raw_line(R"({"id":1,"cmd":"pty_spawn","args":{"command":"/bin/sh","args":["-c","printf '<%s>' \"$0\"",)"
                       R"("a\ud800b\udc00"],"rows":24,"cols":80}})");
  const auto spawned = bridge.wait_reply(1);
  ASSERT_TRUE(spawned.ok) << spawned.error;
  ASSERT_TRUE(bridge.wait_event("pty-exit", std::chrono::seconds(30)).has_value());
  std::string output;
  for (const auto& event : bridge.events())
    if (event["event"] == "pty-data") output += event["payload"].get<std::string>();
  EXPECT_NE(output.find("<a\uFFFDb\uFFFD>"), std::string::npos) << output;

  bridge.send_raw_line(R"({"id":2,"cmd":"cmd_submit_feedback_report","args":{"payload":)"
                       R"({"description":"\udead","client_version":"0.2.1","os":"linux","arch":"x86_64"}}})");
  const auto report = bridge.wait_reply(2, std::chrono::seconds(60));
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_TRUE(report.value["report_id"].is_string());
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

TEST(BridgeProtocol, ArgsLeftOutAreAnEmptyObjectAndIdsComeBackAsSent) {
  BridgeClient bridge;
  bridge.send_raw_line(R"({"id":1,"cmd":"cmd_get_app_version"})");
  EXPECT_EQ(bridge.wait_reply(1).raw, R"({"id":1,"ok":true,"value":)" + kVersion + "}");
  bridge.send_raw_line(R"({"cmd":"pty_write","id":-5})");
  EXPECT_EQ(
      bridge.wait_reply(-5).raw,
      R"({"id":-5,"ok":false,"error":"invalid args `data` for command `pty_write`: command pty_write missing required key data"})");
  bridge.send_raw_line(R"({"id":0,"cmd":"nope","args":null})");
  EXPECT_EQ(bridge.wait_reply(0).raw, R"({"id":0,"ok":false,"error":"Command nope not found"})");
  bridge.send_raw_line("  {\"id\" : 9223372036854775807 , \"cmd\" : \"pty_write\" , \"args\" : { } }\r");
  EXPECT_EQ(
      bridge.wait_reply(9223372036854775807).raw,
      R"({"id":9223372036854775807,"ok":false,"error":"invalid args `data` for command `pty_write`: command pty_write missing required key data"})");
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// Many replies written at once from the pool's threads and the reading thread:
// every output line is one whole reply.
TEST(BridgeProtocol, ConcurrentRepliesAreWrittenAsWholeLines) {
  BridgeClient bridge;
  const std::string long_text(20000, 'x');
  std::set<std::int64_t> sent;
  for (int i = 0; i < 300; ++i) {
    sent.insert(bridge.send("cmd_submit_feedback_report", {{"payload", long_text}}));        // task
    sent.insert(bridge.send("cmd_submit_feedback_report", {{"payload", long_text + "y"}}));  // task
    sent.insert(bridge.send("pty_resize", {{"rows", long_text}, {"cols", 1}}));              // main
  }
  std::set<std::int64_t> answered;
  for (auto id : sent) {
    auto reply = bridge.wait_reply(id);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find(long_text), std::string::npos);
    answered.insert(id);
  }
  EXPECT_EQ(answered, sent);
  for (const auto& line : bridge.output_lines()) {
    const Json parsed = Json::parse(line, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << line.substr(0, 100);
    ASSERT_TRUE(parsed["id"].is_number_integer()) << line.substr(0, 100);
  }
  EXPECT_EQ(bridge.output_lines().size(), sent.size());
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// A terminal program's output events from its reader thread, task replies from
// the pool and main-thread replies, all at once: still one whole line each.
TEST(BridgeProtocol, EventsAndRepliesAreNeverInterleaved) {
  BridgeClient bridge;
  const auto spawned = bridge.call(
      "pty_spawn", {{"command", "/bin/sh"},
                    {"args",
                     {"-c", "i=0; while [ $i -lt 4000 ]; do echo \"line-$i-0123456789abcdefghijklmnopqrstuvwxyz\"; "
                            "i=$((i+1)); done"}},
                    {"rows", 24},
                    {"cols", 200}});
  ASSERT_TRUE(spawned.ok) << spawned.error;
  const std::string long_text(20000, 'y');
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(bridge.send("cmd_submit_feedback_report", {{"payload", long_text}}));
    ids.push_back(bridge.send("pty_resize", {{"rows", long_text}, {"cols", 1}}));
  }
  for (auto id : ids) EXPECT_FALSE(bridge.wait_reply(id).ok);
  ASSERT_TRUE(bridge.wait_event("pty-exit", std::chrono::seconds(60)).has_value());
  std::string output;
  for (const auto& event : bridge.events())
    if (event["event"] == "pty-data") output += event["payload"].get<std::string>();
  EXPECT_NE(output.find("line-3999-0123456789"), std::string::npos);
  std::size_t replies = 0;
  for (const auto& line : bridge.output_lines()) {
    const Json parsed = Json::parse(line, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << line.substr(0, 100);
    ASSERT_TRUE(parsed.contains("id") != parsed.contains("event")) << line.substr(0, 100);
    replies += parsed.contains("id");
  }
  EXPECT_EQ(replies, ids.size() + 1);
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

// Closing stdin right after handing out tasks: each is answered, then the host exits 0.
TEST(BridgeProtocol, EndOfInputLetsRunningTasksAnswer) {
  BridgeClient bridge;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 16; ++i)
    ids.push_back(
        bridge.send("cmd_get_hardware_status",
                    {{"piIp", "127.0.0.1"}, {"leftPort", "/dev/null-left"}, {"rightPort", "/dev/null-right"}}));
  for (int i = 0; i < 200; ++i) ids.push_back(bridge.send("cmd_submit_feedback_report"));
  EXPECT_EQ(bridge.close_and_wait(std::chrono::seconds(120)), 0);
  ASSERT_TRUE(bridge.wait_output_closed());
  for (auto id : ids) EXPECT_NO_THROW(bridge.wait_reply(id, std::chrono::seconds(1))) << id;
}

}  // namespace
}  // namespace studio::test
