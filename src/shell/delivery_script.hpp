#pragma once
#include <string>
#include <vector>

namespace studio {

// The script that hands protocol lines, in order, to the page's bridge module:
// one script for everything a main-loop turn found queued.
std::string delivery_script(const std::vector<std::string>& lines);

// Appends the text of the `pty-data` event line `next` to the `pty-data` event
// line `last`, so that a run of terminal output reaches the page as one event.
// False, changing nothing, unless both are such lines.
bool merge_output_lines(std::string& last, const std::string& next);

}  // namespace studio
