#pragma once
#include <optional>
#include <string>

#include "bridge/command.hpp"

namespace studio {

std::string feedback_payload_description();
// The decoding failure of `payload`, or nothing when it decodes.
std::optional<std::string> check_feedback_payload(const Json& payload);

Reply cmd_submit_feedback_report(const Args& args, CommandContext& ctx);

}  // namespace studio
