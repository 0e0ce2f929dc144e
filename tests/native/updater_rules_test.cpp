// Pure rules of the update subsystem: versions, the manifest reader, the
// installer's file name, the announced length.
#include <gtest/gtest.h>

#include "updater/installer_download.hpp"
#include "updater/installer_name.hpp"
#include "updater/manifest.hpp"
#include "updater/update_check.hpp"
#include "updater/version_rules.hpp"

namespace studio {
namespace {

// Each case goes through normalize_version and then has the normalized text split at dots. Blanks,
// including Unicode ones, are trimmed, and everything from the first "-" on is cut. A piece counts
// as its number only when it is digits with at most one leading "+". So "+1" gives 1, while "++2",
// "x", "" or "abc" give 0. The empty string still yields one part, {0}, and "1." yields {1, 0}.
TEST(VersionRules, NormaliseAndSplit) {
  struct Case {
    std::string version;
    std::string normalized;
    std::vector<std::uint64_t> parts;
  };
  // The last case pins the 64-bit edge: 18446744073709551615 is the largest uint64 and is kept,
  // while one more overflows and that piece counts 0 instead.
  const Case cases[] = {
      {"0.2.1", "0.2.1", {0, 2, 1}},
      {"  v0.2.1\t", "0.2.1", {0, 2, 1}},
      {"\u3000v0.2.1\u00a0", "0.2.1", {0, 2, 1}},  // Unicode blanks
      {"vvV0.3", "0.3", {0, 3}},
      {"Vv0.3", "v0.3", {0, 3}},  // capital V first keeps the small v: its piece counts 0
      {"0.2.2-rc1", "0.2.2", {0, 2, 2}},
      {"1.x.0", "1.x.0", {1, 0, 0}},
      {"+1.++2.-3", "+1.++2.", {1, 0, 0}},
      {"", "", {0}},
      {"abc", "abc", {0}},
      {"1.", "1.", {1, 0}},
      {"18446744073709551615.18446744073709551616",
       "18446744073709551615.18446744073709551616",
       {18446744073709551615ull, 0}},
  };
  // The split is applied to the normalized string, not to the raw input, so each expected parts
  // list follows from the normalized column.
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_version(c.version), c.normalized) << c.version;
    EXPECT_EQ(parse_version_parts(normalize_version(c.version)), c.parts) << c.version;
  }
}

TEST(VersionRules, NewerThanCurrent) {
  for (const char* same_or_older : {"0.2.1", "v0.2.1", " 0.2.1 ", "0.2.1-beta", "0.2.1.0", "abc", "", "0.2", "0.1.9"})
    EXPECT_FALSE(is_newer_version(same_or_older, "0.2.1")) << same_or_older;
  // "1.x.0" splits to {1,0,0} and wins on its first part. "Vv0.3" normalizes to "v0.3", whose
  // first piece counts 0, so {0,3} beats {0,2,1} on the second part.
  for (const char* newer : {"0.2.2", "0.3", "1", "0.2.1.1", "v0.2.2-rc1", "Vv0.3", "1.x.0"})
    EXPECT_TRUE(is_newer_version(newer, "0.2.1")) << newer;
  // Absent trailing parts compare as zeros, so lists of different lengths can still be equal.
  EXPECT_EQ(compare_version_parts({1, 2}, {1, 2, 0, 0}), std::strong_ordering::equal);
}

// Returns the manifest held in read_manifest's variant. On a refusal it records a non-fatal
// failure with the reader's message and returns a default manifest, so the calling test keeps
// running.
RemoteLatestManifest read_ok(const std::string& text) {
  auto result = read_manifest(text);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << text << ": " << *error;
    return {};
  }
  return std::get<RemoteLatestManifest>(result);
}

