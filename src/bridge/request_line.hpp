#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/json.hpp"
#include "common/json_text.hpp"
#include "bridge/reply.hpp"

namespace studio {

// One call as a transport carries it: {"id": <integer>, "cmd": "<name>", "args": <any JSON>}.
struct BridgeRequest {
  Json id;
  std::string cmd;
  Json args;  // {} when the line leaves it out
};

// A line that is no request: why, and the id to answer it with, as far as
// the line gives one (an integer), else null.
struct RefusedLine {
  Json id;
  std::string why;
};

// Parses one request line, or says why it is not a request. The line is read
// as the command bridge's JSON reader reads it: a name given twice in an
// object is kept as two members (the record decoders refuse it where it
// stands; other look-ups take the last), an escaped lone surrogate is U+FFFD,
// and the integer "-0" is the float -0.0.
std::variant<BridgeRequest, RefusedLine> parse_bridge_request(std::string_view line);

// The lines a transport hands back, as compact JSON text without a newline.
// Invalid UTF-8 (a program's raw output) becomes U+FFFD rather than breaking the line.
std::string reply_line(const Json& id, const Reply& reply);
std::string event_line(std::string_view event, const Json& payload);

}  // namespace studio
