#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"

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

// Walks `text` as JSON: calls `outside(i)` for each offset `i` that lies
// outside strings (their quotes included in the string), in order, until it
// returns false; and `escape(i)` for each backslash `i` that starts an escape
// inside a string. A text that is not JSON is walked all the same.
template <typename Outside, typename Escape>
void walk_json_text(std::string_view text, Outside&& outside, Escape&& escape) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') escape(i++);
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (!outside(i)) {
      return;
    }
  }
}

template <typename Visit>
void for_each_outside_strings(std::string_view text, Visit&& visit) {
  walk_json_text(text, visit, [](std::size_t) {});
}

template <typename Visit>
void for_each_escape_in_strings(std::string_view text, Visit&& visit) {
  walk_json_text(text, [](std::size_t) { return true; }, visit);
}

// What becomes of a name given twice in one object.
enum class RepeatedNames {
  last_wins,  // one member, holding the last value, where the name first stood
  kept,       // every member as written, in order (lookups: last_member)
};

// The one JSON value of `text` (white space around it allowed, nothing else
// after it), or why not. Never throws: every failure of the JSON reader,
// a number beyond the range of a double included, is an error here.
std::variant<Json, JsonTextError> read_json_text(std::string_view text,
                                                 RepeatedNames repeated = RepeatedNames::last_wins);

// The last member called `name` of `object`, the one a reader that keeps one
// member per name would hold; null when there is none or it is no object.
const Json* last_member(const Json& object, std::string_view name);
Json* last_member(Json& object, std::string_view name);

}  // namespace studio
