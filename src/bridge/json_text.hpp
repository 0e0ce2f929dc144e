#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/json.hpp"

namespace studio {

// Every JSON text that comes from outside the program (request lines, the
// page's messages, files on disk, children's output) is read through here.
//
// Nesting limit: arrays and objects nested deeper than this many levels are
// refused before anything is built. Growing an ordered object copies its
// values, and a deep value is copied recursively, so a text nested some ten
// thousand levels deep would exhaust the stack. No real record (a request,
// a dataset's info.json, the probe's reply, the deployment file) comes near.
inline constexpr std::size_t kMaxJsonNesting = 256;

// Why a text was not taken as JSON.
struct JsonTextError {
  std::size_t byte = 0;  // where reading stopped, counted from 1, when known (0 otherwise)
  std::string what;      // "syntax error", "nested deeper than 256 levels", "number out of range"
};

// Calls `visit(i)` for each offset `i` of `text` that lies outside JSON
// strings (their quotes included in the string), in order, until `visit`
// returns false. A text that is not JSON is scanned all the same.
template <typename Visit>
void for_each_outside_strings(std::string_view text, Visit&& visit) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (!visit(i)) {
      return;
    }
  }
}

// The one JSON value of `text` (white space around it allowed, nothing else
// after it), or why not. Never throws: every failure of the JSON reader,
// a number beyond the range of a double included, is an error here.
std::variant<Json, JsonTextError> read_json_text(std::string_view text);

}  // namespace studio
