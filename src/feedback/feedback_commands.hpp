#pragma once
#include <optional>
#include <string>

#include "app/command_table.hpp"

namespace studio {

std::string feedback_payload_description();
std::optional<std::string> check_feedback_payload(const Json& payload);

Reply cmd_submit_feedback_report(const Args& args, CommandContext& ctx);

}  // namespace studio
