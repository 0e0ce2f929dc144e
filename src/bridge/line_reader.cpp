#include "bridge/line_reader.hpp"

#include <algorithm>
#include <new>

namespace studio {
namespace {
constexpr std::size_t kChunk = 65536;
}

std::optional<std::string> LineReader::next_line() {
  cut_ = Cut::none;
  for (;;) {
    const auto newline = buffer_.find('\n', std::max(pos_, scanned_));
    if (newline != std::string::npos) {
      if (newline - pos_ > max_line_) {
        std::string start = take(max_line_, newline + 1);
        cut_ = Cut::too_long;
        return start;
      }
      return take(newline - pos_, newline + 1);
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - pos_ > max_line_) return cut_here(Cut::too_long);
    if (eof_) {
      if (pos_ == buffer_.size()) return std::nullopt;
      return take(buffer_.size() - pos_, buffer_.size());
    }
    buffer_.erase(0, pos_);
    scanned_ -= pos_;
    pos_ = 0;
    char chunk[kChunk];
    const long n = read_(chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    try {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return cut_here(Cut::out_of_memory);
    }
  }
}

// The `length` bytes at the read position; the next line starts at `next`. A
// line that fills most of the buffer is moved out rather than copied, so a long
// one is never held twice.
std::string LineReader::take(std::size_t length, std::size_t next) {
  const std::size_t after = buffer_.size() - next;
  if (pos_ == 0 && length > after) {
    std::string rest = buffer_.substr(next);
    std::string line = std::move(buffer_);
    line.resize(length);
    buffer_ = std::move(rest);
    pos_ = 0;
    scanned_ = 0;
    return line;
  }
  std::string line = buffer_.substr(pos_, length);
  pos_ = next;
  return line;
}

// Hands out the start of the line being read (up to `max_line` bytes) and drops
// the rest of it, which holds no line end so far.
std::string LineReader::cut_here(Cut why) {
  buffer_.erase(0, pos_);
  std::string start = std::move(buffer_);
  if (start.size() > max_line_) start.resize(max_line_);
  buffer_ = std::string();
  pos_ = 0;
  scanned_ = 0;
  drop_rest_of_line();
  cut_ = why;
  return start;
}

// Reads up to the end of the current line and keeps only what follows it.
void LineReader::drop_rest_of_line() {
  char chunk[kChunk];
  while (!eof_) {
    const long n = read_(chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      return;
    }
    const std::string_view read(chunk, static_cast<std::size_t>(n));
    if (const auto newline = read.find('\n'); newline != std::string_view::npos) {
      buffer_.assign(read.substr(newline + 1));
      return;
    }
  }
}

}  // namespace studio
