#include "feedback/feedback_commands.hpp"

namespace studio {

std::string feedback_payload_description() { return "struct FeedbackReportPayload"; }

std::optional<std::string> check_feedback_payload(const Json&) { return std::nullopt; }

Reply cmd_submit_feedback_report(const Args&, CommandContext&) {
  return not_implemented_yet("cmd_submit_feedback_report");
}

}  // namespace studio
