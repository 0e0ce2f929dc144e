#include "bridge/line_reader.hpp"

#include <algorithm>

namespace studio {

std::optional<std::string> LineReader::next_line() {
  for (;;) {
    const auto newline = buffer_.find('\n', std::max(pos_, scanned_));
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(pos_, newline - pos_);
      pos_ = newline + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (eof_) {
      if (pos_ == buffer_.size()) return std::nullopt;
      std::string last = buffer_.substr(pos_);
      pos_ = buffer_.size();
      return last;
    }
    buffer_.erase(0, pos_);
    scanned_ -= pos_;
    pos_ = 0;
    char chunk[65536];
    const long n = read_(chunk, sizeof chunk);
    if (n <= 0) eof_ = true;
    else buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace studio
