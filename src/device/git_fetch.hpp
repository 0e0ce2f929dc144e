#pragma once
#include <optional>
#include <string>

namespace studio {

// Runs "git -C <checkout> fetch origin". Nothing on success, else the error
// text the page shows.
std::optional<std::string> fetch_origin(const std::string& checkout);

}  // namespace studio
