/*
 * Parses the update manifest with a strict JSON reader that fills RemoteLatestManifest and
 * RemotePlatformInfo while it scans. Reader moves one cursor, i_, over the text. Each record lists
 * its members with a required flag and a lambda that reads the value into place. record()
 * dispatches keys to those lambdas and passes unknown keys to skip_value. Every fault throws
 * ReadError from fail(), which turns the cursor into a line and column; read_manifest catches it
 * and returns the text. depth_ counts open containers through enter and leave.
 */
#include "updater/manifest.hpp"

#include <array>
#include <functional>
#include <span>

#include "bridge/args.hpp"
#include "bridge/json.hpp"
#include "common/utf8.hpp"

namespace studio {
namespace {

// Deeper nesting than this (in members that are skipped) is refused, so a
// hostile document cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// Thrown only by fail() and caught only in read_manifest, so a fault never returns partly filled
// records.
struct ReadError {
  std::string text;
};

// A strict reader that fills the records while it parses, so that every
// fault is reported where it stands.
class Reader {
 public:
  // The view is not copied, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : s_(text) {}

  RemoteLatestManifest document() {
    RemoteLatestManifest manifest = latest_manifest();
    skip_blanks();
    if (i_ < s_.size()) fail("trailing characters", true);
    return manifest;
  }

 private:
  using MemberReader = std::function<void()>;
  struct Member {
    const char* name;
    bool required;
    MemberReader read;
  };

  // The position is that of the last character read, or with `at_next` of
  // the character looked at next.
  [[noreturn]] void fail(const std::string& what, bool at_next = false) const {
    // Columns count from 1 on each line. Without at_next the count stops before i_, which after a
    // consumed token is its last character. Bytes are counted, so a multi-byte character adds
    // several columns.
    const size_t end = at_next ? i_ + 1 : i_;
    size_t line = 1, column = 0;
    for (size_t k = 0; k < end && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    throw ReadError{what + " at line " + std::to_string(line) + " column " + std::to_string(column)};
  }

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  int peek() {
    skip_blanks();
    // End of text gives -1; bytes are cast unsigned so they never collide with it.
    return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
  }

  RemoteLatestManifest latest_manifest() {
    RemoteLatestManifest m;
    // The array form maps elements to these entries in order, and only members[0] is checked for
    // presence there, so a required member must stay first.
    std::array<Member, 5> members = {{
        {"version", true, [&] { m.version = text("a string"); }},
        {"notes", false, [&] { m.notes = optional_text(); }},
        {"pub_date", false, [&] { m.pub_date = optional_text(); }},
        {"platforms", false, [&] { m.platforms = optional_platforms(); }},
        {"url", false, [&] { m.url = optional_text(); }},
    }};
    record("struct RemoteLatestManifest", members);
    return m;
  }

  RemotePlatformInfo platform_info() {
    RemotePlatformInfo p;
    std::array<Member, 2> members = {{
        {"url", true, [&] { p.url = text("a string"); }},
        {"signature", false, [&] { p.signature = optional_text(); }},
    }};
    record("struct RemotePlatformInfo", members);
    return p;
  }

  // A record: an object of named members or an array of values in member order.
  void record(const std::string& description, std::span<Member> members) {
    const int c = peek();
    if (c == '{') {
      enter();
      ++i_;
      // seen catches duplicates, and after the loop it also shows which required members never
      // appeared.
      std::vector<bool> seen(members.size(), false);
      object_members([&](const std::string& key) {
        for (size_t m = 0; m < members.size(); ++m) {
          if (key != members[m].name) continue;
          if (seen[m]) fail("duplicate field `" + key + "`");
          seen[m] = true;
          members[m].read();
          return;
        }
        // Unknown keys are discarded but still fully parsed, so they must be valid JSON.
        skip_value();
      });
      for (size_t m = 0; m < members.size(); ++m)
        if (members[m].required && !seen[m]) fail(std::string("missing field `") + members[m].name + "`");
      leave();
    } else if (c == '[') {
      enter();
      ++i_;
      size_t count = 0;
      // For example, "struct RemotePlatformInfo with 2 elements", used only in the zero-length
      // error.
      const std::string expected = description + " with " + std::to_string(members.size()) + " elements";
      while (true) {
        const int next = peek();
        if (next == -1) fail("EOF while parsing a list");
        if (next == ']') break;
        if (count > 0) {
          if (next != ',') fail("expected `,` or `]`", true);
          ++i_;
          if (peek() == ']') fail("trailing comma", true);
        }
        // An element beyond the last member, such as a third one for a two-member record, fails
        // here.
        if (count == members.size()) fail("trailing characters", true);
        members[count++].read();
      }
      // An empty array passes when the first member is optional. A short array leaves the
      // remaining members at their defaults.
      if (count == 0 && members[0].required) fail("invalid length 0, expected " + expected);
      // Steps over the "]" that the loop stopped on.
      ++i_;
      leave();
    } else {
      invalid_type(description);
    }
  }

  // Calls `on_key` for each member of the object whose "{" was just read; the
  // callback reads the value.
  void object_members(const std::function<void(const std::string&)>& on_key) {
    bool first = true;
    while (true) {
      int c = peek();
      if (c == -1) fail("EOF while parsing an object");
      if (c == '}') {
        ++i_;
        return;
      }
      if (!first) {
        if (c != ',') fail("expected `,` or `}`", true);
        ++i_;
        c = peek();
        if (c == '}') fail("trailing comma", true);
      }
      first = false;
      // Reached when the text ends right after a comma.
      if (c == -1) fail("EOF while parsing an object");
      if (c != '"') fail("key must be a string", true);
      const std::string key = string_token();
      // Keys go through the same string decoder as values, so an escaped key matches a member name
      // by its decoded text.
      if (peek() != ':') fail(peek() == -1 ? "EOF while parsing an object" : "expected `:`", true);
      ++i_;
      on_key(key);
    }
  }

  std::string text(const std::string& expected) {
    if (peek() != '"') invalid_type(expected);
    return string_token();
  }

  std::optional<std::string> optional_text() {
    if (take_null()) return std::nullopt;
    return text("a string");
  }

  std::optional<std::map<std::string, RemotePlatformInfo>> optional_platforms() {
    if (take_null()) return std::nullopt;
    if (peek() != '{') invalid_type("a map");
    enter();
    ++i_;
    std::map<std::string, RemotePlatformInfo> platforms;
    // A repeated platform key reads its record again and overwrites the entry, so the later one
    // wins; no duplicate check applies here.
    object_members([&](const std::string& key) { platforms[key] = platform_info(); });
    leave();
    return platforms;
  }

  bool take_null() {
    // Only a leading 'n' is taken as null; "nul" or "nope" then fails inside literal.
    if (peek() != 'n') return false;
    literal("null");
    return true;
  }

  // A value of the wrong kind: described as the JSON reader names it, with
  // the position after a scalar and at the bracket of a container.
  [[noreturn]] void invalid_type(const std::string& expected) {
    // A scalar is consumed before failing, so the column is its last character: {"version":5}
    // reports column 12. Containers use at_next, so the column is the bracket.
    const int c = peek();
    if (c == -1) fail("EOF while parsing a value");
    std::string found;
    if (c == '[' || c == '{') {
      fail(std::string("invalid type: ") + (c == '[' ? "sequence" : "map") + ", expected " + expected, true);
    } else if (c == '"') {
      // dump re-escapes the decoded text for the message.
      found = "string " + Json(string_token()).dump();
    } else if (c == 't' || c == 'f' || c == 'n') {
      const bool yes = c == 't';
      literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
      found = c == 'n' ? "null" : yes ? "boolean `true`" : "boolean `false`";
    } else {
      found = describe_found_value(number_token());
    }
    fail("invalid type: " + found + ", expected " + expected);
  }

  void literal(std::string_view word) {
    for (char expected : word) {
      if (i_ >= s_.size()) fail("EOF while parsing a value");
      if (s_[i_] != expected) fail("expected ident", true);
      ++i_;
    }
  }

  void enter() {
    // Every object or array counts, whether read or skipped; the 129th nested level fails.
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
  }
  void leave() { --depth_; }

  void skip_value() {
    const int c = peek();
    if (c == -1) fail("EOF while parsing a value");
    if (c == '"') {
      string_token();
    } else if (c == '{') {
      enter();
      ++i_;
      object_members([&](const std::string&) { skip_value(); });
      leave();
    } else if (c == '[') {
      enter();
      ++i_;
      bool first = true;
      while (true) {
        int next = peek();
        if (next == -1) fail("EOF while parsing a list");
        if (next == ']') break;
        if (!first) {
          if (next != ',') fail("expected `,` or `]`", true);
          ++i_;
          if (peek() == ']') fail("trailing comma", true);
        }
        first = false;
        skip_value();
      }
      ++i_;
      leave();
    } else if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else {
      number_token();
    }
  }

  // A JSON number, by the grammar; returned as JSON for its description.
  Json number_token() {
    const size_t start = i_;
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // Besides digits, this is where any stray character in value position, such as "x", is
    // rejected, since invalid_type and skip_value fall back to number_token.
    if (!digit()) fail(i_ >= s_.size() ? "EOF while parsing a value" : "expected value", true);
    // A leading zero ends the integer part, so for "012" the 1 is left for the caller, which then
    // fails on it.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) fail("invalid number", true);
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) fail("invalid number", true);
      while (digit()) ++i_;
    }
    try {
      // Only the span already checked against the grammar reaches Json::parse; a value it rejects
      // is reported as out of range.
      return Json::parse(s_.substr(start, i_ - start));
    } catch (const Json::exception&) {
      fail("number out of range");
    }
  }