// Unknown keys such as "extra" are skipped whatever they nest. A platform entry may be an object
// or a two-element array of url then signature.
TEST(ManifestReader, AcceptsObjectAndArrayForms) {
  auto full = read_ok(R"({"version":"0.3.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","extra":[1,{"x":null}],
    "platforms":{"linux-x86_64":{"url":"u1","signature":"s1"},"linux-x86_64":{"url":"u2"},"other":["u3","s3"]},
    "url":"top"})");
  EXPECT_EQ(full.version, "0.3.0");
  EXPECT_EQ(full.notes, "n");
  EXPECT_EQ(full.url, "top");
  ASSERT_TRUE(full.platforms);
  EXPECT_EQ(full.platforms->at("linux-x86_64").url, "u2");  // a repeated key keeps its later entry
  // The later entry had no signature, and nothing from the earlier entry carries over.
  EXPECT_EQ(full.platforms->at("linux-x86_64").signature, std::nullopt);
  EXPECT_EQ(full.platforms->at("other").signature, "s3");

  // An explicit null for each optional field reads as absent, the same as leaving it out; only
  // version is required.
  auto nulls = read_ok(R"({"version":"1","notes":null,"pub_date":null,"platforms":null,"url":null})");
  EXPECT_FALSE(nulls.notes || nulls.pub_date || nulls.platforms || nulls.url);

  // The array form is positional: version, notes, pub_date, platforms, url. Elements after the
  // last one given may be left off. Whitespace after the closing bracket is accepted.
  auto short_array = read_ok(R"(["1.0", "notes"])");
  EXPECT_EQ(short_array.version, "1.0");
  EXPECT_EQ(short_array.notes, "notes");
  auto long_array = read_ok("[\"1\",null,null,{\"k\":[\"u\"]},\"top\"]\n\t ");
  EXPECT_EQ(long_array.platforms->at("k").url, "u");
  // JSON escapes decode to UTF-8, and a surrogate pair becomes a single four-byte character.
  EXPECT_EQ(read_ok(R"({"version":"\u00e9\ud83d\ude00\n"})").version, "\u00e9\U0001F600\n");
}

// Messages must match the reader's wording exactly, ending in a line and column. The column is the
// last character read when the fault shows. For example, {"notes":"x"} is 13 characters long, so
// the missing version is reported at column 13, its closing brace; empty input reports column 0.
TEST(ManifestReader, RefusesWithTheReadersDescription) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The array form takes at most five elements. In ["1",null,null,null,null,null] the sixth
  // element starts at column 26 and is reported as trailing characters, while [] is a length error
  // that names five elements.
  const Case cases[] = {
      {R"({"notes":"x"})", "missing field `version` at line 1 column 13"},
      {R"({"version":"1","platforms":{"linux-x86_64":{"signature":"s"}}})", "missing field `url` at line 1 column 60"},
      {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 25"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1","notes":false})", "invalid type: boolean `false`, expected a string at line 1 column 28"},
      {R"({"version":"1","platforms":[]})", "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"version":"1","platforms":{"k":"u"}})",
       "invalid type: string \"u\", expected struct RemotePlatformInfo at line 1 column 35"},
      {R"("0.3")", "invalid type: string \"0.3\", expected struct RemoteLatestManifest at line 1 column 5"},
      {"[]", "invalid length 0, expected struct RemoteLatestManifest with 5 elements at line 1 column 1"},
      {R"(["1",null,null,null,null,null])", "trailing characters at line 1 column 26"},
      {R"({"version":"1"} x)", "trailing characters at line 1 column 17"},
      {R"({"version":"1"}{})", "trailing characters at line 1 column 16"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"version\":\"1\",\n\"notes\":\"a", "EOF while parsing a string at line 2 column 10"},
      {R"({"version":"1",})", "trailing comma at line 1 column 16"},
      {R"({"version" "1"})", "expected `:` at line 1 column 12"},
      {"<html>", "expected value at line 1 column 1"},
      {R"({"version":"1","x":tru})", "expected ident at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto result = read_manifest(c.text);
    const auto* error = std::get_if<std::string>(&result);
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(*error, c.error) << c.text;
  }
}

// The value under "x" nests 100000 arrays. The reader must refuse it with a message naming the
// recursion limit rather than descend that far.
TEST(ManifestReader, RefusesHostileNesting) {
  const std::string deep = R"({"version":"1","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto result = read_manifest(deep);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_NE(std::get<std::string>(result).find("recursion limit exceeded"), std::string::npos);
}

