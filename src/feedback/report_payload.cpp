#include "feedback/report_payload.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "bridge/args.hpp"

namespace studio {
namespace {

enum class MemberKind { text, optional_text, any, optional_text_list };

struct Member {
  std::string_view name;
  MemberKind kind;
};

// Declaration order, which is also the order of the array form.
constexpr std::array<Member, 10> kMembers = {{
    {"description", MemberKind::text},
    {"contact", MemberKind::optional_text},
    {"client_version", MemberKind::text},
    {"os", MemberKind::text},
    {"arch", MemberKind::text},
    {"system_env", MemberKind::any},
    {"hardware_status", MemberKind::any},
    {"terminal_logs", MemberKind::optional_text},
    {"console_errors", MemberKind::optional_text_list},
    {"screenshot_base64", MemberKind::optional_text},
}};

// Required members, in the order their absence is reported.
constexpr std::array<std::size_t, 4> kRequired = {0, 2, 3, 4};
constexpr std::size_t kFewestElements = 5;

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The type failure of one member's value, or nothing when it fits.
std::optional<std::string> check_member(MemberKind kind, const Json& value) {
  switch (kind) {
    case MemberKind::text:
      if (!value.is_string()) return invalid_type(value, "a string");
      break;
    case MemberKind::optional_text:
      if (!value.is_null() && !value.is_string()) return invalid_type(value, "a string");
      break;
    case MemberKind::optional_text_list:
      if (value.is_null()) break;
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const auto& item : value)
        if (!item.is_string()) return invalid_type(item, "a string");
      break;
    case MemberKind::any: break;
  }
  return std::nullopt;
}

// Stores a value that passed check_member; null leaves an optional member not given.
void store(FeedbackReportPayload& out, std::size_t index, const Json& value) {
  auto text = [&]() { return value.get<std::string>(); };
  auto optional_text = [&]() -> std::optional<std::string> {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
  };
  auto any = [&]() -> std::optional<Json> {
    if (value.is_null()) return std::nullopt;
    return value;
  };
  switch (index) {
    case 0: out.description = text(); break;
    case 1: out.contact = optional_text(); break;
    case 2: out.client_version = text(); break;
    case 3: out.os = text(); break;
    case 4: out.arch = text(); break;
    case 5: out.system_env = any(); break;
    case 6: out.hardware_status = any(); break;
    case 7: out.terminal_logs = optional_text(); break;
    case 8:
      if (value.is_null()) out.console_errors.reset();
      else out.console_errors = value.get<std::vector<std::string>>();
      break;
    case 9: out.screenshot_base64 = optional_text(); break;
    default: break;
  }
}

std::optional<std::size_t> member_index(std::string_view name) {
  for (std::size_t i = 0; i < kMembers.size(); ++i)
    if (kMembers[i].name == name) return i;
  return std::nullopt;
}

// The members as the text wrote them: the object holds one member per name,
// with the last value, and `repeated` says where a name came again and what
// it held before.
class WrittenMembers {
 public:
  WrittenMembers(const Json& object, const RepeatedMembers& repeated) : object_(object) {
    for (const auto& entry : repeated)
      if (entry.object.empty()) repeats_.push_back(&entry);
    std::sort(repeats_.begin(), repeats_.end(),
              [](const RepeatedMember* a, const RepeatedMember* b) { return a->position < b->position; });
  }

  // Calls `visit(name, value, repeat)` for each member in written order, until it gives a failure.
  template <typename Visit>
  std::optional<std::string> each(Visit&& visit) const {
    auto member = object_.items().begin();
    auto repeat = repeats_.begin();
    for (std::size_t position = 0; member != object_.items().end() || repeat != repeats_.end(); ++position) {
      std::optional<std::string> failure;
      if (repeat != repeats_.end() && (*repeat)->position == position) {
        failure = visit((*repeat)->name, (*repeat)->replaced, true);
        ++repeat;
      } else if (member != object_.items().end()) {
        failure = visit(member.key(), first_value(member.key(), member.value()), false);
        ++member;
      } else {
        break;  // positions past the members: a record that does not match the object
      }
      if (failure) return failure;
    }
    return std::nullopt;
  }

 private:
  // What a repeated name held where it first stood: what its first repeat replaced.
  const Json& first_value(const std::string& name, const Json& last) const {
    for (const RepeatedMember* entry : repeats_)
      if (entry->name == name) return entry->replaced;
    return last;
  }

  const Json& object_;
  std::vector<const RepeatedMember*> repeats_;
};

// With `out` null the members are only checked: the bridge checks a payload
// before the command copies its (possibly large) texts once.
std::optional<std::string> decode_object(const Json& object, const RepeatedMembers& repeated,
                                         FeedbackReportPayload* out) {
  std::array<bool, kMembers.size()> seen{};
  // Failures are reported as they are met, in the object's written order. (A
  // hand-built object may also hold a name twice; it is refused the same way.)
  auto failure = WrittenMembers(object, repeated).each([&](const std::string& name, const Json& value, bool repeat) {
    const auto index = member_index(name);
    if (!index) return std::optional<std::string>();
    if (seen[*index] || repeat) return std::optional<std::string>("duplicate field `" + name + "`");
    seen[*index] = true;
    if (auto wrong = check_member(kMembers[*index].kind, value)) return wrong;
    if (out) store(*out, *index, value);
    return std::optional<std::string>();
  });
  if (failure) return failure;
  for (std::size_t index : kRequired)
    if (!seen[index]) return "missing field `" + std::string(kMembers[index].name) + "`";
  return std::nullopt;
}

std::optional<std::string> decode_array(const Json& array, FeedbackReportPayload* out) {
  const std::string expected_all = std::string(kFeedbackPayloadDescription) + " with 10 elements";
  for (std::size_t index = 0; index < kMembers.size(); ++index) {
    if (index >= array.size()) {
      if (index < kFewestElements) {
        // The first required element that is missing.
        std::size_t missing = index;
        while (missing == 1) ++missing;  // `contact` is optional
        return invalid_length(missing, expected_all);
      }
      break;
    }
    const Json& value = array[index];
    if (auto failure = check_member(kMembers[index].kind, value)) return *failure;
    if (out) store(*out, index, value);
  }
  if (array.size() > kMembers.size()) return invalid_length(array.size(), "fewer elements in array");
  return std::nullopt;
}

std::optional<std::string> decode(const Json& payload, const RepeatedMembers& repeated, FeedbackReportPayload* out) {
  if (payload.is_object()) return decode_object(payload, repeated, out);
  if (payload.is_array()) return decode_array(payload, out);
  return invalid_type(payload, kFeedbackPayloadDescription);
}

}  // namespace

std::variant<FeedbackReportPayload, std::string> decode_feedback_payload(const Json& payload,
                                                                         const RepeatedMembers& repeated) {
  FeedbackReportPayload out;
  if (auto failure = decode(payload, repeated, &out)) return *failure;
  return out;
}

std::optional<std::string> check_feedback_payload(const Json& payload, const RepeatedMembers& repeated) {
  return decode(payload, repeated, nullptr);
}

}  // namespace studio
