/*
 * Checks a page line in order, first failure winning: JSON, an object, an integer id, a string
 * cmd; args default to an empty object. Replies and events are dumped as compact JSON, which
 * delivery_script wraps in a bridge call.
 */
#include "shell/request_line.hpp"

namespace studio {
namespace {
// Indent -1 keeps each line on one line, and invalid UTF-8 is replaced rather than thrown on.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

std::variant<Request, std::string> parse_request_line(std::string_view line) {
  Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return std::string("not JSON");
  if (!request.is_object()) return std::string("a request must be a JSON object");
  auto id = request.find("id");
  // Signed and unsigned integers both pass; 1.5 or "1" does not.
  if (id == request.end() || !(id->is_number_integer() || id->is_number_unsigned()))
    return std::string("\"id\" must be an integer");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return std::string("\"cmd\" must be a string");
  auto args = request.find("args");
  return Request{*id, cmd->get<std::string>(), args == request.end() ? Json::object() : *args};
}

std::string reply_line(const Json& id, const Reply& reply) {
  if (reply.ok()) return dump(Json{{"id", id}, {"ok", true}, {"value", reply.json()}});
  return dump(Json{{"id", id}, {"ok", false}, {"error", reply.error_text()}});
}

std::string event_line(std::string_view event, const Json& payload) {
  return dump(Json{{"event", event}, {"payload", payload}});
}

// JSON text is a JavaScript object literal as it stands.
std::string delivery_script(const std::string& line) { return "window.__studioBridge.receive(" + line + ")"; }

}  // namespace studio
