#include "common/json_text.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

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

// Builds the value from the reader's events, keeping or folding repeated names.
class ValueBuilder {
 public:
  ValueBuilder(Json& root, RepeatedNames repeated) : root_(root), repeated_(repeated) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json(std::move(value))); }
  bool start_object(std::size_t /*size*/) {
    open_.push_back(place(Json::object()));
    return true;
  }
  bool key(Json::string_t& name) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    if (repeated_ == RepeatedNames::kept) {
      members.emplace_back(std::move(name), nullptr);  // the underlying list: no look-up
      member_ = &members.back().second;
    } else {
      member_ = &members[name];
    }
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    open_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
    if constexpr (std::is_same_v<Exception, Json::parse_error>) error_ = JsonTextError{e.byte, "syntax error"};
    else if constexpr (std::is_same_v<Exception, Json::out_of_range>) error_ = JsonTextError{0, "number out of range"};
    else error_ = JsonTextError{0, "unreadable"};
    return false;
  }

  [[nodiscard]] const std::optional<JsonTextError>& error() const { return error_; }

 private:
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  // Puts a value where the text has it; an open array or object only grows at
  // its end, so the places of the open ones stay put.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(value));
      return &open_.back()->back();
    }
    *member_ = std::move(value);
    return member_;
  }

  Json& root_;
  RepeatedNames repeated_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::optional<JsonTextError> error_;
};

}  // namespace

std::variant<Json, JsonTextError> read_json_text(std::string_view text, RepeatedNames repeated) {
  if (auto at = too_deep_at(text, kMaxJsonNesting))
    return JsonTextError{*at, "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"};
  Json value;
  ValueBuilder builder(value, repeated);
  try {
    if (Json::sax_parse(text, &builder)) return value;
    return builder.error().value_or(JsonTextError{0, "unreadable"});
  } catch (const Json::exception&) {
    return JsonTextError{0, "unreadable"};
  }
}

const Json* last_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

Json* last_member(Json& object, std::string_view name) {
  return const_cast<Json*>(last_member(std::as_const(object), name));
}

}  // namespace studio
