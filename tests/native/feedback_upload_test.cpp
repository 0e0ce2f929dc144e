// Problem reports stored in a stand-in of the object-storage service on loopback
// HTTPS, which checks each upload's signature with its own copy of the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "feedback/oss_upload.hpp"
#include "support/bridge_client.hpp"
#include "support/oss_stand_in.hpp"

namespace studio::test {
namespace {

DeploymentConfig config_for(const OssStandIn& server) {
  const Json file = Json::parse(std::ifstream(server.config_file()));
  DeploymentConfig config;
  config.oss_bucket = file["oss_bucket"];
  config.oss_endpoint = file["oss_endpoint"];
  config.oss_access_key_id = file["oss_access_key_id"];
  config.oss_access_key_secret = file["oss_access_key_secret"];
  return config;
}

// The test process's own uploads trust the stand-in's CA, as the bridge's do.
class OssUpload : public ::testing::Test {
 protected:
  // `ca_env()` is one "NAME=VALUE" string. It is split at the first '=' only, so a value that
  // holds '=' stays whole. The third argument of `setenv` overwrites any value the environment
  // already had.
  void SetUp() override {
    const std::string env = server_.ca_env();
    const auto eq = env.find('=');
    setenv(env.substr(0, eq).c_str(), env.substr(eq + 1).c_str(), 1);
  }
  OssStandIn server_;
};

TEST_F(OssUpload, StatusDecidesAndEveryRequestIsSignedInOrder) {
  const auto config = config_for(server_);
  server_.set_answers({{"created", 201}, {"partial", 206}, {"gone", 403}, {"none", 204}});
  // 200 and 204 both count as success and give `nullopt`. An empty body is still uploaded as an
  // object, as the later `stored` check shows.
  EXPECT_EQ(oss_put_object(config, "a/ok.log", "", "text/plain; charset=utf-8"), std::nullopt);
  EXPECT_EQ(oss_put_object(config, "a/none", "x", "image/png"), std::nullopt);
  // 201 and 206 are 2xx yet are refused with the uploader's own non-200 message. 403 instead comes
  // back as the HTTP client's failure, wrapped with the key that was being uploaded.
  EXPECT_EQ(oss_put_object(config, "a/created", "x", "image/png"), "OSS 返回非 200 响应: 201");
  EXPECT_EQ(oss_put_object(config, "a/partial", "x", "image/png"), "OSS 返回非 200 响应: 206");
  EXPECT_EQ(oss_put_object(config, "a/gone", "x", "image/png"),
            "请求 OSS 上传失败 (a/gone): " + server_.url("a/gone") + ": status code 403");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_TRUE(r["failure"].is_null()) << r.dump();
  EXPECT_EQ(server_.stored("a/ok.log"), "");  // an empty body is an empty object
  // Date, Content-Type and Authorization in this order, nothing of ours beside them.
  std::vector<std::string> names;
  // Header names as they reached the wire. Host, Accept and Content-Length come from the HTTP
  // client; Date, Content-Type and Authorization come from the uploader. No other header, such as
  // Expect, may appear.
  for (const auto& h : requests[0]["headers"]) names.push_back(h[0]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Accept", "Date", "Content-Type", "Authorization", "Content-Length"}));
}

TEST_F(OssUpload, UnreachableServiceAndMissingSettingsAreUploadErrors) {
  auto config = config_for(server_);
  config.oss_endpoint = "localhost:1";
  // Port 1 on localhost refuses the connection. The error must start with the uploader's prefix
  // naming the key; `rfind(..., 0) == 0` is a starts-with test.
  const auto refused = oss_put_object(config, "k", "x", "image/png");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("请求 OSS 上传失败 (k): ", 0), 0u) << *refused;

  struct Case {
    // A pointer to member lets one loop clear each of the four settings in turn, on a fresh copy
    // each time.
    std::string DeploymentConfig::*cleared;
    const char* named;
  };
  const Case cases[] = {{&DeploymentConfig::oss_bucket, "oss_bucket"},
                        {&DeploymentConfig::oss_endpoint, "oss_endpoint"},
                        {&DeploymentConfig::oss_access_key_id, "oss_access_key_id"},
                        {&DeploymentConfig::oss_access_key_secret, "oss_access_key_secret"}};
  for (const auto& c : cases) {
    auto partial = config_for(server_);
    // An empty string counts as an unset setting.
    partial.*c.cleared = "";
    const auto error = oss_put_object(partial, "k", "x", "image/png");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::string("请求 OSS 上传失败 (k): 部署配置未设置 ") + c.named);
    // The error names the missing setting but must never echo the secret.
    EXPECT_EQ(error->find(OssStandIn::kSecret), std::string::npos);
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

class ReportBridge : public OssUpload {
 protected:
  BridgeClient bridge_{{server_.ca_env(), "CORVANTHE_OSS_ACCESS_KEY_ID", "CORVANTHE_OSS_ACCESS_KEY_SECRET"},
                       {"--config", server_.config_file()},
                       {},
                       true};

  // Looks for the secret in every stdout line, in stderr, and in each recorded request with its
  // headers. The Authorization header may carry a signature but never the secret itself.
  void expect_secret_nowhere() {
    for (const auto& line : bridge_.output_lines()) EXPECT_EQ(line.find(OssStandIn::kSecret), std::string::npos);
    EXPECT_EQ(bridge_.stderr_text().find(OssStandIn::kSecret), std::string::npos);
    for (const auto& r : server_.requests()) EXPECT_EQ(r.dump().find(OssStandIn::kSecret), std::string::npos);
  }
};

// A payload that exercises normalisation. Contact is null. `system_env` keys are unsorted at both
// levels. The log mixes CRLF and LF and exports a secret-like variable followed by a trailing
// comment. The screenshot is a data URL.
const Json kPayload = {{"description", "臂卡住了"},
                       {"contact", nullptr},
                       {"client_version", "0.2.1"},
                       {"os", "linux"},
                       {"arch", "x86_64"},
                       {"system_env", {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}},
                       {"terminal_logs", "start\r\nexport ACCESS_KEY_SECRET=abc # x\nend"},
                       {"screenshot_base64", "data:image/jpeg;base64,/9j/4AAQ"}};

TEST_F(ReportBridge, ReportIsStoredAsThreeSignedObjects) {
  const auto reply = bridge_.call("cmd_submit_feedback_report", {{"payload", kPayload}});
  ASSERT_TRUE(reply.ok) << reply.raw;
  const auto requests = server_.requests();
  // One report makes three uploads, in a fixed order: screenshot, log, diagnosis.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_TRUE(r["failure"].is_null()) << r.dump();

  const std::string id = reply.value["report_id"];
  // The prefix is the first key up to and including its last '/'. It must sit under
  // "studio/reports/" and end with a folder named by the report id.
  const std::string prefix =
      requests[0]["key"].get<std::string>().substr(0, requests[0]["key"].get<std::string>().rfind('/') + 1);
  EXPECT_TRUE(prefix.starts_with("studio/reports/")) << prefix;
  EXPECT_TRUE(prefix.ends_with("/" + id + "/")) << prefix;
  const std::pair<const char*, const char*> expected[] = {{"screenshot.png", "image/png"},
                                                          {"terminal.log", "text/plain; charset=utf-8"},
                                                          {"diagnosis.json", "application/json; charset=utf-8"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i]["key"], prefix + expected[i].first);
    // Index 3 is Content-Type, following the header order checked in the first test.
    EXPECT_EQ(requests[i]["headers"][3], Json::array({"Content-Type", expected[i].second}));
  }
  // The object holds the bytes that the base64 after the data URL's comma decodes to, not the data
  // URL text.
  EXPECT_EQ(server_.stored(prefix + "screenshot.png"), std::string("\xff\xd8\xff\xe0\x00\x10", 6));
  // CRLF becomes LF. Everything after "ACCESS_KEY_SECRET=", the trailing comment included, becomes
  // "******". A final newline is added. So "start\r\nexport ACCESS_KEY_SECRET=abc # x\nend" is
  // stored as "start\nexport ACCESS_KEY_SECRET=******\nend\n".
  EXPECT_EQ(server_.stored(prefix + "terminal.log"), "start\nexport ACCESS_KEY_SECRET=******\nend\n");
  const Json diagnosis = Json::parse(*server_.stored(prefix + "diagnosis.json"));
  EXPECT_EQ(diagnosis["screenshot_url"], server_.url(prefix + "screenshot.png"));
  // Object keys are sorted at every depth: {"z":1,"a":{"y":true,"b":null}} is written as
  // {"a":{"b":null,"y":true},"z":1}.
  EXPECT_EQ(diagnosis["system_env"].dump(), R"({"a":{"b":null,"y":true},"z":1})");
  EXPECT_EQ(diagnosis["description"], "臂卡住了");

  // The exact reply bytes. Keys keep their order, not sorted: id, ok, value; then success,
  // report_id, report_url, screenshot_url, error. The id is 1 because this is the bridge's first
  // call.
  EXPECT_EQ(reply.raw, R"({"id":)" + std::to_string(1) + R"(,"ok":true,"value":{"success":true,"report_id":")" + id +
                           R"(","report_url":")" + server_.url(prefix + "diagnosis.json") + R"(","screenshot_url":")" +
                           server_.url(prefix + "screenshot.png") + R"(","error":null}})");
  expect_secret_nowhere();
}

