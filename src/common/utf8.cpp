#include "common/utf8.hpp"

#include <cstdint>

namespace studio {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 when invalid; `consumed`
// is set to the length of the maximal subpart to replace.
size_t valid_sequence_length(std::string_view s, size_t i, size_t& consumed) {
  const Utf8Step step = utf8_step(s, i);
  if (step.length > 0) return step.length;
  consumed = step.invalid > 0 ? step.invalid : s.size() - i;  // a cut-off start is replaced whole
  return 0;
}

// Decodes the valid sequence at `i` (length `len`).
char32_t code_point_at(std::string_view s, size_t i, size_t len) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (len == 1) return b0;
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

Utf8Step utf8_step(std::string_view bytes, std::size_t i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + i;
  const std::size_t left = bytes.size() - i;
  const std::uint8_t b = p[0];
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b < 0x80) return {1, 0};
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= left) return {0, 0};
    const std::uint8_t c = p[k];
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {0, k};
  }
  return {need, 0};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed;
    const size_t len = valid_sequence_length(bytes, i, consumed);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed;
    const size_t len = valid_sequence_length(bytes, i, consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Forward: skip leading white space.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t consumed;
    const size_t len = valid_sequence_length(text, begin, consumed);
    if (len == 0 || !is_unicode_whitespace(code_point_at(text, begin, len))) break;
    begin += len;
  }
  // Backward: find the start of each last sequence and test it.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t consumed;
    const size_t len = valid_sequence_length(text, start, consumed);
    if (len != end - start || !is_unicode_whitespace(code_point_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace studio
