#pragma once
// Starting a program that lives on by itself (an installer, a file manager):
// nobody waits for it and its exit status is never looked at.
#include <optional>
#include <string>
#include <vector>

namespace studio {

// Starts `program` with `args` in a session of its own, inheriting this
// process's environment, working directory and standard streams. A name
// without "/" is looked up along PATH. Returns the system's description of a
// failed start (e.g. "Text file busy"), nothing when it started. The child is
// reaped in the background so that it leaves no zombie behind.
[[nodiscard]] std::optional<std::string> start_detached(const std::string& program,
                                                        const std::vector<std::string>& args);

}  // namespace studio
