#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// What goes to the page, in order: a protocol line (JSON text), or terminal
// output as it stands, which the page takes without decoding it again.
struct PageItem {
  bool output = false;
  std::string text;
};

// Output text can travel as it stands unless it holds a NUL character (the
// argument that carries it is a C string); such output goes as a line.
[[nodiscard]] inline bool output_travels_as_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos;
}

// Appends the output `next` to the output `last`, so that a run of terminal
// output reaches the page as one `pty-data` event. False, changing nothing,
// unless both are output.
bool merge_output(PageItem& last, const PageItem& next);

// The body of the page function that hands `items`, in order, to the page's
// bridge module: one call for everything a main-loop turn found queued. Item i
// is the function's string argument named by delivery_argument(i).
std::string delivery_function(const std::vector<PageItem>& items);
std::string delivery_argument(std::size_t index);

}  // namespace studio
