// Pure pieces of a problem report: masking, line splitting, Base64, times and the storage signature.
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "feedback/feedback_report.hpp"
#include "feedback/log_masking.hpp"
#include "feedback/oss_signature.hpp"
#include "feedback/report_clock.hpp"
#include "feedback/secret_values.hpp"

namespace studio::test {
namespace {

using namespace std::chrono;

ReportTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds fraction = {}) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + fraction;
}

TEST(LogMasking, EachKeywordCutsAfterItsFirstEquals) {
  struct Case {
    const char* line;
    const char* stored;
  };
  const Case cases[] = {
      {"TOKEN=abc SECRET=def", "TOKEN=******"},
      {"export ACCESS_KEY_SECRET=LTAI5tQ # keep out", "export ACCESS_KEY_SECRET=******"},
      {"token=abc", "token=******"},
      {"passwd=hunter2", "passwd=******"},
      {"PASSWORD=", "PASSWORD="},
      {"token: abc", "token: abc"},
      {"数据 token=abc", "数据 token=******"},
      {"AK_ID=x PASSWORD", "AK_ID=******"},
      {"a=b then Secret=c=d", "a=b then Secret=******"},
      {"tok en=x", "tok en=x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.line), c.stored) << c.line;
}

TEST(LogMasking, LinesAreSplitAtLineFeedsAndEachEndsWithOne) {
  struct Case {
    const char* log;
    const char* stored;
  };
  const Case cases[] = {
      {"a\r\nb", "a\nb\n"},
      {"a\n\nb\n", "a\n\nb\n"},
      {"", ""},
      {"\n", "\n"},
      {"a\rb\r", "a\rb\r\n"},
      {"x\r\n\r\n", "x\n\n"},
      {"one token=t\ntwo", "one token=******\ntwo\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_terminal_log(c.log), c.stored) << c.log;
}

TEST(SecretValues, EveryOccurrenceIsMaskedLiterally) {
  const SecretValues secrets({"tEsT-SeCrEt-9f2c", "TESTKEYID", "abababab", ".*+?[x](y)", "a******b", "short", ""});
  struct Case {
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {R"("oss_access_key_secret": "tEsT-SeCrEt-9f2c",)", R"("oss_access_key_secret": "******",)"},
      {"SECRET: tEsT-SeCrEt-9f2c", "SECRET: ******"},
      {"tEsT-SeCrEt-9f2ctEsT-SeCrEt-9f2c and TESTKEYID", "****** and ******"},  // adjacent runs join
      {"TESTKEYIDtEsT-SeCrEt-9f2c", "******"},
      {"ababababab", "******"},                                // overlapping occurrences
      {"xx.*+?[x](y)xx .*+?[q](y)", "xx******xx .*+?[q](y)"},  // a value is no pattern
      {"aa******bb", "******"},                                // unmasking reveals another
      {"short and a b c", "short and a b c"},                  // too short to be a key
      {"tEsT-SeCrEt-9f2C", "tEsT-SeCrEt-9f2C"},                // another value
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets.masked(c.text), c.stored) << c.text;
  EXPECT_TRUE(secrets.occur_in(std::string("\x89PNG\0TESTKEYID\0", 15)));
  EXPECT_FALSE(secrets.occur_in("short"));
  EXPECT_EQ(SecretValues().masked("tEsT-SeCrEt-9f2c"), "tEsT-SeCrEt-9f2c");
}

TEST(SecretValues, CutByLineBreaksAndEscapedFormsAreMaskedToo) {
  // A key secret as the storage service hands them out: it holds "/", "+" and "=".
  const SecretValues secrets({"k3y/Sec+ret=9f", "TESTKEYID"});
  struct Case {
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {"at k3y/Sec+r\net=9f end", "at ******\n end"},                // a wrapped terminal row
      {"k3y/Sec+r\r\net=9f\nnext", "******\r\n\nnext"},              // breaks stay, so the lines do
      {"k\n3\ry/S\r\nec+ret=9f", "******\n\r\r\n"},                  // cut more than once
      {"\nk3y/Sec+ret=9f\n", "\n******\n"},                          // breaks around it are not its own
      {"TESTKEY\nID and TESTKEYI", "******\n and TESTKEYI"},         // a piece alone is no value
      {"?s=k3y%2FSec%2Bret%3D9f&x", "?s=******&x"},                  // percent-encoded
      {"?s=k3y%2fSec%2bret%3d9f&x", "?s=******&x"},                  // ... in lower-case hex
      {"%6B%33%79%2F%53%65%63%2B%72%65%74%3D%39%66", "******"},      // every byte encoded
      {"?s=k3y%2\nFSec%2Bret%3D9f", "?s=******\n"},                  // a break inside an escape
      {R"({"s":"k3y\/Sec+ret=9f"})", R"({"s":"******"})"},           // JSON's escaped slash
      {R"({"s":"k3y\u002fSec\u002Bret=9f"})", R"({"s":"******"})"},  // JSON's \u escapes
      {"k3y/Sec+ret=9", "k3y/Sec+ret=9"},                            // one byte short
      {"k3y%2FSec%2Bret%3D9", "k3y%2FSec%2Bret%3D9"},
      {"k3y%2Sec+ret=9f", "k3y%2Sec+ret=9f"},      // a broken escape
      {"k3y /Sec+ret=9f", "k3y /Sec+ret=9f"},      // a space is no line break
      {"k3y\\\nSec+ret=9f", "k3y\\\nSec+ret=9f"},  // a backslash alone stands for nothing
  };
  for (const auto& c : cases) EXPECT_EQ(secrets.masked(c.text), c.stored) << c.text;
  EXPECT_TRUE(secrets.occur_in("x TESTKEY\r\nID y"));
  EXPECT_TRUE(secrets.occur_in("k3y%2fSec%2bret%3d9f"));
  EXPECT_FALSE(secrets.occur_in("TESTKEY ID"));
}

TEST(StrictBase64, OnlyTheCanonicalFormDecodes) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"AP8=", std::string("\x00\xff", 2)},
      {"QQ", std::nullopt},    // padding left out
      {"QR==", std::nullopt},  // stray bits in the last symbol
      {"QUJ=", std::nullopt},
      {"QU JD", std::nullopt},  // white space inside
      {"QUJD\n", std::nullopt},
      {"QQ==QUJD", std::nullopt},  // padding before the end
      {"Q===", std::nullopt},
      {"QUJ-", std::nullopt},  // URL-safe alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
}

TEST(StrictBase64, ScreenshotTextIsADataUrlOrTrimmedBareBase64) {
  EXPECT_EQ(decode_screenshot_data_url("data:image/jpeg;base64,QUJD"), "ABC");
  EXPECT_EQ(decode_screenshot_data_url("  QUJD\r\n"), "ABC");
  EXPECT_EQ(decode_screenshot_data_url("data:image/png;base64,"), "");
  EXPECT_EQ(decode_screenshot_data_url("data:image/png;base64, QUJD"), std::nullopt);  // not trimmed after the marker
  EXPECT_EQ(decode_screenshot_data_url("QU\nJD"), std::nullopt);
  EXPECT_EQ(decode_screenshot_data_url("QQ"), std::nullopt);
  EXPECT_EQ(decode_screenshot_data_url("x base64,QQ== base64,QUJD"), std::nullopt);  // after the first marker
}

TEST(ReportClock, IdentifierPrefixAndTimesFromOneReading) {
  const auto at = utc(2025, 11, 3, 6, 15, 2, milliseconds(123));
  EXPECT_EQ(make_report_id(at, at), "report_20251103_061502_ceeb");
  // The hex digits come from the second reading, padded to four.
  EXPECT_EQ(make_report_id(at, ReportTime(milliseconds(0x10005))), "report_20251103_061502_0005");
  EXPECT_EQ(report_key_prefix(at, "report_x"), "studio/reports/2025-11-03/report_x/");
  EXPECT_EQ(http_date(at), "Mon, 03 Nov 2025 06:15:02 GMT");
  EXPECT_EQ(http_date(utc(2026, 2, 1, 23, 5, 9)), "Sun, 01 Feb 2026 23:05:09 GMT");

  const struct {
    nanoseconds fraction;
    const char* text;
  } created[] = {
      {nanoseconds(0), "2025-11-03T06:15:02+00:00"},
      {milliseconds(120), "2025-11-03T06:15:02.120+00:00"},
      {microseconds(123456), "2025-11-03T06:15:02.123456+00:00"},
      {nanoseconds(123456700), "2025-11-03T06:15:02.123456700+00:00"},
      {nanoseconds(1), "2025-11-03T06:15:02.000000001+00:00"},
  };
  for (const auto& c : created) EXPECT_EQ(rfc3339_utc(utc(2025, 11, 3, 6, 15, 2, c.fraction)), c.text);
}

TEST(OssSignature, PublishedVectorAndTheStringToSign) {
  // The storage service's published example of its version 1 header signature.
  EXPECT_EQ(oss_signature("OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV",
                          "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\nThu, 17 Nov 2005 18:49:58 "
                          "GMT\nx-oss-magic:abracadabra\nx-oss-meta-author:foo@bar.com\n/oss-example/nelson"),
            "26NBxoKdsyly4EDv6inkoDft/yA=");

  DeploymentConfig config;
  config.oss_bucket = "bkt";
  config.oss_endpoint = "oss-test.example";
  config.oss_access_key_id = "KEYID";
  config.oss_access_key_secret = "sekrit";
  const auto at = utc(2025, 11, 3, 6, 15, 2, milliseconds(999));
  const auto signed_headers = sign_oss_request(config, "studio/reports/a.log", "text/plain; charset=utf-8", at);
  EXPECT_EQ(signed_headers.date, "Mon, 03 Nov 2025 06:15:02 GMT");
  EXPECT_EQ(signed_headers.authorization,
            "OSS KEYID:" + oss_signature("sekrit", "PUT\n\ntext/plain; charset=utf-8\nMon, 03 Nov 2025 06:15:02 "
                                                   "GMT\n/bkt/studio/reports/a.log"));
  // Another second, another date and signature.
  EXPECT_NE(
      sign_oss_request(config, "studio/reports/a.log", "text/plain; charset=utf-8", at + seconds(1)).authorization,
      signed_headers.authorization);
  EXPECT_EQ(object_public_url(config, "studio/reports/x/diagnosis.json"),
            "https://bkt.oss-test.example/studio/reports/x/diagnosis.json");
}

}  // namespace
}  // namespace studio::test
