// Pure parsers and text rules of the inspection commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "common/utf8.hpp"
#include "device/dataset_scan.hpp"
#include "device/git_status.hpp"
#include "device/path_text.hpp"
#include "device/robot_host_probe.hpp"
#include "device/serial_ports.hpp"

namespace studio {
namespace {

TEST(DeviceUtf8, InvalidSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "中文"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE4\xB8", "\uFFFD"},  // truncated 3-byte sequence: one maximal subpart
      {"\xE4\xB8"
       "x",
       "\uFFFD"
       "x"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate: each byte invalid on its own
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\U0001F600"},
  };
  // Each case names the bytes that cannot begin a valid sequence: E4 B8 is a valid but cut-off
  // prefix and becomes one U+FFFD, while ED A0 80, C0 AF and F4 90 80 80 can never start a valid
  // sequence, so every byte becomes its own U+FFFD.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    // Valid input decodes to itself and every invalid case here decodes to different text, so
    // comparing input and output gives the expected validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(DeviceUtf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n abc \v\f"), "abc");
  // U+3000, U+00A0, U+2028 and U+0085 are trimmed too, so the rule goes by Unicode white space
  // rather than ASCII alone.
  EXPECT_EQ(trim_unicode_whitespace("\u3000\u00A0COM3\u2028\u0085"), "COM3");
  EXPECT_EQ(trim_unicode_whitespace("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  // A string of white space only trims to the empty string.
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
}

// join_path adds a slash only when the base does not already end in one, so "/" and "outputs" give
// "/outputs" rather than "//outputs"; an empty base returns the part unchanged instead of making
// it absolute.
TEST(DevicePathText, JoinsWithOneSeparatorAndKeepsThePart) {
  EXPECT_EQ(join_path("/home/me", "work/corvanthe"), "/home/me/work/corvanthe");
  EXPECT_EQ(join_path("/home/me/", "corvanthe"), "/home/me/corvanthe");
  EXPECT_EQ(join_path("", "calibration/teleoperators/so_leader"), "calibration/teleoperators/so_leader");
  EXPECT_EQ(join_path("/", "outputs"), "/outputs");
}

// `reg query HKLM\HARDWARE\DEVICEMAP\SERIALCOMM` as Windows prints it.
TEST(DeviceRegQueryParser, ReadsPortsFromValueLinesOnly) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> ports;
  } cases[] = {
      {"key line alone gives no COMM", "\r\nHKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\r\n\r\n", {}},
      {"byte order and CRLF",
       "\r\nHKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\r\n"
       "    \\Device\\USBSER000    REG_SZ    COM3\r\n"
       "    \\Device\\USBSER001    REG_SZ    COM10\r\n\r\n",
       {"COM10", "COM3"}},
      {"duplicates once",
       "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\n    \\Device\\A    REG_SZ    COM4\n"
       "    \\Device\\B    REG_SZ    COM4\n",
       {"COM4"}},
      {"data up to white space", "    \\Device\\Silabser0    REG_SZ    COM7 (USB)\n", {"COM7"}},
      {"last line without line feed", "    \\Device\\Serial0    REG_SZ    COM1", {"COM1"}},
      {"value name holding COM does not stand in for the data",
       "    \\Device\\VCOM0    REG_SZ    COM12\r\n",
       {"COM12"}},
      {"data without COM", "    \\Device\\Odd0    REG_SZ    PORT9\n", {}},
      {"empty output (missing key)", "", {}},
      {"ideographic space ends the name", "    \\Device\\X    REG_SZ    COM5\u3000tail\n", {"COM5"}},
      {"invalid bytes decode lossily", "    \\Device\\X    REG_SZ    COM6\xFF\n", {"COM6\uFFFD"}},
  };
  // The expected lists are in byte order, so "COM10" sorts before "COM3", and a port named twice
  // appears once; only the data after REG_SZ is read, up to the first white space.
  for (const auto& c : cases) EXPECT_EQ(parse_reg_query_ports(c.output), c.ports) << c.name;
}

// One leading plus is accepted; a minus, a second plus, a lone plus, an empty string, and
// 4294967296 (one past 2^32 - 1) all give no value.
TEST(DeviceGitText, CommitCountsParseLikeUnsigned32) {
  EXPECT_EQ(parse_u32("5"), 5u);
  EXPECT_EQ(parse_u32("+5"), 5u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u32("-1"), std::nullopt);
  EXPECT_EQ(parse_u32("++5"), std::nullopt);
  EXPECT_EQ(parse_u32("five"), std::nullopt);
  EXPECT_EQ(parse_u32(""), std::nullopt);
  EXPECT_EQ(parse_u32("+"), std::nullopt);
}

TEST(DeviceDatasetInfo, EpisodeCountRules) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> count;
  } cases[] = {
      {R"({"total_episodes": 30})", 30u},
      {" \n{\"fps\": 30, \"total_episodes\": 7}\n ", 7u},
      {R"({"total_episodes": 0})", std::nullopt},
      {R"({"total_episodes": -1})", std::nullopt},
      {R"({"total_episodes": 12.0})", std::nullopt},
      {R"({"total_episodes": 1e2})", std::nullopt},
      {R"({"total_episodes": "30"})", std::nullopt},
      {R"({"episodes": 30})", std::nullopt},
      {R"({"total_episodes": 4294967296})", std::nullopt},  // low 32 bits are 0
      {R"({"total_episodes": 4294967297})", 1u},
      {R"({"total_episodes": 18446744073709551615})", 4294967295u},
      {R"({"total_episodes": 18446744073709551616})", std::nullopt},  // beyond 64 bits
      {R"([30])", std::nullopt},
      {R"({"total_episodes": 3} trailing)", std::nullopt},
      {"{\"total_episodes\": 3, \"x\": \"\xFF\"}", std::nullopt},  // not UTF-8
      {"\xEF\xBB\xBF{\"total_episodes\": 3}", std::nullopt},
  };
  // Zero, negative, fractional, exponent, quoted, missing-key, non-object, trailing-text,
  // non-UTF-8 and BOM-led input give no count; a large integer keeps its low 32 bits, so
  // 4294967297 (2^32 + 1) gives 1, while 2^32 gives 0 and is rejected like zero.
  for (const auto& c : cases) EXPECT_EQ(episode_count_from_info(c.text), c.count) << c.text;
}

