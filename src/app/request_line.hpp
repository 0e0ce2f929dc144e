#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/json.hpp"

namespace studio {

// One call as a transport carries it: {"id": <integer>, "cmd": "<name>", "args": <any JSON>}.
struct BridgeRequest {
  Json id;
  std::string cmd;
  Json args;  // {} when the line leaves it out
};

// Reads a JSON text the way the command bridge's JSON reader does: like
// Json::parse, except that the integer "-0" is the floating-point -0.0.
// Nothing when the text is not JSON; `error_byte` then tells where it failed.
std::optional<Json> read_json(std::string_view text, std::size_t* error_byte = nullptr);

// Parses one request line, or says why it is not a request.
std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view line);

}  // namespace studio
