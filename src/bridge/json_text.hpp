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

// The one JSON value of `text` (white space around it allowed, nothing else
// after it), or why not. Never throws: every failure of the JSON reader,
// a number beyond the range of a double included, is an error here.
std::variant<Json, JsonTextError> read_json_text(std::string_view text);

}  // namespace studio