TEST_F(ReportBridge, RefusedDiagnosisFailsTheReportButKeepsWhatWasStored) {
  // Only the third object, the diagnosis, is refused. The two uploads before it are still made.
  server_.set_answers({{"diagnosis.json", 403}});
  const auto reply = bridge_.call("cmd_submit_feedback_report", {{"payload", kPayload}});
  ASSERT_TRUE(reply.ok) << reply.raw;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string diagnosis_key = requests[2]["key"];
  EXPECT_TRUE(server_.stored(requests[0]["key"]));  // the screenshot stays in the bucket
  // A failed upload still gives an ok reply: success is false, both URLs are null, and the error
  // wraps the client's message naming the diagnosis key.
  EXPECT_EQ(reply.value, Json({{"success", false},
                               {"report_id", reply.value["report_id"]},
                               {"report_url", nullptr},
                               {"screenshot_url", nullptr},
                               {"error", "上传报障数据失败: 请求 OSS 上传失败 (" + diagnosis_key +
                                             "): " + server_.url(diagnosis_key) + ": status code 403"}}));
  EXPECT_TRUE(reply.value["report_id"].get<std::string>().starts_with("report_"));
  expect_secret_nowhere();
}

TEST_F(ReportBridge, UndecodablePayloadUploadsNothing) {
  // An array payload is decoded by position. Four elements are refused with the decoder's length
  // message.
  const auto reply = bridge_.call("cmd_submit_feedback_report", {{"payload", Json::array({"d", nullptr, "v", "o"})}});
  EXPECT_EQ(reply.error,
            "invalid args `payload` for command `cmd_submit_feedback_report`: invalid length 4, expected struct "
            "FeedbackReportPayload with 10 elements");
  // Five elements (description, contact, client_version, os, arch) are enough, so the fields after
  // them may be absent.
  const auto five = bridge_.call("cmd_submit_feedback_report", {{"payload", Json::array({"d", "c", "v", "o", "a"})}});
  EXPECT_TRUE(five.ok && five.value["success"].get<bool>()) << five.raw;
  // The refused call sent nothing. The accepted one had no screenshot, so only its log and
  // diagnosis were uploaded.
  EXPECT_EQ(server_.requests().size(), 2u);  // the accepted one: log and diagnosis
}

