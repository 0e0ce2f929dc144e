#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/json.hpp"
#include "bridge/json_text.hpp"
#include "bridge/reply.hpp"

namespace studio {

// One call as a transport carries it: {"id": <integer>, "cmd": "<name>", "args": <any JSON>}.
struct BridgeRequest {
  Json id;
  std::string cmd;
  Json args;  // {} when the line leaves it out
};

// Reads a JSON text the way the command bridge's JSON reader does: like
// read_json_text, except that the integer "-0" is the floating-point -0.0.
std::variant<Json, JsonTextError> read_json(std::string_view text);

// Parses one request line, or says why it is not a request.
std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view line);

// The lines a transport hands back, as compact JSON text without a newline.
// Invalid UTF-8 (a program's raw output) becomes U+FFFD rather than breaking the line.
std::string reply_line(const Json& id, const Reply& reply);
std::string event_line(std::string_view event, const Json& payload);

}  // namespace studio
