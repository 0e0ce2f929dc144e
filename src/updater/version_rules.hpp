#pragma once
// How the update check compares its own version with the manifest's.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// Trims Unicode white space, removes every leading "v" and then every leading
// "V" (in that order: "Vv1" keeps its "v"), and keeps the text before the
// first "-".
[[nodiscard]] std::string normalize_version(std::string_view version);

// Splits at every "."; a piece of decimal digits with at most one leading "+"
// that fits in 64 bits is its number, anything else 0. "" gives {0}; a
// trailing "." adds a last 0.
[[nodiscard]] std::vector<std::uint64_t> parse_version_parts(std::string_view normalized);

// Part by part up to the longer list, a missing part counting 0.
[[nodiscard]] std::strong_ordering compare_version_parts(const std::vector<std::uint64_t>& a,
                                                         const std::vector<std::uint64_t>& b);

// True when `candidate` is newer than `current` by the rules above.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace studio
