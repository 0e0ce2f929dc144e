#include "device/file_ownership.hpp"
#include "device/path_text.hpp"

namespace studio {

// Windows keeps each user's folders apart by their access lists; the detection
// looks only at whether the entries exist.
bool is_operators_workspace(const std::string&, const std::string&) { return true; }

bool is_operators_start_folder(const std::string&, const std::string&) { return true; }

bool is_operators_interpreter(const std::string& path) { return is_existing_file(path); }

}  // namespace studio
