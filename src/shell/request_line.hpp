#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "app/json.hpp"
#include "app/reply.hpp"

namespace studio {

// One call from the page: {"id": <integer>, "cmd": "<name>", "args": <any>}.
struct Request {
  Json id;
  std::string cmd;
  Json args;  // {} when left out
};

// The request, or why the line is none.
std::variant<Request, std::string> parse_request_line(std::string_view line);

// The lines the page receives, as compact JSON text.
std::string reply_line(const Json& id, const Reply& reply);
std::string event_line(std::string_view event, const Json& payload);

// The script that hands one line to the page's bridge module.
std::string delivery_script(const std::string& line);

}  // namespace studio