  unsigned hex4() {
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      const char h = s_[i_++];
      // The shift comes before the OR, so "00e9" yields 0xE9.
      value <<= 4;
      if (h >= '0' && h <= '9') value |= h - '0';
      else if (h >= 'a' && h <= 'f') value |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') value |= h - 'A' + 10;
      else fail("invalid escape");
    }
    return value;
  }

  static void append_utf8(std::string& out, char32_t c) {
    // Encodes by code point range; for example, U+00E9 becomes C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // The string whose opening quote stands at the current position.
  std::string string_token() {
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      // Raw bytes below 0x20, newlines included, must be escaped inside a string.
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) fail("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            char32_t code = hex4();
            // A low surrogate cannot begin a pair and is refused.
            if (code >= 0xDC00 && code <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') fail("unexpected end of hex escape");
              i_ += 2;
              const char32_t low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
              // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, code);
            break;
          }
          default: fail("invalid escape");
        }
        continue;
      }
      // Raw bytes are copied only as whole UTF-8 sequences. A zero length with invalid unset means
      // the text ended mid-sequence; any other zero length is a bad code point.
      const Utf8Step step = utf8_step(s_, i_);
      if (step.length == 0) fail(step.invalid == 0 ? "EOF while parsing a string" : "invalid unicode code point");
      out.append(s_.substr(i_, step.length));
      i_ += step.length;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::variant<RemoteLatestManifest, std::string> read_manifest(std::string_view text) {
  try {
    // Only ReadError is turned into a result here; any other exception passes to the caller.
    return Reader(text).document();
  } catch (const ReadError& error) {
    return error.text;
  }
}

}  // namespace studio
