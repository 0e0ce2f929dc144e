/*
 * Turns terminal output bytes into UTF-8 text pieces without splitting a character. scan_utf8
 * finds how far the bytes are valid and what stops them. take_utf8_pieces then emits the valid
 * part, decodes invalid bytes lossily, and keeps a trailing partial character for the next read.
 */
#include "pty/utf8_chunks.hpp"

#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace studio {

Utf8Scan scan_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time: most terminal output is.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A set high bit in any of the eight bytes marks a non-ASCII byte. memcpy is used to avoid
      // an unaligned load.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const Utf8Step c = utf8_step(bytes, i);
    if (c.length == 0) {
      // A zero invalid length means the bytes are only a cut-off character at the end, so they are
      // reported without an error length.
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
    // Keeps only the partial character. For example, 'ab' followed by the first two bytes of a
    // three-byte character emits 'ab' and leaves those two bytes pending.
    pending.erase(0, scan.valid_up_to);
  }
  return pieces;
}

}  // namespace studio
