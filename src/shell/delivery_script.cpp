#include "shell/delivery_script.hpp"

#include <string_view>

namespace studio {
namespace {

// event_line() writes the event name first, then the payload: a text payload
// is a JSON string that closes the line.
constexpr std::string_view kOutputHead = R"({"event":"pty-data","payload":")";
constexpr std::string_view kOutputTail = R"("})";

bool is_output_line(const std::string& line) {
  return line.size() >= kOutputHead.size() + kOutputTail.size() && line.starts_with(kOutputHead) &&
         line.ends_with(kOutputTail);
}

}  // namespace

std::string delivery_script(const std::vector<std::string>& lines) {
  std::size_t size = 64;
  for (const auto& line : lines) size += line.size() + 12;
  std::string script;
  script.reserve(size);
  // JSON text is a JavaScript object literal as it stands.
  script += "{const b=window.__studioBridge;";
  for (const auto& line : lines) {
    script += "b.receive(";
    script += line;
    script += ");";
  }
  script += "}";
  return script;
}

bool merge_output_lines(std::string& last, const std::string& next) {
  if (!is_output_line(last) || !is_output_line(next)) return false;
  // Escaped JSON string bodies join as they stand.
  last.resize(last.size() - kOutputTail.size());
  last.append(next, kOutputHead.size(), std::string::npos);
  return true;
}

}  // namespace studio
