#pragma once
#include <optional>
#include <string>

#include "feedback/report_clock.hpp"
#include "feedback/report_payload.hpp"
#include "feedback/secret_values.hpp"

namespace studio {

// The diagnosis document of a report: its eleven members and every object
// inside them in byte order of their names, pretty-printed with two spaces and
// no line end after the closing brace. Every text in it, member names included,
// has the secret values masked.
std::string diagnosis_document(const FeedbackReportPayload& payload, const std::string& report_id,
                               ReportTime created_at, const std::optional<std::string>& screenshot_url,
                               const SecretValues& secrets);

}  // namespace studio
