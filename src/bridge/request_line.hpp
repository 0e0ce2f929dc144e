#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/json.hpp"
#include "bridge/reply.hpp"
#include "common/json_text.hpp"

namespace studio {

// One call as a transport carries it: {"id": <integer>, "cmd": "<name>", "args": <any JSON>}.
struct BridgeRequest {
  Json id;
  std::string cmd;
  Json args;  // {} when the line leaves it out
  RepeatedMembers repeated_in_args;

  // The argument body handed to the bridge.
  JsonBody take_args() && { return {std::move(args), std::move(repeated_in_args)}; }
};

// A line that is no request: why, and the id to answer it with, as far as
// the line gives one (an integer), else null.
struct RefusedLine {
  Json id;
  std::string why;
};

// Request lines longer than this are refused without being read whole. The
// largest real request, a problem report carrying a PNG screenshot of the
// window as Base64, holds 150 KiB of picture at 1200x820 and 350 KiB at
// 3840x2160; even a picture of noise filling a 3840x2160 window, which no PNG
// encoder shrinks, comes to some 45 MB.
inline constexpr std::size_t kMaxRequestLine = std::size_t{64} << 20;

// Parses one request line, or says why it is not a request. The line is read
// as the command bridge's JSON reader reads it: a name given twice in an
// object counts with its last value (the repeats inside the arguments are
// kept beside them for the record decoders, which refuse them), an escaped
// lone surrogate is U+FFFD, and the integer "-0" is the float -0.0. Running
// out of memory while reading it refuses the line.
std::variant<BridgeRequest, RefusedLine> parse_bridge_request(std::string_view line);

// A line that was not read whole (too long, or no memory left to hold it),
// refused with `why` under the id its start gives.
RefusedLine refuse_unread_line(std::string_view start, std::string why);
std::string overlong_line_text();  // "the line is longer than 67108864 bytes"
inline constexpr const char* kNoMemoryForLine = "there is not enough memory to read the line";

// The lines a transport hands back, as compact JSON text without a newline.
// Invalid UTF-8 (a program's raw output) becomes U+FFFD rather than breaking the line.
std::string reply_line(const Json& id, const Reply& reply);
std::string event_line(std::string_view event, const Json& payload);

}  // namespace studio
