#include "common/json_text.hpp"

#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>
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

// Finds an object's members by name: a plain search while the object is
// small, a table of name hashes once it grows, so that an object of very many
// members is still read in linear time.
class MemberNames {
 public:
  std::optional<std::size_t> find(const Json::object_t& members, const std::string& name) {
    constexpr std::size_t kSearchedPlainly = 16;
    if (members.size() <= kSearchedPlainly) {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members.begin()[i].first == name) return i;
      return std::nullopt;
    }
    for (; indexed_ < members.size(); ++indexed_) by_hash_.emplace(hash(members.begin()[indexed_].first), indexed_);
    const auto [from, to] = by_hash_.equal_range(hash(name));
    for (auto it = from; it != to; ++it)
      if (members.begin()[it->second].first == name) return it->second;
    return std::nullopt;
  }

 private:
  static std::size_t hash(const std::string& name) { return std::hash<std::string>{}(name); }
  std::unordered_multimap<std::size_t, std::size_t> by_hash_;
  std::size_t indexed_ = 0;
};

// One array or object being read.
struct OpenValue {
  Json* value;
  std::size_t member = 0;   // objects: the index of the member being read
  std::size_t written = 0;  // members or elements so far, repeated names included
  MemberNames names;
  RepeatedMembers repeated;                               // in this value itself
  std::map<std::size_t, RepeatedMembers> inside_members;  // in its members' values, by member index
};

std::string pointer_token(const std::string& name) {
  std::string token = "/";
  for (char c : name) {
    if (c == '~') token += "~0";
    else if (c == '/') token += "~1";
    else token += c;
  }
  return token;
}

// Builds the value from the reader's events: a repeated name keeps one member
// holding the last value, and the repeat is recorded.
class ValueBuilder {
 public:
  explicit ValueBuilder(JsonDocument& document) : document_(document) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json(std::move(value))); }
  bool start_object(std::size_t /*size*/) {
    open_.push_back({place(Json::object())});
    return true;
  }
  bool key(Json::string_t& name) {
    OpenValue& object = open_.back();
    auto& members = object.value->get_ref<Json::object_t&>();
    const auto index = object.names.find(members, name);
    if (!index) {
      members.emplace_back(std::move(name), nullptr);  // appended at the end: the open values' places stay put
      object.member = members.size() - 1;
    } else {
      object.member = *index;
      object.inside_members.erase(*index);  // what the replaced value repeated goes with it
      Json& value = members.begin()[*index].second;
      object.repeated.push_back({"", std::move(name), object.written, std::move(value)});
      value = nullptr;
    }
    ++object.written;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) {
    open_.push_back({place(Json::array())});
    return true;
  }
  bool end_array() { return close(); }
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
      document_.value = std::move(value);
      return &document_.value;
    }
    OpenValue& parent = open_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(value));
      ++parent.written;
      return &parent.value->back();
    }
    Json& member = parent.value->get_ref<Json::object_t&>().begin()[parent.member].second;
    member = std::move(value);
    return &member;
  }

  // Hands what a closed value repeated to the value holding it, under the
  // member's or element's pointer.
  bool close() {
    OpenValue closed = std::move(open_.back());
    open_.pop_back();
    RepeatedMembers repeated = std::move(closed.repeated);
    for (auto& [index, inside] : closed.inside_members) {
      const std::string token = closed.value->is_array()
                                    ? "/" + std::to_string(index)
                                    : pointer_token(closed.value->get_ref<Json::object_t&>().begin()[index].first);
      for (auto& entry : inside) {
        entry.object.insert(0, token);
        repeated.push_back(std::move(entry));
      }
    }
    if (open_.empty()) {
      document_.repeated = std::move(repeated);
    } else if (!repeated.empty()) {
      OpenValue& parent = open_.back();
      const std::size_t index = parent.value->is_array() ? parent.value->size() - 1 : parent.member;
      parent.inside_members[index] = std::move(repeated);
    }
    return true;
  }

  JsonDocument& document_;
  std::vector<OpenValue> open_;
  std::optional<JsonTextError> error_;
};

}  // namespace

std::variant<JsonDocument, JsonTextError> read_json_document(std::string_view text) {
  if (auto at = too_deep_at(text, kMaxJsonNesting))
    return JsonTextError{*at, "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"};
  JsonDocument document;
  ValueBuilder builder(document);
  try {
    if (!Json::sax_parse(text, &builder)) return builder.error().value_or(JsonTextError{0, "unreadable"});
  } catch (const Json::exception&) {
    return JsonTextError{0, "unreadable"};
  }
  // The reader takes a NUL for the end of its input: a text read whole up to
  // one has a NUL after its value, which is as stray as any other byte there.
  // (Inside a string a NUL is refused by the reader itself.)
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return JsonTextError{nul + 1, "syntax error"};
  return document;
}

std::variant<Json, JsonTextError> read_json_text(std::string_view text) {
  auto read = read_json_document(text);
  if (auto* error = std::get_if<JsonTextError>(&read)) return std::move(*error);
  return std::move(std::get<JsonDocument>(read).value);
}

RepeatedMembers repeated_within(const RepeatedMembers& repeated, std::string_view pointer) {
  RepeatedMembers within;
  for (const auto& entry : repeated) {
    const std::string_view object = entry.object;
    if (!object.starts_with(pointer)) continue;
    const std::string_view rest = object.substr(pointer.size());
    if (!rest.empty() && rest.front() != '/') continue;
    within.push_back({std::string(rest), entry.name, entry.position, entry.replaced});
  }
  return within;
}

}  // namespace studio
