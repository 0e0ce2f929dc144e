#include "bridge/request_line.hpp"

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/json_text.hpp"

namespace studio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code unit of a "\uXXXX" escape at `at`, if that is one.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = is_digit(c)              ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Offsets of "\uXXXX" escapes of surrogates that are not one half of a pair.
// A page's JSON.stringify writes a lone surrogate of its text that way; the
// JSON reader refuses it, so it is read as U+FFFD instead.
std::vector<std::size_t> lone_surrogate_escapes(std::string_view text) {
  std::vector<std::size_t> lone;
  std::size_t pair_low = std::string_view::npos;  // the low half of a pair just seen
  for_each_escape_in_strings(text, [&](std::size_t at) {
    const auto unit = unicode_escape_at(text, at);
    if (!unit || at == pair_low) return;
    const auto next = unicode_escape_at(text, at + 6);
    if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) pair_low = at + 6;
    else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) lone.push_back(at);
  });
  return lone;
}

// Offsets of each "-0" number token outside strings that has no fraction or
// exponent (a "-0" right after "e" or "E" is an exponent, as in 1e-0). Such a token reads as the integer 0 here but as
// the float -0.0 in the JSON reader whose messages the bridge reproduces.
std::vector<std::size_t> negative_zero_tokens(std::string_view text) {
  std::vector<std::size_t> found;
  for_each_outside_strings(text, [&](std::size_t i) {
    if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
        !(i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E'))) {
      const char next = i + 2 < text.size() ? text[i + 2] : ' ';
      if (!is_digit(next) && next != '.' && next != 'e' && next != 'E') found.push_back(i);
    }
    return true;
  });
  return found;
}

// The line as the JSON reader is to read it: lone surrogates as U+FFFD, and
// the integer "-0" as the float -0.0, as the reader whose messages the bridge
// reproduces takes it. Nothing when the line reads as it stands, which spares
// a long line a copy.
std::optional<std::string> patched_json_text(std::string_view line) {
  const auto lone = lone_surrogate_escapes(line);
  const auto zeros = negative_zero_tokens(line);
  if (lone.empty() && zeros.empty()) return std::nullopt;
  std::string text(line);
  for (std::size_t at : lone) text.replace(at, 6, "\\uFFFD");  // same length
  if (zeros.empty()) return text;
  std::string patched;
  patched.reserve(text.size() + 2 * zeros.size());
  std::size_t from = 0;
  for (std::size_t at : zeros) {
    patched.append(text, from, at + 2 - from);
    patched += ".0";
    from = at + 2;
  }
  patched.append(text, from);
  return patched;
}

// The id of a line that is no request, as far as the line can be read: the
// last integer given as the top-level object's "id" before the text ends or
// stops being JSON. The page writes the id first, so its lines always have one.
class IdFinder {
 public:
  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
  bool string(Json::string_t&) { return value(nullptr); }
  bool binary(Json::binary_t&) { return value(nullptr); }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  Json id;

 private:
  bool value(const Json& v) {
    if (at_id_) id = v.is_number_integer() ? v : Json(nullptr);
    at_id_ = false;
    return true;
  }
  bool open() {
    value(nullptr);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool at_id_ = false;
};

// Whatever stops the reading (no memory left included) ends it with the id found so far.
Json recover_id(std::string_view text) {
  IdFinder finder;
  try {
    Json::sax_parse(text, &finder);
  } catch (...) {
  }
  return finder.id;
}

std::variant<BridgeRequest, std::string> read_request(std::string_view text) {
  auto read = read_json_document(text);
  if (auto* error = std::get_if<JsonTextError>(&read)) {
    std::string why = "the line is not JSON (" + error->what;
    if (error->byte > 0) why += " at byte " + std::to_string(error->byte);
    return why + ")";
  }
  auto& [json, repeated] = std::get<JsonDocument>(read);
  if (!json.is_object()) return std::string("a request must be a JSON object");
  const auto id = json.find("id");
  if (id == json.end() || !id->is_number_integer()) return std::string("\"id\" must be an integer");
  const auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) return std::string("\"cmd\" must be a string");
  BridgeRequest request{*id, cmd->get<std::string>(), Json::object(), {}};
  if (const auto args = json.find("args"); args != json.end()) {
    request.args = std::move(*args);
    request.repeated_in_args = repeated_within(repeated, "/args");
  }
  return request;
}

}  // namespace

std::variant<BridgeRequest, RefusedLine> parse_bridge_request(std::string_view line) {
  try {
    const auto patched = patched_json_text(line);
    const std::string_view text = patched ? std::string_view(*patched) : line;
    auto read = read_request(text);
    if (auto* request = std::get_if<BridgeRequest>(&read)) return std::move(*request);
    return RefusedLine{recover_id(text), std::get<std::string>(read)};
  } catch (const std::bad_alloc&) {
    return refuse_unread_line(line, kNoMemoryForLine);
  }
}

RefusedLine refuse_unread_line(std::string_view start, std::string why) {
  // Read up to the last byte outside strings only: no id stands in a string
  // left open at the cut, and the reader would copy all of that string into
  // the message of the error it meets there.
  std::size_t end = 0;
  for_each_outside_strings(start, [&](std::size_t i) {
    end = i + 1;
    return true;
  });
  return RefusedLine{recover_id(start.substr(0, end)), std::move(why)};
}

std::string overlong_line_text() { return "the line is longer than " + std::to_string(kMaxRequestLine) + " bytes"; }

namespace {
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

std::string reply_line(const Json& id, const Reply& reply) {
  if (reply.ok()) return compact(Json{{"id", id}, {"ok", true}, {"value", reply.json()}});
  return compact(Json{{"id", id}, {"ok", false}, {"error", reply.error_text()}});
}

std::string event_line(std::string_view event, const Json& payload) {
  return compact(Json{{"event", event}, {"payload", payload}});
}

}  // namespace studio
