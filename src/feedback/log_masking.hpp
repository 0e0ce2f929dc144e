#pragma once
#include <array>
#include <string>
#include <string_view>

namespace studio {

// Keywords whose value is masked in a report's terminal log, applied in this order.
inline constexpr std::array<std::string_view, 6> REDACTION_KEYWORDS = {"AK_ID", "ACCESS_KEY", "SECRET",
                                                                       "TOKEN", "PASSWORD",   "PASSWD"};
inline constexpr std::string_view kRedactedValue = "******";

// For each keyword in turn, on the line as masked so far: at its first
// occurrence (letters compared without case), everything after the next "=" is
// replaced by the masked value, unless that "=" ends the line.
std::string redact_log_line(std::string line);

// The log as stored: split at "\n" (a "\r\n" loses both), each line masked and
// ended with "\n"; an empty final piece is no line.
std::string mask_terminal_log(std::string_view log);

}  // namespace studio
