#pragma once
#include <string>
#include <string_view>

namespace studio {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal invalid
// subsequence (the Unicode "substitution of maximal subparts" practice).
std::string decode_utf8_lossy(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// What stands at byte `i`: a valid character of `length` bytes, or a maximal
// invalid subpart of `invalid` bytes, or (both 0) a valid start cut off by the
// end of the bytes.
struct Utf8Step {
  std::size_t length;
  std::size_t invalid;
};
[[nodiscard]] Utf8Step utf8_step(std::string_view bytes, std::size_t i);

// Unicode White_Space: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace studio
