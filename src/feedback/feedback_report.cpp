#include "feedback/feedback_report.hpp"

#include "common/base64.hpp"
#include "feedback/diagnosis_record.hpp"
#include "feedback/log_masking.hpp"

namespace studio {
namespace {

constexpr const char* kNoConsoleOutput = "无控制台输出";
constexpr const char* kUploadFailed = "上传报障数据失败: ";

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const FeedbackReportResult& result) {
  return Json{{"success", result.success},
              {"report_id", result.report_id},
              {"report_url", optional_text(result.report_url)},
              {"screenshot_url", optional_text(result.screenshot_url)},
              {"error", optional_text(result.error)}};
}

std::optional<std::string> decode_screenshot_data_url(std::string_view text) {
  constexpr std::string_view kMarker = "base64,";
  const auto marker = text.find(kMarker);
  const std::string_view encoded =
      marker != std::string_view::npos ? text.substr(marker + kMarker.size()) : trim_ascii_space(text);
  return base64_decode_strict(encoded);
}

FeedbackReportResult submit_feedback_report(const FeedbackReportPayload& payload, const ReportServices& services) {
  // One reading names the report and dates it; a second gives the identifier's milliseconds.
  const ReportTime created_at = services.now();
  const std::string report_id = make_report_id(created_at, services.now());
  const std::string prefix = report_key_prefix(created_at, report_id);

  const SecretValues& secrets = services.secrets;
  // The last guard before any text leaves.
  auto put_text = [&](const std::string& key, const std::string& text, const std::string& content_type) {
    return services.put_object(key, secrets.masked(text), content_type);
  };

  std::optional<std::string> screenshot_url;
  if (payload.screenshot_base64) {
    if (auto bytes = decode_screenshot_data_url(*payload.screenshot_base64); bytes && !secrets.occur_in(*bytes)) {
      const std::string key = prefix + "screenshot.png";
      // A screenshot that cannot be stored leaves the report without one.
      if (!services.put_object(key, *bytes, "image/png")) screenshot_url = services.public_url(key);
    }
  }

  // Known values first: the keyword rule could cut one in two and leave a part.
  const std::string log = mask_terminal_log(secrets.masked(payload.terminal_logs.value_or(kNoConsoleOutput)));
  // The log is a help, not the report: its outcome is not looked at.
  (void)put_text(prefix + "terminal.log", log, "text/plain; charset=utf-8");

  const std::string diagnosis_key = prefix + "diagnosis.json";
  const std::string document = diagnosis_document(payload, report_id, created_at, screenshot_url, secrets);
  FeedbackReportResult result;
  result.report_id = report_id;
  if (auto error = put_text(diagnosis_key, document, "application/json; charset=utf-8")) {
    result.error = kUploadFailed + *error;
    return result;
  }
  result.success = true;
  result.report_url = services.public_url(diagnosis_key);
  result.screenshot_url = screenshot_url;
  return result;
}

}  // namespace studio