// ---- the key pair in the forms a report may carry it ----

std::string cut(const std::string& value, std::size_t at, const std::string& line_break) {
  // Inserts `line_break` before byte `at`: cut("abcdef", 2, "\n") gives "ab\ncdef".
  return value.substr(0, at) + line_break + value.substr(at);
}

// Every byte as "%XX", hex in the given case.
std::string percent_encoded(const std::string& value, bool lower_case) {
  std::string out;
  for (unsigned char byte : value) {
    char hex[4];
    // "%%%02x" prints '%' then two hex digits; the 4-byte buffer fits those 3 characters and the
    // NUL. Reading through `unsigned char` keeps bytes above 0x7F from printing as negative
    // values.
    std::snprintf(hex, sizeof hex, lower_case ? "%%%02x" : "%%%02X", byte);
    out += hex;
  }
  return out;
}

// Every byte as JSON's "\u00XX".
std::string json_u_escaped(const std::string& value) {
  std::string out;
  for (unsigned char byte : value) {
    char escape[8];
    // Six characters and the NUL fit in the 8-byte buffer.
    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
    out += escape;
  }
  return out;
}

std::string replaced(std::string value, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a `to` that contains `from` cannot loop.
  // Example: replaced("a/b", "/", "%2F") gives "a%2Fb".
  for (auto at = value.find(from); at != std::string::npos; at = value.find(from, at + to.size()))
    value.replace(at, from.size(), to);
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte "%XX" or "\u00XX" names at `at` (its hex digits from `at`), or -1.
int hex_byte(const std::string& text, std::size_t at, std::size_t digits) {
  // Digits running past the end give -1. With four digits, any value of 0x100 or more is not a
  // single byte: "00e9" gives 0xE9, but "0100" gives -1.
  if (at + digits > text.size()) return -1;
  int byte = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = hex_digit(text[at + i]);
    if (d < 0) return -1;
    byte = byte * 16 + d;
  }
  return byte < 0x100 ? byte : -1;
}

