/*
 * Runs the submit-feedback-report command. It decodes the payload argument, connects the report's
 * clock, upload and public address to the deployment's object storage settings, and returns the
 * report result as JSON.
 */
#include "feedback/feedback_commands.hpp"

#include <chrono>

#include "feedback/feedback_report.hpp"
#include "feedback/oss_signature.hpp"
#include "feedback/oss_upload.hpp"

namespace studio {

std::string feedback_payload_description() { return kFeedbackPayloadDescription; }

Reply cmd_submit_feedback_report(const Args& args, CommandContext& ctx) {
  auto decoded = decode_feedback_payload(args.record("payload"), args.repeated_in("payload"));
  // The bridge checked the record before the body runs.
  if (auto* failure = std::get_if<std::string>(&decoded)) return Reply::error(*failure);
  const DeploymentConfig& config = ctx.config;
  // The upload and address lambdas hold `config` by reference, so `services` must not outlive this
  // call.
  const ReportServices services{
      [] { return ReportTime(std::chrono::system_clock::now()); },
      [&config](const std::string& key, std::string_view body, const std::string& content_type) {
        return oss_put_object(config, key, body, content_type);
      },
      [&config](const std::string& key) { return object_public_url(config, key); },
      SecretValues({config.oss_access_key_secret, config.oss_access_key_id}),
  };
  return Reply::value(to_json(submit_feedback_report(std::get<FeedbackReportPayload>(decoded), services)));
}

}  // namespace studio
