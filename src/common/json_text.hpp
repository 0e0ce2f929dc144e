#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
  walk_json_text(
      text, [](std::size_t) { return true; }, visit);
}

// A name given again in one object. The value holds one member per name, with
// the last value where the name first stood, as every look-up expects; a
// decoder that must refuse repeated names finds them here.
struct RepeatedMember {
  std::string object;  // JSON pointer of the object, from the value read ("" for the value itself)
  std::string name;
  std::size_t position;  // members of the object written before this one
  Json replaced;         // the value the name held until here
};
using RepeatedMembers = std::vector<RepeatedMember>;

// The repeats inside the value at `pointer`, with their pointers taken from there.
RepeatedMembers repeated_within(const RepeatedMembers& repeated, std::string_view pointer);

// A value read from a JSON text, with the names its objects repeat.
struct JsonDocument {
  Json value;
  RepeatedMembers repeated;
};

// The one JSON value of `text` (white space around it allowed, nothing else
// after it), or why not. Never throws: every failure of the JSON reader,
// a number beyond the range of a double included, is an error here. A NUL
// byte is no end of the text: it is refused like any other stray byte.
std::variant<JsonDocument, JsonTextError> read_json_document(std::string_view text);
// The same, for readers that take a repeated name's last value and look no further.
std::variant<Json, JsonTextError> read_json_text(std::string_view text);

}  // namespace studio
