// The text decoders terminal output and children's output go through: lossy
// UTF-8 decoding, the terminal reader's chunking and Unicode trimming. The
// input is cut into chunks at the positions its first bytes name.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "pty/utf8_chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace studio;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = decode_utf8_lossy(bytes);
  FUZZ_CHECK(is_valid_utf8(decoded));
  if (is_valid_utf8(bytes)) FUZZ_CHECK(decoded == bytes);
  const std::string_view trimmed = trim_unicode_whitespace(decoded);
  FUZZ_CHECK(trimmed.data() >= decoded.data() && trimmed.data() + trimmed.size() <= decoded.data() + decoded.size());
  FUZZ_CHECK(is_valid_utf8(trimmed));

  // Chunk sizes from the first byte (1..16 bytes each), as reads would deliver them.
  const std::size_t step = size == 0 ? 1 : 1 + (data[0] & 15);
  std::string pending;
  for (std::size_t at = 0; at < size; at += step) {
    pending.append(bytes.substr(at, step));
    for (const std::string& piece : take_utf8_pieces(pending)) {
      FUZZ_CHECK(!piece.empty());
      FUZZ_CHECK(is_valid_utf8(piece));
    }
    FUZZ_CHECK(pending.size() < 4);  // only a character's cut-off beginning waits
  }
  return 0;
}
