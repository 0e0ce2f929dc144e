/*
 * Turns version strings into lists of numbers and orders them part by part. is_newer_version
 * chains normalize_version, parse_version_parts and compare_version_parts.
 */
#include "updater/version_rules.hpp"

#include <algorithm>
#include <charconv>

#include "common/utf8.hpp"

namespace studio {

std::string normalize_version(std::string_view version) {
  std::string_view v = trim_unicode_whitespace(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  while (!v.empty() && v.front() == 'V') v.remove_prefix(1);
  // Example: " v1.2.0-beta " trims, loses the "v", and keeps "1.2.0".
  return std::string(v.substr(0, v.find('-')));
}

namespace {

std::uint64_t part_value(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  // A piece holding anything but digits counts as 0, so "1.x.3" gives {1, 0, 3}.
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A digit run too large for 64 bits fails in from_chars and also counts as 0.
  return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version_parts(std::string_view normalized) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto dot = normalized.find('.');
    parts.push_back(part_value(normalized.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    normalized.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_version_parts(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // Trailing zero parts change nothing: "1.2" and "1.2.0" compare equal.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

// Equal versions give false, so a manifest naming the running version offers no update.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  return compare_version_parts(parse_version_parts(normalize_version(candidate)),
                               parse_version_parts(normalize_version(current))) > 0;
}

}  // namespace studio
