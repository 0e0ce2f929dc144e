#pragma once
#include <chrono>
#include <string>

namespace studio {

// How long each inspection child may run before it is ended with everything
// it started and its check reports the time-out. Generous for real work on a
// slow machine; the point is only that nothing waits for ever.
inline constexpr std::chrono::seconds kVersionQueryTimeLimit{15};  // git/uv "--version", the serial-port query
inline constexpr std::chrono::seconds kGitQueryTimeLimit{60};      // status and history queries on a large checkout
inline constexpr std::chrono::seconds kPythonProbeTimeLimit{120};  // imports PyTorch, slow from a cold disk
inline constexpr std::chrono::seconds kGitFetchTimeLimit{300};     // a whole fetch over a slow link

inline std::string seconds_text(std::chrono::seconds limit) { return std::to_string(limit.count()); }

}  // namespace studio
