#include "feedback/secret_values.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "feedback/log_masking.hpp"

namespace studio {
namespace {

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end)

// Every occurrence of every value, overlapping ones included, joined into runs.
std::vector<Span> occurrence_runs(std::string_view text, const std::vector<std::string>& values) {
  std::vector<Span> spans;
  for (const auto& value : values)
    for (auto at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1))
      spans.emplace_back(at, at + value.size());
  std::sort(spans.begin(), spans.end());
  std::vector<Span> runs;
  for (const auto& span : spans) {
    if (!runs.empty() && span.first <= runs.back().second)
      runs.back().second = std::max(runs.back().second, span.second);
    else
      runs.push_back(span);
  }
  return runs;
}

// So a masked run is always shorter than what it hides.
static_assert(SecretValues::kShortest > kRedactedValue.size());

}  // namespace

SecretValues::SecretValues(const std::vector<std::string>& values) {
  auto add = [this](std::string value) {
    if (value.size() >= kShortest && std::find(values_.begin(), values_.end(), value) == values_.end())
      values_.push_back(std::move(value));
  };
  for (const auto& value : values) {
    if (value.size() < kShortest) continue;
    add(value);
    // As a JSON text shows it (a configuration printed in a terminal).
    const std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    add(quoted.substr(1, quoted.size() - 2));
  }
}

std::string SecretValues::masked(std::string_view text) const {
  std::string out(text);
  // A value holding the mask's own characters could reappear across a masked
  // run; each pass shortens the text (every value is longer than the mask), so
  // this ends.
  for (auto runs = occurrence_runs(out, values_); !runs.empty(); runs = occurrence_runs(out, values_)) {
    std::string next;
    next.reserve(out.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : runs) {
      next.append(out, from, begin - from);
      next += kRedactedValue;
      from = end;
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

bool SecretValues::occur_in(std::string_view bytes) const {
  return std::any_of(values_.begin(), values_.end(),
                     [bytes](const std::string& value) { return bytes.find(value) != std::string_view::npos; });
}

}  // namespace studio
