/*
 * Builds the diagnosis JSON text of one feedback report. Payload values arrive as Json and are
 * copied recursively into SortedJson, so every object in the output lists its members by name. The
 * whole record is then walked once more to mask secret values in every string and member name. It
 * is dumped once at the end, so masking works on raw text rather than on escaped output.
 */
#include "feedback/diagnosis_record.hpp"

#include <nlohmann/json.hpp>

namespace studio {
namespace {

using SortedJson = nlohmann::json;  // objects keep their members sorted by name

SortedJson sorted(const Json& value) {
  if (value.is_object()) {
    SortedJson out = SortedJson::object();
    for (const auto& [name, member] : value.items()) out[name] = sorted(member);
    return out;
  }
  if (value.is_array()) {
    SortedJson out = SortedJson::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  // Scalars keep their exact JSON type (integer, unsigned, float).
  switch (value.type()) {
    // Each scalar is rebuilt from its own type, so an unsigned value such as 18446744073709551615
    // stays unsigned and is not turned into a float or a signed number.
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    // Any other kind (binary or discarded) becomes null.
    default: return nullptr;
  }
}

SortedJson sorted_or_null(const std::optional<Json>& value) { return value ? sorted(*value) : SortedJson(nullptr); }

// Masked text by text, before writing: a value is found as itself, not in the
// escaped form the writer would give it, and the document stays valid JSON.
SortedJson masked(const SortedJson& value, const SecretValues& secrets) {
  if (value.is_string()) return secrets.masked(value.get_ref<const std::string&>());
  if (value.is_object()) {
    SortedJson out = SortedJson::object();
    for (const auto& [name, member] : value.items()) out[secrets.masked(name)] = masked(member, secrets);
    return out;
  }
  if (value.is_array()) {
    SortedJson out = SortedJson::array();
    for (const auto& item : value) out.push_back(masked(item, secrets));
    return out;
  }
  return value;
}

}  // namespace

std::string diagnosis_document(const FeedbackReportPayload& payload, const std::string& report_id,
                               ReportTime created_at, const std::optional<std::string>& screenshot_url,
                               const SecretValues& secrets) {
  SortedJson record = SortedJson::object();
  record["arch"] = payload.arch;
  record["client_version"] = payload.client_version;
  // Absent console errors and contact become an empty array and an empty string, while an absent
  // environment or hardware status becomes null.
  record["console_errors"] = payload.console_errors.value_or(std::vector<std::string>{});
  record["contact"] = payload.contact.value_or("");
  record["created_at"] = rfc3339_utc(created_at);
  record["description"] = payload.description;
  record["hardware_status"] = sorted_or_null(payload.hardware_status);
  record["os"] = payload.os;
  record["report_id"] = report_id;
  record["screenshot_url"] = screenshot_url ? SortedJson(*screenshot_url) : SortedJson(nullptr);
  record["system_env"] = sorted_or_null(payload.system_env);
  // Dumps with an indent of 2 and without escaping non-ASCII. Invalid UTF-8 is replaced with
  // U+FFFD instead of making the dump throw.
  return masked(record, secrets).dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace studio
