#include "bridge/json_text.hpp"

#include <optional>

namespace studio {
namespace {

// Where `text` opens an array or object more than `limit` levels deep, if
// anywhere. Brackets inside strings do not count; for a text that is not JSON
// the answer does not matter, since the text is refused either way.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::optional<std::size_t> at;
  for_each_outside_strings(text, [&](std::size_t i) {
    switch (text[i]) {
      case '[':
      case '{':
        if (++depth > limit) at = i + 1;  // counted from 1, as the reader counts
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
    return !at;
  });
  return at;
}

}  // namespace

std::variant<Json, JsonTextError> read_json_text(std::string_view text) {
  if (auto at = too_deep_at(text, kMaxJsonNesting))
    return JsonTextError{*at, "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"};
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return JsonTextError{e.byte, "syntax error"};
  } catch (const Json::out_of_range&) {
    return JsonTextError{0, "number out of range"};
  } catch (const Json::exception&) {
    return JsonTextError{0, "unreadable"};
  }
}

}  // namespace studio
