// Decoding the problem report's argument record, with the JSON reader's detail texts.
#include <gtest/gtest.h>

#include "feedback/report_payload.hpp"

namespace studio::test {
namespace {

// Decodes the parsed text and returns the detail string when the result holds one. Any successful
// decode returns the fixed marker "(decoded)", so a row that should fail but is accepted shows up
// as a mismatch against that marker.
std::string failure_of(const char* json_text) {
  auto decoded = decode_feedback_payload(Json::parse(json_text));
  if (auto* failure = std::get_if<std::string>(&decoded)) return *failure;
  return "(decoded)";
}

// std::get throws std::bad_variant_access when decoding gave a detail string, so a test that
// expects success fails loudly instead of reading a default payload.
FeedbackReportPayload decoded(const char* json_text) {
  return std::get<FeedbackReportPayload>(decode_feedback_payload(Json::parse(json_text)));
}

struct Refused {
  const char* payload;
  const char* detail;
};

// Each row is compared by whole-string equality. The missing-field rows show the check order
// description, client_version, os, arch, and that member names match case-sensitively. The type
// rows show that a wrong type anywhere stops decoding before any required member is checked for.
const Refused kRefused[] = {
    // Required members are looked for after the whole object, in a fixed order.
    {R"({})", "missing field `description`"},
    {R"({"description":"d"})", "missing field `client_version`"},
    {R"({"arch":"x","os":"o","description":"d"})", "missing field `client_version`"},
    {R"({"description":"d","client_version":"v","arch":"a"})", "missing field `os`"},
    {R"({"description":"d","client_version":"v","os":"o"})", "missing field `arch`"},
    {R"({"Description":"d","client_version":"v","os":"o","arch":"a"})", "missing field `description`"},
    // Type failures are met in the object's order, before any missing member.
    {R"({"contact":5})", "invalid type: integer `5`, expected a string"},
    {R"({"os":"o","description":null})", "invalid type: null, expected a string"},
    {R"({"console_errors":"x","description":3})", "invalid type: string \"x\", expected a sequence"},
    {R"({"console_errors":["a",true]})", "invalid type: boolean `true`, expected a string"},
    {R"({"terminal_logs":1.5})", "invalid type: floating point `1.5`, expected a string"},
    {R"({"screenshot_base64":{}})", "invalid type: map, expected a string"},
    // Neither object nor array.
    {R"("text")", "invalid type: string \"text\", expected struct FeedbackReportPayload"},
    {R"(null)", "invalid type: null, expected struct FeedbackReportPayload"},
    {R"(7)", "invalid type: integer `7`, expected struct FeedbackReportPayload"},
    // The array form: at least five elements, at most ten.
    {R"([])", "invalid length 0, expected struct FeedbackReportPayload with 10 elements"},
    {R"(["d"])", "invalid length 2, expected struct FeedbackReportPayload with 10 elements"},
    {R"(["d",null])", "invalid length 2, expected struct FeedbackReportPayload with 10 elements"},
    {R"(["d",null,"v"])", "invalid length 3, expected struct FeedbackReportPayload with 10 elements"},
    {R"(["d","c","v","o"])", "invalid length 4, expected struct FeedbackReportPayload with 10 elements"},
    {R"([5])", "invalid type: integer `5`, expected a string"},
    {R"(["d",null,"v","o","a",null,null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
    {R"(["d",null,"v","o","a",null,null,null,[1],null,null])", "invalid type: integer `1`, expected a string"},
};

// Streaming the payload into the failure message names the row that failed, since all rows share
// one loop.
TEST(FeedbackPayload, RefusedPayloadsGiveTheReadersDetail) {
  for (const auto& c : kRefused) EXPECT_EQ(failure_of(c.payload), c.detail) << c.payload;
}

TEST(FeedbackPayload, RepeatedMemberIsRefusedWhereItStands) {
  // A reader that keeps repeated names hands them over as further members.
  Json twice = Json::object();
  // Appending straight into the object's storage keeps both "contact" entries side by side, in
  // this order, without merging them.
  auto& members = twice.get_ref<Json::object_t&>();
  members.emplace_back("contact", nullptr);
  members.emplace_back("description", "d");
  members.emplace_back("contact", "c");
  // The first "contact" is null, yet the second is still refused as a duplicate. The duplicate is
  // reported even though client_version, os and arch are missing, so repeats are caught while
  // members are read.
  EXPECT_EQ(std::get<std::string>(decode_feedback_payload(twice)), "duplicate field `contact`");

  // Here the first "os" holds an integer, so its type failure is reported before the repeat is
  // reached.
  Json bad_first = Json::object();
  bad_first.get_ref<Json::object_t&>().emplace_back("os", 1);
  bad_first.get_ref<Json::object_t&>().emplace_back("os", "o");
  EXPECT_EQ(std::get<std::string>(decode_feedback_payload(bad_first)), "invalid type: integer `1`, expected a string");
}

TEST(FeedbackPayload, ObjectFormTakesKnownMembersAndNullMeansNotGiven) {
  // "extra" is not a known member and is ignored. The spaces around " d " are kept, and system_env
  // and hardware_status are taken as raw Json.
  const auto p = decoded(R"({
    "description":" d ","contact":null,"client_version":"0.2.1","os":"linux","arch":"x86_64",
    "system_env":{"b":1,"a":[true]},"hardware_status":null,"terminal_logs":"log",
    "console_errors":["e1"],"screenshot_base64":null,"extra":[1,2]})");
  EXPECT_EQ(p.description, " d ");
  EXPECT_FALSE(p.contact);
  EXPECT_EQ(p.client_version, "0.2.1");
  EXPECT_EQ(p.os, "linux");
  EXPECT_EQ(p.arch, "x86_64");
  EXPECT_EQ(p.system_env, Json::parse(R"({"b":1,"a":[true]})"));
  EXPECT_FALSE(p.hardware_status);
  EXPECT_EQ(p.terminal_logs, "log");
  EXPECT_EQ(p.console_errors, std::vector<std::string>{"e1"});
  EXPECT_FALSE(p.screenshot_base64);
}

// The positions follow this order: description, contact, client_version, os, arch, system_env,
// hardware_status, terminal_logs, console_errors, screenshot_base64. Five elements cover the
// required members and contact; the remaining members are left empty.
TEST(FeedbackPayload, ArrayFormFillsMembersInDeclarationOrder) {
  const auto five = decoded(R"(["d","c","v","o","a"])");
  EXPECT_EQ(five.contact, "c");
  EXPECT_EQ(five.arch, "a");
  EXPECT_FALSE(five.terminal_logs);

  const auto ten = decoded(R"(["d",null,"v","o","a",{"x":1},[2],"t",["e"],"QQ=="])");
  EXPECT_EQ(ten.system_env, Json::parse(R"({"x":1})"));
  EXPECT_EQ(ten.hardware_status, Json::parse("[2]"));
  EXPECT_EQ(ten.terminal_logs, "t");
  EXPECT_EQ(ten.screenshot_base64, "QQ==");
}

}  // namespace
}  // namespace studio::test
