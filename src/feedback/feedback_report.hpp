#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json.hpp"
#include "feedback/report_clock.hpp"
#include "feedback/report_payload.hpp"
#include "feedback/secret_values.hpp"

namespace studio {

struct FeedbackReportResult {
  bool success = false;
  std::string report_id;
  std::optional<std::string> report_url;
  std::optional<std::string> screenshot_url;
  std::optional<std::string> error;
};

// The reply record, fields in their declared order.
Json to_json(const FeedbackReportResult& result);

// What a report needs from the outside world; tests hand in their own.
struct ReportServices {
  std::function<ReportTime()> now;
  // Stores one object; the error text, or nothing on success.
  std::function<std::optional<std::string>(const std::string& key, std::string_view body,
                                           const std::string& content_type)>
      put_object;
  std::function<std::string(const std::string& key)> public_url;
  // Masked in everything the report uploads.
  SecretValues secrets;
};

// The Base64 bytes of a screenshot given as a data URL or bare Base64, or
// nothing when they do not decode.
std::optional<std::string> decode_screenshot_data_url(std::string_view text);

// Stores the screenshot, the masked terminal log and the diagnosis document, in
// that order, and says where the report went. Upload failures are carried in
// the result; only a failed diagnosis document fails the report. No secret
// value leaves: texts are masked, and a screenshot that holds one is left out
// (an image cannot be masked without spoiling it).
FeedbackReportResult submit_feedback_report(const FeedbackReportPayload& payload, const ReportServices& services);

}  // namespace studio
