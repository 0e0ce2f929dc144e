#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// Canonical standard Base64 only: a length that is a multiple of four, padding
// only at the end, no character outside the alphabet (white space included) and
// no stray bits in the last symbol. The empty text is no bytes.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace studio
