#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/json.hpp"
#include "common/json_text.hpp"

namespace studio {

// A problem report as the feedback dialog sends it. Optional members that are
// absent or null are not given.
struct FeedbackReportPayload {
  std::string description;
  std::optional<std::string> contact;
  std::string client_version;
  std::string os;
  std::string arch;
  std::optional<Json> system_env;       // carried unread
  std::optional<Json> hardware_status;  // carried unread
  std::optional<std::string> terminal_logs;
  std::optional<std::vector<std::string>> console_errors;
  std::optional<std::string> screenshot_base64;  // a data URL or bare Base64
};

inline constexpr const char* kFeedbackPayloadDescription = "struct FeedbackReportPayload";

// Decodes `payload` from an object (members by name, others ignored) or from an
// array of the members' values in declaration order; a member named twice
// (`repeated`, as the JSON reader records it) is refused where it stands. On
// failure, the detail text of the bridge's invalid-argument reply.
std::variant<FeedbackReportPayload, std::string> decode_feedback_payload(const Json& payload,
                                                                         const RepeatedMembers& repeated = {});
// The same checks without keeping anything: the failure, or nothing.
std::optional<std::string> check_feedback_payload(const Json& payload, const RepeatedMembers& repeated = {});

}  // namespace studio
