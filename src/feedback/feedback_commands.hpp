/*
 * Declares the feedback submission command and the payload shape description it uses.
 */
#pragma once
#include <optional>
#include <string>

#include "bridge/command.hpp"
#include "feedback/report_payload.hpp"

namespace studio {

std::string feedback_payload_description();

Reply cmd_submit_feedback_report(const Args& args, CommandContext& ctx);

}  // namespace studio
