#include "feedback/report_payload.hpp"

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

// With `out` null the members are only checked: the bridge checks a payload
// before the command copies its (possibly large) texts once.
std::optional<std::string> decode_object(const Json& object, FeedbackReportPayload* out) {
  std::array<bool, kMembers.size()> seen{};
  // Failures are reported as they are met, in the object's own order. A reader
  // that keeps a repeated name shows it here as a second member of that name.
  for (const auto& [name, value] : object.items()) {
    const auto index = member_index(name);
    if (!index) continue;
    if (seen[*index]) return "duplicate field `" + std::string(kMembers[*index].name) + "`";
    seen[*index] = true;
    if (auto failure = check_member(kMembers[*index].kind, value)) return *failure;
    if (out) store(*out, *index, value);
  }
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

std::optional<std::string> decode(const Json& payload, FeedbackReportPayload* out) {
  if (payload.is_object()) return decode_object(payload, out);
  if (payload.is_array()) return decode_array(payload, out);
  return invalid_type(payload, kFeedbackPayloadDescription);
}

}  // namespace

std::variant<FeedbackReportPayload, std::string> decode_feedback_payload(const Json& payload) {
  FeedbackReportPayload out;
  if (auto failure = decode(payload, &out)) return *failure;
  return out;
}

std::optional<std::string> check_feedback_payload(const Json& payload) { return decode(payload, nullptr); }

}  // namespace studio
