#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// Splits a byte stream into lines ("\n" ends one; the last may go without).
// Reads in chunks, so it keeps what it has read beyond the current line; a
// restart hands that on to the new instance. Each byte is searched for a line
// end once, however long the line grows.
class LineReader {
 public:
  // Reads up to `size` bytes into `into`; returns how many, 0 at the end of
  // input, or -1 on an error (which ends the input too).
  using ReadChunk = std::function<long(char* into, std::size_t size)>;

  LineReader(std::string inherited, ReadChunk read) : buffer_(std::move(inherited)), read_(std::move(read)) {}

  // The next line without its newline; nothing at the end of input.
  std::optional<std::string> next_line();

  // Input read but not yet handed out as a line.
  [[nodiscard]] std::string_view unread() const { return std::string_view(buffer_).substr(pos_); }

 private:
  std::string buffer_;
  ReadChunk read_;
  std::size_t pos_ = 0;      // start of the next line
  std::size_t scanned_ = 0;  // bytes before this hold no line end
  bool eof_ = false;
};

}  // namespace studio