TEST(DeviceRobotHost, OnlyLiteralAddressesParse) {
  auto v4 = parse_literal_socket_address("192.168.10.2:22");
  ASSERT_TRUE(v4);
  // The storage is read as sockaddr_in to check the family, and the port is in network byte order,
  // hence ntohs.
  auto* in4 = reinterpret_cast<const sockaddr_in*>(&v4->storage);
  EXPECT_EQ(in4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(in4->sin_port), 22);

  auto v6 = parse_literal_socket_address("[fe80::1]:5556");
  ASSERT_TRUE(v6);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&v6->storage)->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&v6->storage)->sin6_port), 5556);

  // Host names, IPv6 without brackets, a missing or out-of-range port (65536), a plus on the port,
  // surrounding text, a leading zero octet, an octet of 256, and three or five octets are all
  // rejected.
  for (const char* bad : {"robot.local:22", "localhost:22", ":22", "::1:22", "fe80::1:22", "[::1]22",
                          "[::1]:", "1.2.3:22", "1.2.3.4.5:22", "01.2.3.4:22", "1.2.3.4:65536", "1.2.3.4:+22",
                          " 1.2.3.4:22", "1.2.3.4:22:22", "[robot.local]:22", "1.2.3.256:22"})
    EXPECT_FALSE(parse_literal_socket_address(bad)) << bad;
}

}  // namespace
}  // namespace studio
