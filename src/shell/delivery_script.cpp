#include "shell/delivery_script.hpp"

namespace studio {

// JSON text is a JavaScript object literal as it stands.
std::string delivery_script(const std::string& line) { return "window.__studioBridge.receive(" + line + ")"; }

}  // namespace studio