std::string json_unescaped(const std::string& text) {
  static const std::string kSimple = "\"\\/bfnrt";
  static const std::string kMeaning = "\"\\/\b\f\n\r\t";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (const auto k = kSimple.find(text[i + 1]); k != std::string::npos) {
        out += kMeaning[k];
        ++i;
        continue;
      }
      if (const int byte = text[i + 1] == 'u' ? hex_byte(text, i + 2, 4) : -1; byte >= 0) {
        out += static_cast<char>(byte);
        i += 5;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is kept literally, so "100%" stays "100%".
    if (const int byte = text[i] == '%' ? hex_byte(text, i + 1, 2) : -1; byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string without_line_breaks(const std::string& text) {
  std::string out = text;
  // Strips both LF and CR, so a value cut by "\r\n", "\n" or "\r" joins up again.
  std::erase_if(out, [](char c) { return c == '\n' || c == '\r'; });
  return out;
}

// The 8-byte pieces of the key id or the secret (the shortest value the
// masking looks for) that stand in `bytes` as they are or once their JSON
// escapes, percent-encoding and line breaks are undone, twice over: the
// diagnosis is a JSON document whose strings may hold escaped text themselves.
std::vector<std::string> key_pair_pieces_in(const std::string& bytes) {
  // Each undo works on the previous reading, so readings accumulate: the raw bytes, then
  // unescaped, then decoded, then joined, and the same three again. That makes seven readings in
  // all.
  std::vector<std::string> readings{bytes};
  std::string reading = bytes;
  for (int round = 0; round < 2; ++round) {
    for (auto undo : {json_unescaped, percent_decoded, without_line_breaks}) {
      reading = undo(reading);
      readings.push_back(reading);
    }
  }
  std::vector<std::string> found;
  // Every 8-byte window of each value is looked for. The `break` records a window once, however
  // many readings hold it.
  for (const std::string value : {OssStandIn::kSecret, OssStandIn::kKeyId})
    for (std::size_t at = 0; at + 8 <= value.size(); ++at)
      for (const auto& r : readings)
        if (r.find(value.substr(at, 8)) != std::string::npos) {
          found.push_back(value.substr(at, 8));
          break;
        }
  // An empty result means no window of either value survives in any reading.
  return found;
}

TEST_F(ReportBridge, TheKeyPairIsMaskedInEveryUploadedObjectWhateverItsForm) {
  const std::string secret = OssStandIn::kSecret;
  const std::string key_id = OssStandIn::kKeyId;
  Json payload = kPayload;
  // Each line puts the key pair in one form the masking must recognise in the uploaded log.
  const std::string log_lines[] = {
      "$ cat deployment.json",
      "{\"oss_access_key_id\": \"" + key_id + "\", \"oss_access_key_secret\": \"" + secret + "\"}",
      "SECRET: " + secret,
      "  access_key_secret: '" + secret + "'",
      "curl -u " + key_id + ":" + secret + " https://127.0.0.1/",
      // Cut by the terminal's wrapping or a program's own line breaks.
      "wrapped " + cut(secret, 7, "\n") + " | " + cut(key_id, 4, "\r\n"),
      "redrawn " + cut(secret, 12, "\r") + " done",
      // Percent-encoded, in either case of hex, one byte or all of them.
      "GET /?s=" + replaced(secret, "/", "%2F") + "&t=" + replaced(secret, "/", "%2f") +
          "&all=" + percent_encoded(secret, true) + "&id=" + percent_encoded(key_id, false),
      // JSON-escaped.
      "{\"s\": \"" + replaced(secret, "/", "\\/") + "\", \"u\": \"" + json_u_escaped(secret) + "\", \"id\": \"" +
          json_u_escaped(key_id) + "\"}",
  };
  std::string terminal_logs;
  for (const auto& line : log_lines) terminal_logs += line + "\n";
  payload["terminal_logs"] = terminal_logs;
  payload["description"] = "上传失败, 密钥 " + cut(secret, 9, "\r\n");
  payload["contact"] = percent_encoded(key_id, true);
  payload["console_errors"] = {"403 for " + cut(key_id, 3, "\n"), "signed with " + replaced(secret, "/", "\\/")};
  payload["system_env"] = {{"env", {{"CORVANTHE_OSS_ACCESS_KEY_SECRET", replaced(secret, "/", "%2f")}}}};
  payload["hardware_status"] = {{json_u_escaped(secret), cut(key_id, 5, "\r")}};
  const auto reply = bridge_.call("cmd_submit_feedback_report", {{"payload", payload}});
  ASSERT_TRUE(reply.ok) << reply.raw;
  EXPECT_TRUE(reply.value["success"].get<bool>()) << reply.raw;

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    const auto bytes = server_.stored(request["key"]);
    ASSERT_TRUE(bytes) << request.dump();
    // No 8-byte piece of the key pair may remain in any stored object, whichever reading is used.
    EXPECT_EQ(key_pair_pieces_in(*bytes), std::vector<std::string>{}) << request["key"] << ":\n" << *bytes;
  }
  // The line breaks that cut a value stay, so the log keeps its lines.
  const std::string log = *server_.stored(requests[1]["key"]);
  // A cut value keeps its line break after the mask. The "\n" inside the secret survives, the CRLF
  // inside the key id becomes LF, giving "\n\n" with the line's own break, and a lone CR stays.
  EXPECT_EQ(log, "$ cat deployment.json\n{\"oss_access_key_id\": \"******\", \"oss_access_key_secret\": \"******\"}\n"
                 "SECRET: ******\n  access_key_secret: '******'\ncurl -u ******:****** https://127.0.0.1/\n"
                 "wrapped ******\n | ******\n\n"
                 "redrawn ******\r done\n"
                 "GET /?s=******&t=******&all=******&id=******\n"
                 "{\"s\": \"******\", \"u\": \"******\", \"id\": \"******\"}\n");
  const Json diagnosis = Json::parse(*server_.stored(requests[2]["key"]));
  // The diagnosis keeps the description's CRLF, unlike the log, which turns CRLF into LF.
  EXPECT_EQ(diagnosis["description"], "上传失败, 密钥 ******\r\n");
  EXPECT_EQ(diagnosis["contact"], "******");
  // Masking also covers object keys, not only values.
  EXPECT_EQ(diagnosis["hardware_status"], Json::parse(R"({"******":"******\r"})"));
  expect_secret_nowhere();
}

}  // namespace
}  // namespace studio::test
