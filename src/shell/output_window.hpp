#pragma once
// Flow control for terminal output on its way to the page: the output reader
// reserves room before it hands a piece over, and the page gives room back
// once its terminal widget has written the text. A program that prints faster
// than the page can show is thereby held back by its own pseudo-terminal.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace studio {

class OutputWindow {
 public:
  // `limit`: how much output (UTF-16 units, as the page counts text) may be
  // on its way to the page or in it, not yet written by the widget.
  explicit OutputWindow(std::size_t limit, std::chrono::milliseconds recheck = std::chrono::milliseconds(50))
      : limit_(limit), recheck_(recheck) {}

  // Blocks until `units` fit (a piece larger than the whole window fits once
  // nothing else is out), then counts them as out. Returns false, counting
  // nothing, as soon as `still_wanted` says the output is no longer wanted
  // (asked at least every `recheck`).
  [[nodiscard]] bool reserve(std::size_t units, const std::function<bool()>& still_wanted);

  // The page has written `units`; more than is out counts as all of it.
  void release(std::size_t units);

  // A new page has loaded: what the old one held is gone with it.
  void reset();

  // No page will take output any more (the window is gone): never block again.
  void open_for_good();

  [[nodiscard]] std::size_t in_flight() const;

 private:
  const std::size_t limit_;
  const std::chrono::milliseconds recheck_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t in_flight_ = 0;
  bool open_ = false;
};

// Length of UTF-8 text in UTF-16 units (a JavaScript string's length).
[[nodiscard]] std::size_t utf16_length(std::string_view utf8);

}  // namespace studio
