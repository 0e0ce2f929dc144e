#include "pty/utf8_chunks.hpp"

#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace studio {
namespace {

// Length of the valid character at `i`, or the scan result describing why
// there is none: {0, k} for an invalid sequence of k bytes, {0, 0} for a
// sequence cut off by the end of the bytes.
struct CharCheck {
  std::size_t length;
  std::size_t invalid;
};

CharCheck check_char(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b < 0x80) return {1, 0};
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= left) return {0, 0};
    const unsigned char c = p[k];
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {0, k};
  }
  return {need, 0};
}

}  // namespace

Utf8Scan scan_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time: most terminal output is.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const CharCheck c = check_char(p + i, n - i);
    if (c.length == 0) {
      if (c.invalid == 0) return {i, std::nullopt};
      return {i, c.invalid};
    }
    i += c.length;
  }
  return {n, std::nullopt};
}

std::vector<std::string> take_utf8_pieces(std::string& pending) {
  std::vector<std::string> pieces;
  const Utf8Scan scan = scan_utf8(pending);
  if (scan.all_valid(pending.size())) {
    if (!pending.empty()) pieces.push_back(std::move(pending));
    pending.clear();
    return pieces;
  }
  if (scan.valid_up_to > 0) pieces.emplace_back(pending, 0, scan.valid_up_to);
  if (scan.error_len) {
    // Something invalid follows: everything after the valid part goes out now.
    pieces.push_back(decode_utf8_lossy(std::string_view(pending).substr(scan.valid_up_to)));
    pending.clear();
  } else {
    pending.erase(0, scan.valid_up_to);
  }
  return pieces;
}

}  // namespace studio
