#pragma once
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// Splits a byte stream into lines ("\n" ends one; the last may go without).
// Reads in chunks, so it keeps what it has read beyond the current line; a
// restart hands that on to the new instance. Each byte is searched for a line
// end once, however long the line grows.
//
// A line longer than `max_line` bytes, or one that memory cannot hold, is cut:
// its start is handed out, and the rest is read and dropped up to its end
// without being kept, so such a line never holds more than its start.
class LineReader {
 public:
  // Reads up to `size` bytes into `into`; returns how many, 0 at the end of
  // input, or -1 on an error (which ends the input too).
  using ReadChunk = std::function<long(char* into, std::size_t size)>;

  enum class Cut { none, too_long, out_of_memory };

  LineReader(std::string inherited, ReadChunk read, std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : buffer_(std::move(inherited)), read_(std::move(read)), max_line_(max_line) {}

  // The next line without its newline; nothing at the end of input. For a cut
  // line (see cut()), the start that was kept: at most `max_line` bytes.
  std::optional<std::string> next_line();

  // Whether the line last handed out was cut, and why.
  [[nodiscard]] Cut cut() const { return cut_; }

  // Input read but not yet handed out as a line.
  [[nodiscard]] std::string_view unread() const { return std::string_view(buffer_).substr(pos_); }

 private:
  std::string take(std::size_t length, std::size_t next);
  std::string cut_here(Cut why);
  void drop_rest_of_line();

  std::string buffer_;
  ReadChunk read_;
  std::size_t max_line_;
  std::size_t pos_ = 0;      // start of the next line
  std::size_t scanned_ = 0;  // bytes before this hold no line end
  bool eof_ = false;
  Cut cut_ = Cut::none;
};

}  // namespace studio
