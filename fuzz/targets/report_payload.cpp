// A problem report's payload as the feedback dialog sends it, read the way the
// bridge reads a request, then decoded, its log masked and its screenshot decoded.
#include <cstdint>
#include <string_view>

#include "common/json_text.hpp"
#include "feedback/feedback_report.hpp"
#include "feedback/log_masking.hpp"
#include "feedback/report_payload.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = studio::read_json_document(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto* document = std::get_if<studio::JsonDocument>(&read);
  if (document == nullptr) return 0;
  auto decoded = studio::decode_feedback_payload(document->value, document->repeated);
  FUZZ_CHECK(studio::check_feedback_payload(document->value, document->repeated).has_value() ==
             std::holds_alternative<std::string>(decoded));
  if (auto* error = std::get_if<std::string>(&decoded)) {
    FUZZ_CHECK(!error->empty());
    return 0;
  }
  const auto& payload = std::get<studio::FeedbackReportPayload>(decoded);
  if (payload.terminal_logs) (void)studio::mask_terminal_log(*payload.terminal_logs);
  if (payload.screenshot_base64) (void)studio::decode_screenshot_data_url(*payload.screenshot_base64);
  return 0;
}
