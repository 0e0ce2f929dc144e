// Assembling one problem report against a recording stand-in for the bucket.
#include <gtest/gtest.h>

#include <vector>

#include "common/base64.hpp"
#include "feedback/feedback_report.hpp"

namespace studio::test {
namespace {

using namespace std::chrono;

// One recorded upload: the key, the body copied out of the string_view, and the content type
// passed in.
struct StoredObject {
  std::string key;
  std::string body;
  std::string content_type;
};

// Records every upload; the keys listed in `failing` fail with "refused <key>".
struct FakeBucket {
  std::vector<StoredObject> objects;
  // Matched with ends_with, so a bare file name such as "diagnosis.json" matches the full prefixed
  // key.
  std::vector<std::string> failing;
  // Empty unless a test sets it; it reaches the report through services().
  SecretValues secrets;
  // The first reading supplies the date folder, the time part of the identifier and created_at
  // with its nanoseconds. The second, 0xbeef milliseconds, gives the hex suffix "beef" seen in
  // kPrefix.
  std::vector<ReportTime> readings{
      sys_days(year(2025) / 11 / 3) + hours(6) + minutes(15) + seconds(2) + nanoseconds(123456700),
      ReportTime(milliseconds(0xbeef))};

  ReportServices services() {
    return {
        [this] {
          // Each clock call consumes the next reading, so the two entries line up with two calls
          // per report.
          auto t = readings.front();
          readings.erase(readings.begin());
          return t;
        },
        [this](const std::string& key, std::string_view body, const std::string& type) -> std::optional<std::string> {
          // The upload is recorded before the failure check, so refused uploads still count in
          // objects and the tests can see they were attempted.
          objects.push_back({key, std::string(body), type});
          for (const auto& f : failing)
            if (key.ends_with(f)) return "refused " + key;
          return std::nullopt;
        },
        [](const std::string& key) { return "https://b.e/" + key; }, secrets};
  }
};

// Fills only the four required members. The description's surrounding spaces are there to show
// they reach the stored document unchanged.
FeedbackReportPayload payload_with(std::optional<std::string> screenshot, std::optional<std::string> logs) {
  FeedbackReportPayload p;
  p.description = "  arm stalls  ";
  p.client_version = "0.2.1";
  p.os = "linux";
  p.arch = "x86_64";
  p.screenshot_base64 = std::move(screenshot);
  p.terminal_logs = std::move(logs);
  return p;
}

constexpr const char* kPrefix = "studio/reports/2025-11-03/report_20251103_061502_beef/";

TEST(FeedbackReport, ThreeUploadsInOrderWithTheirKeysAndTypes) {
  FakeBucket bucket;
  // The data URL declares JPEG, but the decoded bytes are stored as screenshot.png with image/png.
  // The CRLF becomes LF, and the TOKEN value is masked.
  auto p = payload_with("data:image/jpeg;base64,iVBORw==", "ok\r\nTOKEN=abc\n");
  p.contact = "wx: me";
  p.console_errors = std::vector<std::string>{"e1"};
  p.system_env = Json::parse(R"({"python":{"ok":true,"a":"\u0001"},"git":[{"z":1,"b":2}],"empty":{},"list":[]})");
  p.hardware_status = Json::parse(R"({"piIp":"127.0.0.2","cameras":[]})");
  const auto result = submit_feedback_report(p, bucket.services());

  ASSERT_EQ(bucket.objects.size(), 3u);
  EXPECT_EQ(bucket.objects[0].key, std::string(kPrefix) + "screenshot.png");
  EXPECT_EQ(bucket.objects[0].content_type, "image/png");
  EXPECT_EQ(bucket.objects[0].body, std::string("\x89PNG", 4));
  EXPECT_EQ(bucket.objects[1].key, std::string(kPrefix) + "terminal.log");
  EXPECT_EQ(bucket.objects[1].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(bucket.objects[1].body, "ok\nTOKEN=******\n");
  EXPECT_EQ(bucket.objects[2].key, std::string(kPrefix) + "diagnosis.json");
  EXPECT_EQ(bucket.objects[2].content_type, "application/json; charset=utf-8");
  // The diagnosis body is indented by two spaces and adds created_at, report_id and
  // screenshot_url. terminal_logs and screenshot_base64 do not appear in it; their contents go to
  // their own objects.
  EXPECT_EQ(bucket.objects[2].body, std::string(R"({
  "arch": "x86_64",
  "client_version": "0.2.1",
  "console_errors": [
    "e1"
  ],
  "contact": "wx: me",
  "created_at": "2025-11-03T06:15:02.123456700+00:00",
  "description": "  arm stalls  ",
  "hardware_status": {
    "cameras": [],
    "piIp": "127.0.0.2"
  },
  "os": "linux",
  "report_id": "report_20251103_061502_beef",
  "screenshot_url": "https://b.e/)" + std::string(kPrefix) +
                                                R"(screenshot.png",
  "system_env": {
    "empty": {},
    "git": [
      {
        "b": 2,
        "z": 1
      }
    ],
    "list": [],
    "python": {
      "a": "\u0001",
      "ok": true
    }
  }
})"));

  // The result serialises as success, report_id, report_url, screenshot_url, error, in that order,
  // with report_url pointing at diagnosis.json and error null.
  EXPECT_EQ(to_json(result).dump(),
            std::string(R"({"success":true,"report_id":"report_20251103_061502_beef","report_url":"https://b.e/)") +
                kPrefix + R"(diagnosis.json","screenshot_url":"https://b.e/)" + kPrefix +
                R"(screenshot.png","error":null})");
}

TEST(FeedbackReport, AbsentMembersGiveTheirDefaults) {
  FakeBucket bucket;
  const auto result = submit_feedback_report(payload_with(std::nullopt, std::nullopt), bucket.services());
  ASSERT_EQ(bucket.objects.size(), 2u);  // no screenshot given
  // A missing log is still uploaded, as a fixed placeholder line.
  EXPECT_EQ(bucket.objects[0].body, "无控制台输出\n");
  const auto document = Json::parse(bucket.objects[1].body);
  EXPECT_EQ(document["contact"], "");
  EXPECT_EQ(document["console_errors"], Json::array());
  EXPECT_TRUE(document["system_env"].is_null());
  EXPECT_TRUE(document["hardware_status"].is_null());
  EXPECT_TRUE(document["screenshot_url"].is_null());
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.screenshot_url);
}

TEST(FeedbackReport, UndecodableOrUnstoredScreenshotIsLeftOutQuietly) {
  FakeBucket bare;
  // "iVBORw" lacks padding, so strict decoding fails and no screenshot upload is attempted. The
  // report still succeeds.
  auto r1 = submit_feedback_report(payload_with("iVBORw", ""), bare.services());
  ASSERT_EQ(bare.objects.size(), 2u);   // no padding: no screenshot upload
  EXPECT_EQ(bare.objects[0].body, "");  // an empty log is still stored
  EXPECT_TRUE(r1.success);
  EXPECT_FALSE(r1.screenshot_url);

  FakeBucket refusing;
  refusing.failing = {"screenshot.png", "terminal.log"};
  // The empty data URL decodes to zero bytes and is still uploaded. Refused screenshot and log
  // uploads do not fail the report; they only leave screenshot_url null in both the result and the
  // document.
  auto r2 = submit_feedback_report(payload_with("data:image/png;base64,", "x"), refusing.services());
  ASSERT_EQ(refusing.objects.size(), 3u);
  EXPECT_TRUE(r2.success);
  EXPECT_FALSE(r2.screenshot_url);
  EXPECT_TRUE(Json::parse(refusing.objects[2].body)["screenshot_url"].is_null());
}

TEST(FeedbackReport, FailedDiagnosisAfterAStoredScreenshotFailsTheReport) {
  FakeBucket bucket;
  bucket.failing = {"diagnosis.json"};
  const auto result = submit_feedback_report(payload_with("QUJD", "x"), bucket.services());
  ASSERT_EQ(bucket.objects.size(), 3u);
  // A refused diagnosis upload sets success false and nulls both URLs, even though the screenshot
  // was stored. The error is a fixed prefix followed by the upload's own message.
  EXPECT_EQ(to_json(result).dump(),
            std::string(R"({"success":false,"report_id":"report_20251103_061502_beef","report_url":null,)") +
                R"("screenshot_url":null,"error":"上传报障数据失败: refused )" + kPrefix + R"(diagnosis.json"})");
}

TEST(FeedbackReport, KnownSecretValuesNeverLeaveWhateverSurroundsThem) {
  // A key pair whose secret holds what a JSON writer escapes and what the
  // keyword rule cuts at.
  const std::string secret = R"(s3cr"et\=Xy9)";
  const std::string key_id = "LTAI5tKeyId";
  // The secret as it appears inside a JSON string, with its quote and backslash escaped and the
  // outer quotes cut off.
  const std::string escaped_secret = Json(secret).dump().substr(1, Json(secret).dump().size() - 2);
  FakeBucket bucket;
  bucket.secrets = SecretValues({secret, key_id});
  // The screenshot bytes contain the key id. The image cannot be masked, so it is dropped, leaving
  // two uploads.
  auto p = payload_with("data:image/png;base64," + base64_encode("\x89PNG" + key_id),
                        "{\"oss_access_key_secret\": \"" + escaped_secret + "\"}\n" +  //
                            "SECRET: " + secret + "\n" +                               //
                            "password: " + secret + "\n" +                             // "=" inside the value
                            "id " + key_id + key_id.substr(0, 4) + "\n");
  p.description = "my key is " + secret;
  p.contact = key_id;
  p.console_errors = std::vector<std::string>{"auth failed for " + key_id};
  p.system_env = Json{{"config", {{"oss_access_key_secret", secret}, {key_id, true}}}};
  p.hardware_status = Json::array({secret});
  const auto result = submit_feedback_report(p, bucket.services());
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.screenshot_url);  // an image cannot be masked: left out

  ASSERT_EQ(bucket.objects.size(), 2u);
  for (const auto& object : bucket.objects) {
    // "s3cr" is the part of the secret before its quote. Finding it would mean masking stopped at
    // the character that JSON escapes.
    for (const auto& hidden : {secret, escaped_secret, key_id, std::string("s3cr")})
      EXPECT_EQ(object.body.find(hidden), std::string::npos) << hidden << " in " << object.key << ":\n" << object.body;
  }
  EXPECT_EQ(bucket.objects[0].body,
            "{\"oss_access_key_secret\": \"******\"}\nSECRET: ******\npassword: ******\nid ******LTAI\n");
  const auto document = Json::parse(bucket.objects[1].body);  // still a valid document
  EXPECT_EQ(document["description"], "my key is ******");
  EXPECT_EQ(document["contact"], "******");
  // A secret used as an object key is masked too, and the document still parses with keys sorted.
  EXPECT_EQ(document["system_env"], Json::parse(R"({"config":{"******":true,"oss_access_key_secret":"******"}})"));
  EXPECT_EQ(document["hardware_status"], Json::parse(R"(["******"])"));
}

}  // namespace
}  // namespace studio::test
