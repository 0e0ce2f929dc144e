#pragma once
// Turning terminal output bytes into text pieces without splitting a character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace studio {

struct Utf8Scan {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence at valid_up_to; nothing when the bytes
  // there are only the cut-off beginning of a character at the end.
  std::optional<std::size_t> error_len;
  [[nodiscard]] bool all_valid(std::size_t size) const { return valid_up_to == size; }
};

Utf8Scan scan_utf8(std::string_view bytes);

// Takes from `pending` the texts to emit now (at most two) and leaves in it
// only the cut-off beginning of a character at its end, if any.
std::vector<std::string> take_utf8_pieces(std::string& pending);

}  // namespace studio
