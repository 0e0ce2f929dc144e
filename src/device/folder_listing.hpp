#pragma once
#include <optional>
#include <string>
#include <vector>

namespace studio {

// The names of one folder listing, in the order the file system returns them
// ("." and ".." left out); nothing when the folder cannot be listed. Names are
// raw bytes.
std::optional<std::vector<std::string>> list_folder(const std::string& folder);

}  // namespace studio
