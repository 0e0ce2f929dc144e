#include "feedback/secret_values.hpp"

#include <algorithm>
#include <utility>

#include "feedback/log_masking.hpp"

namespace studio {
namespace {

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What a text may hold in place of `byte` besides the byte itself: its
// percent-encoding (a web address) and the escapes a JSON writer may give it,
// "\/" included. Hex digits are matched in either case.
std::vector<std::string> escapes_of(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string hex{kHex[byte >> 4], kHex[byte & 0xF]};
  std::vector<std::string> escapes{"%" + hex};
  if (byte < 0x80) escapes.push_back("\\u00" + hex);
  switch (byte) {
    case '"': escapes.emplace_back("\\\""); break;
    case '\\': escapes.emplace_back("\\\\"); break;
    case '/': escapes.emplace_back("\\/"); break;
    case '\b': escapes.emplace_back("\\b"); break;
    case '\f': escapes.emplace_back("\\f"); break;
    case '\n': escapes.emplace_back("\\n"); break;
    case '\r': escapes.emplace_back("\\r"); break;
    case '\t': escapes.emplace_back("\\t"); break;
    default: break;
  }
  return escapes;
}

// Where `form` ends when it stands at `at`, line breaks inside it passed over;
// npos when it does not stand there.
std::size_t form_end(std::string_view text, std::size_t at, std::string_view form, bool exact) {
  for (std::size_t i = 0; i < form.size(); ++i, ++at) {
    if (i > 0)
      while (at < text.size() && is_line_break(text[at])) ++at;
    if (at >= text.size()) return std::string_view::npos;
    if (exact ? text[at] != form[i] : ascii_lower(text[at]) != ascii_lower(form[i])) return std::string_view::npos;
  }
  return at;
}

}  // namespace

// So a masked run is always shorter than what it hides.
static_assert(SecretValues::kShortest > kRedactedValue.size());

// Each byte may stand as itself or escaped, and line breaks (a program's own or
// a terminal's wrapping) may cut the value anywhere.
std::size_t SecretValues::Value::occurrence_end(std::string_view text, std::size_t begin) const {
  if (text[begin] != bytes.front() && text[begin] != '%' && text[begin] != '\\') return std::string_view::npos;
  std::vector<std::size_t> ends{begin};
  std::vector<std::size_t> next;
  auto add = [&next](std::size_t end) {
    if (end != std::string_view::npos) next.push_back(end);
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    next.clear();
    for (std::size_t at : ends) {
      for (std::size_t from = at;; ++from) {
        add(form_end(text, from, std::string_view(&bytes[i], 1), true));
        for (const auto& escape : escapes[i]) add(form_end(text, from, escape, false));
        // Breaks may stand between two bytes, never before the first.
        if (i == 0 || from >= text.size() || !is_line_break(text[from])) break;
      }
    }
    if (next.empty()) return std::string_view::npos;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    ends.swap(next);
  }
  return ends.back();
}

SecretValues::SecretValues(const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (value.size() < kShortest) continue;
    if (std::any_of(values_.begin(), values_.end(), [&](const Value& v) { return v.bytes == value; })) continue;
    Value entry{value, {}};
    for (unsigned char byte : value) entry.escapes.push_back(escapes_of(byte));
    values_.push_back(std::move(entry));
  }
}

// Every occurrence of every value, overlapping ones included, joined into runs.
std::vector<SecretValues::Span> SecretValues::occurrence_runs(std::string_view text) const {
  std::vector<Span> spans;
  for (const auto& value : values_)
    for (std::size_t at = 0; at < text.size(); ++at)
      if (const auto end = value.occurrence_end(text, at); end != std::string_view::npos) spans.emplace_back(at, end);
  std::sort(spans.begin(), spans.end());
  std::vector<Span> runs;
  for (const auto& span : spans) {
    if (!runs.empty() && span.first <= runs.back().second)
      runs.back().second = std::max(runs.back().second, span.second);
    else runs.push_back(span);
  }
  return runs;
}

std::string SecretValues::masked(std::string_view text) const {
  std::string out(text);
  // A value holding the mask's own characters could reappear across a masked
  // run; each pass shortens the text (every value is longer than the mask), so
  // this ends.
  for (auto runs = occurrence_runs(out); !runs.empty(); runs = occurrence_runs(out)) {
    std::string next;
    next.reserve(out.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : runs) {
      next.append(out, from, begin - from);
      next += kRedactedValue;
      // The line breaks that cut the value stay, so the text keeps its lines.
      std::copy_if(out.begin() + begin, out.begin() + end, std::back_inserter(next), is_line_break);
      from = end;
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

bool SecretValues::occur_in(std::string_view bytes) const { return !occurrence_runs(bytes).empty(); }

}  // namespace studio
