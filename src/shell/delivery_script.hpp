#pragma once
#include <string>

namespace studio {

// The script that hands one protocol line to the page's bridge module.
std::string delivery_script(const std::string& line);

}  // namespace studio
