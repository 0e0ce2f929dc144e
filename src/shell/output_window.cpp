/*
 * Counts UTF-16 units out to the page under one mutex; reserve waits on room_, which release,
 * reset and open_for_good signal after changing the count.
 */
#include "shell/output_window.hpp"

#include <string_view>

namespace studio {

bool OutputWindow::reserve(std::size_t units, const std::function<bool()>& still_wanted) {
  std::unique_lock lock(mutex_);
  // With nothing out, any size passes: 10 units go through a limit of 4.
  while (!open_ && in_flight_ > 0 && in_flight_ + units > limit_) {
    if (!still_wanted()) return false;
    room_.wait_for(lock, recheck_);
  }
  // Asked once more so a caller no longer wanting output counts nothing.
  if (!still_wanted()) return false;
  in_flight_ += units;
  return true;
}

void OutputWindow::release(std::size_t units) {
  {
    std::lock_guard lock(mutex_);
    // Clamped: releasing 7 when 5 are out leaves 0, not a wrapped count.
    in_flight_ -= units < in_flight_ ? units : in_flight_;
  }
  room_.notify_all();
}

void OutputWindow::reset() {
  {
    std::lock_guard lock(mutex_);
    in_flight_ = 0;
  }
  room_.notify_all();
}

void OutputWindow::open_for_good() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  room_.notify_all();
}

std::size_t OutputWindow::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
    if (byte >= 0xF0) ++units;           // four-byte characters are surrogate pairs
  }
  return units;
}

}  // namespace studio
