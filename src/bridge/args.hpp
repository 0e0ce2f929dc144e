#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/json.hpp"
#include "common/json_text.hpp"

namespace studio {

enum class ArgKind { text, optional_text, text_list, u16, record };

// Checks a record argument, given the names its objects repeat; returns the
// failure detail, or nothing when the value is acceptable.
using RecordCheck = std::function<std::optional<std::string>(const Json&, const RepeatedMembers&)>;

struct ArgSpec {
  std::string key;
  ArgKind kind;
  std::string record_description = {};  // e.g. "struct FeedbackReportPayload"
  RecordCheck check_record = {};
  // Text is refused when it holds a NUL: paths, programs, arguments, addresses
  // and names end at one on their way to the system, which would then act on
  // less than was asked. Only text passed on as bytes may hold one.
  bool may_hold_nul = false;
};

// A JSON argument body, with the names its objects give more than once.
struct JsonBody {
  JsonBody(Json value, RepeatedMembers repeated = {}) : value(std::move(value)), repeated(std::move(repeated)) {}
  Json value;
  RepeatedMembers repeated;
};

// The argument body of a call: JSON, or raw bytes (which no keyed argument accepts).
struct RawBytes {};
using ArgBody = std::variant<JsonBody, RawBytes>;

// Decoded arguments, looked up by key. Only keys of the command's spec are held.
class Args {
 public:
  [[nodiscard]] std::string text(const std::string& key) const;
  [[nodiscard]] std::optional<std::string> optional_text(const std::string& key) const;
  [[nodiscard]] std::vector<std::string> text_list(const std::string& key) const;
  [[nodiscard]] std::uint16_t u16(const std::string& key) const;
  [[nodiscard]] const Json& record(const std::string& key) const;
  // The names the record's objects repeat.
  [[nodiscard]] const RepeatedMembers& repeated_in(const std::string& key) const;

  void set(const std::string& key, Json value, RepeatedMembers repeated = {}) {
    values_[key] = std::move(value);
    if (!repeated.empty()) repeated_[key] = std::move(repeated);
  }

 private:
  std::map<std::string, Json> values_;
  std::map<std::string, RepeatedMembers> repeated_;
};

// Decodes the keys in order; the first failure gives the bridge's full text
// "invalid args `{key}` for command `{command}`: {detail}".
std::variant<Args, std::string> decode_args(const std::string& command, const std::vector<ArgSpec>& specs,
                                            const ArgBody& body);

// How the JSON reader names a value it found: "null", "boolean `true`",
// "integer `-1`", "floating point `24.0`", "string \"x\"", "sequence", "map".
std::string describe_found_value(const Json& value);

}  // namespace studio
