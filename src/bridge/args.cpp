/*
 * Decodes a command's arguments from a call body and reads them back by key. decode_args walks the
 * specs in order against a JSON body, checks each found value's kind with check_kind, and stores
 * accepted values, plus the repeated member names inside record values, in an Args. Failure
 * details name the value found through describe_found_value, whose format_float and quote_debug
 * render numbers and strings the way the JSON reader's messages do. The Args accessors convert
 * without checking again, so they expect keys and kinds that decode_args has already accepted.
 */
#include "bridge/args.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace studio {
namespace {

// Shortest round-trip digits laid out the way the JSON reader prints floats:
// plain up to 16 integer digits ("24.0", "0.001"), exponent form beyond ("1e300").
std::string format_float(double value) {
  char buf[64];
  // Scientific form gives the shortest digits that read back to the same double, e.g. 24.0 becomes
  // "2.4e+01" and 0.001 becomes "1e-03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e_pos = sci.find('e');
  std::string mantissa = sci.substr(0, e_pos);
  // std::stoi accepts the explicit sign, so "+01" gives 1 and "-03" gives -3.
  int exp10 = std::stoi(sci.substr(e_pos + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int length = static_cast<int>(digits.size());
  // For "2.4e+01": digits "24", length 2, exp10 1, so k = 0 and kk = 2, which takes the first
  // branch and gives "24.0".
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  std::string out;
  if (k >= 0 && kk <= 16) {
    out = digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out = digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out = "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return sign + out;
}

// Whether the debug form of a string writes this code point as \u{hex}: grapheme
// extenders and everything that is not printable (separators other than the
// space, control, format, surrogate, private-use and unassigned code points).
bool needs_unicode_escape(UChar32 cp) {
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(cp)) {
    case U_SPACE_SEPARATOR: return cp != ' ';
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    default: return false;
  }
}

// A string in double quotes with the debug escapes the JSON reader's messages
// use: \0 \t \r \n \\ \" and \u{hex} for code points that need it.
std::string quote_debug(const std::string& s) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    // U8_NEXT yields a negative code point for an ill-formed sequence; it is shown as U+FFFD.
    if (cp < 0) cp = 0xFFFD;  // parsed JSON text is valid UTF-8; never expected
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (needs_unicode_escape(cp)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
      out += hex;
    } else {
      // Code points that need no escape are copied as their original UTF-8 bytes.
      out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out + "\"";
}

std::string invalid_type(const Json& found, const std::string& expected) {
  return "invalid type: " + describe_found_value(found) + ", expected " + expected;
}

std::optional<std::string> check_text(const ArgSpec& spec, const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  if (!spec.may_hold_nul && v.get_ref<const std::string&>().find('\0') != std::string::npos)
    return "invalid value: " + describe_found_value(v) + ", expected a string without NUL characters";
  return std::nullopt;
}

// The detail text of a value that does not have the argument's kind, or nothing.
std::optional<std::string> check_kind(const ArgSpec& spec, const Json& v, const RepeatedMembers& repeated) {
  switch (spec.kind) {
    case ArgKind::text:
    case ArgKind::optional_text: return check_text(spec, v);
    case ArgKind::text_list:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& item : v)
        if (auto failure = check_text(spec, item)) return failure;
      return std::nullopt;
    case ArgKind::u16:
      // The parser stores a non-negative integer as unsigned and a negative one as signed, so both
      // forms are range-checked. A float such as 24.0 falls through to invalid_type.
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > 65535) return "invalid value: " + describe_found_value(v) + ", expected u16";
        return std::nullopt;
      }
      if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || n > 65535) return "invalid value: " + describe_found_value(v) + ", expected u16";
        return std::nullopt;
      }
      return invalid_type(v, "u16");
    case ArgKind::record:
      // A record's own check decides which JSON forms it takes (some take an array too).
      if (spec.check_record) return spec.check_record(v, repeated);
      if (!v.is_object()) return invalid_type(v, spec.record_description);
      return std::nullopt;
  }
  // Reached only by a kind value outside the enumerators.
  return std::nullopt;
}

}  // namespace

std::string describe_found_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote_debug(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::variant<Args, std::string> decode_args(const std::string& command, const std::vector<ArgSpec>& specs,
                                            const ArgBody& body) {
  Args args;
  auto fail = [&](const ArgSpec& spec, const std::string& detail) {
    return "invalid args `" + spec.key + "` for command `" + command + "`: " + detail;
  };
  for (const auto& spec : specs) {
    // The bytes check sits inside the loop: a command with no specs accepts a bytes body and gets
    // empty Args.
    if (std::holds_alternative<RawBytes>(body))
      return fail(spec, "command " + command + " expected a value for key " + spec.key +
                            " but the IPC call used a bytes payload");
    const auto& [json, repeated] = std::get<JsonBody>(body);
    // A key given twice counts with its last value.
    const auto found = json.is_object() ? json.find(spec.key) : json.end();
    const bool optional = spec.kind == ArgKind::optional_text;
    if (found == json.end()) {
      if (optional) continue;
      return fail(spec, "command " + command + " missing required key " + spec.key);
    }
    // An explicit null is treated as absent, so optional_text later returns nothing for it.
    if (optional && found->is_null()) continue;
    RepeatedMembers inside;
    if (spec.kind == ArgKind::record && !repeated.empty())
      inside = repeated_within(repeated, (Json::json_pointer() / spec.key).to_string());
    if (auto detail = check_kind(spec, *found, inside)) return fail(spec, *detail);
    // Only values that passed check_kind are stored, which the accessors below rely on.
    args.set(spec.key, *found, std::move(inside));
  }
  return args;
}

// at() throws for a key the command's spec does not hold.
std::string Args::text(const std::string& key) const { return values_.at(key).get<std::string>(); }

std::optional<std::string> Args::optional_text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.get<std::string>();
}

std::vector<std::string> Args::text_list(const std::string& key) const {
  return values_.at(key).get<std::vector<std::string>>();
}

std::uint16_t Args::u16(const std::string& key) const {
  // The stored value was checked to lie in 0..65535, so this cast never truncates.
  return static_cast<std::uint16_t>(values_.at(key).get<std::int64_t>());
}

const Json& Args::record(const std::string& key) const { return values_.at(key); }

const RepeatedMembers& Args::repeated_in(const std::string& key) const {
  // A static empty set lets the returned reference stay valid for keys without repeats.
  static const RepeatedMembers none;
  const auto it = repeated_.find(key);
  return it == repeated_.end() ? none : it->second;
}

}  // namespace studio
