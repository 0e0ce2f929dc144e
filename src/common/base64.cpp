#include "common/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace studio {
namespace {

// OpenSSL's block functions take an int length: longer texts go through in
// pieces of whole groups (3 bytes to encode, 4 symbols to decode) below that.
constexpr std::size_t kEncodeChunk = std::size_t{3} << 28;  // bytes
constexpr std::size_t kDecodeChunk = std::size_t{4} << 28;  // symbols

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// OpenSSL's decoder forgives white space and stray bits; the text is checked
// against the canonical form first.
bool is_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  for (char c : body)
    if (symbol_value(c) < 0) return false;
  if (padding == 0) return true;
  const int last = symbol_value(body.back());
  // One "=": the last symbol carries 2 spare bits; two: 4.
  return padding == 1 ? (last & 0x3) == 0 : (last & 0xF) == 0;
}

auto* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
auto* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t written = 0;
  for (std::size_t from = 0; from < bytes.size(); from += kEncodeChunk) {
    const std::size_t n = std::min(kEncodeChunk, bytes.size() - from);
    written +=
        static_cast<std::size_t>(EVP_EncodeBlock(bytes_of(out) + written, bytes_of(bytes) + from, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (!is_canonical(text)) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  std::size_t written = 0;
  for (std::size_t from = 0; from < text.size(); from += kDecodeChunk) {
    const std::size_t n = std::min(kDecodeChunk, text.size() - from);
    const int got = EVP_DecodeBlock(bytes_of(out) + written, bytes_of(text) + from, static_cast<int>(n));
    if (got < 0) return std::nullopt;
    written += static_cast<std::size_t>(got);
  }
  // The decoder writes a zero byte for each "=".
  std::size_t padding = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(written - padding);
  return out;
}

}  // namespace studio