// Platform keys are tried in this order. A key whose url is blank after trimming is skipped, and a
// chosen platform url is returned trimmed, with its own signature. If no key yields a url, the
// top-level url is used as it stands, untrimmed and with no signature, unless it is blank. In
// every fallback case platform_key still names the first key.
TEST(UpdateCheck, ChoosesThisPlatformsInstaller) {
  EXPECT_STREQ(update_platform_keys()[0], "linux-x86_64");
  EXPECT_STREQ(update_platform_keys()[1], "linux-x64");
  struct Case {
    std::string manifest;
    std::optional<std::string> url;
    std::string key;
    std::optional<std::string> signature;
  };
  const Case cases[] = {
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":" \t","signature":"a"},
           "linux-x64":{"url":"  https://h/x64.run ","signature":"b"}},"url":"https://h/top"})",
       "https://h/x64.run", "linux-x64", "b"},
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":"https://h/a.run"},"linux-x64":{"url":"https://h/b"}}})",
       "https://h/a.run", "linux-x86_64", std::nullopt},
      {R"({"version":"1","platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"w"}},"url":" https://h/t "})",
       " https://h/t ", "linux-x86_64", std::nullopt},
      {R"({"version":"1","platforms":{"windows-x86_64":{"url":"https://h/w.exe"}},"url":"  "})", std::nullopt,
       "linux-x86_64", std::nullopt},
      {R"({"version":"1"})", std::nullopt, "linux-x86_64", std::nullopt},
  };
  for (const auto& c : cases) {
    const DownloadChoice choice = choose_download(read_ok(c.manifest));
    EXPECT_EQ(choice.url, c.url) << c.manifest;
    EXPECT_EQ(choice.platform_key, c.key) << c.manifest;
    EXPECT_EQ(choice.signature, c.signature) << c.manifest;
  }
}

// The given filename is tried first, then the url's last path segment with the query removed, then
// a default name. A candidate is refused when it is blank or holds "/", "\\", ":" or NUL, or is
// "." or "..". An accepted filename keeps its blanks, and the fragment and percent escapes of a
// url segment stay as they are.
TEST(InstallerFileName, TakesTheFirstPlainCandidate) {
  struct Case {
    std::optional<std::string> filename;
    std::string url;
    std::string name;
  };
  // The default name takes the url segment's extension when there is a non-empty one, as ".exe"
  // from "setup.exe", and ".run" otherwise, as for "download" or "a:b.".
  const Case cases[] = {
      {std::nullopt, "https://h/r/Setup-1.2.exe?sig=a/b.c", "Setup-1.2.exe"},
      {std::nullopt, "https://h/r/studio-0.3.0-linux-x86_64.run", "studio-0.3.0-linux-x86_64.run"},
      {std::nullopt, "https://h/r/download", "Corvanthe_Studio_Update.run"},
      {std::nullopt, "https://h/r/", "Corvanthe_Studio_Update.run"},
      {std::nullopt, "https://h/a%20b.run#frag", "a%20b.run#frag"},
      {std::nullopt, "https://h/C:\\x\\setup.exe", "Corvanthe_Studio_Update.exe"},  // not plain: default, its extension
      {std::nullopt, "https://h/a:b.", "Corvanthe_Studio_Update.run"},
      {std::nullopt, "setup.run", "setup.run"},
      {std::string(" my.run "), "https://h/x.run", " my.run "},
      {std::string("   "), "https://h/x.run", "x.run"},
      {std::string("a/b.run"), "https://h/x.run", "x.run"},
      {std::string("a\\b.run"), "https://h/x", "Corvanthe_Studio_Update.run"},
      {std::string("c:evil"), "https://h/x.run", "x.run"},
      {std::string(".."), "https://h/..", "Corvanthe_Studio_Update.run"},
      {std::string("."), "https://h/x.run", "x.run"},
      {std::string("a\0b", 3), "https://h/x.run", "x.run"},
      {std::string("plain"), "https://h/x.run", "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_installer_file_name(c.filename, c.url), c.name) << c.url << " / " << c.filename.value_or("-");
}

// Only digits after at most one "+" and within 64 bits are read. Absence, emptiness, a blank, "-",
// trailing text or overflow all give 0, so 0 also stands for an unknown length.
TEST(InstallerDownload, AnnouncedLength) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"1234", 1234},
      {"+5", 5},
      {"++5", 0},
      {"-5", 0},
      {" 5", 0},
      {"5x", 0},
      {"+", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_content_length(value), expected) << value.value_or("-");
}

// dump() keeps the fields in the order update_progress writes them, not sorted. A NaN percent
// becomes null, since JSON has no NaN.
TEST(InstallerDownload, ProgressRecordKeepsItsFieldOrder) {
  EXPECT_EQ(
      update_progress(5, 10, 50.0, "downloading", "m", std::nullopt).dump(),
      R"({"downloaded_bytes":5,"total_bytes":10,"percent":50.0,"status":"downloading","message":"m","file_path":null})");
  EXPECT_TRUE(update_progress(0, 0, std::nan(""), "error", std::nullopt, "/p")["percent"].is_null());
}

}  // namespace
}  // namespace studio
