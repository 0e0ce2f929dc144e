#include "bridge/request_line.hpp"

#include <vector>

#include "bridge/json_text.hpp"

namespace studio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Offsets of each "-0" number token outside strings that has no fraction or
// exponent (a "-0" right after "e" or "E" is an exponent, as in 1e-0). Such a token reads as the integer 0 here but as the float -0.0 in
// the JSON reader whose messages the bridge reproduces.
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

}  // namespace

std::variant<Json, JsonTextError> read_json(std::string_view text) {
  std::string patched;
  const auto zeros = negative_zero_tokens(text);
  if (!zeros.empty()) {
    patched.reserve(text.size() + 2 * zeros.size());
    std::size_t from = 0;
    for (std::size_t at : zeros) {
      patched.append(text.substr(from, at + 2 - from));
      patched += ".0";
      from = at + 2;
    }
    patched.append(text.substr(from));
    text = patched;
  }
  return read_json_text(text);
}

std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view line) {
  auto read = read_json(line);
  if (auto* error = std::get_if<JsonTextError>(&read)) {
    std::string why = "the line is not JSON (" + error->what;
    if (error->byte > 0) why += " at byte " + std::to_string(error->byte);
    return why + ")";
  }
  auto* json = &std::get<Json>(read);
  if (!json->is_object()) return std::string("a request must be a JSON object");
  auto id = json->find("id");
  if (id == json->end() || !id->is_number_integer()) return std::string("\"id\" must be an integer");
  auto cmd = json->find("cmd");
  if (cmd == json->end() || !cmd->is_string()) return std::string("\"cmd\" must be a string");
  BridgeRequest request{*id, cmd->get<std::string>(), Json::object()};
  if (auto args = json->find("args"); args != json->end()) request.args = std::move(*args);
  return request;
}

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
