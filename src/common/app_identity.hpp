#pragma once

namespace studio {

// The program's identity: the version it reports and compares with the
// update manifest's, and its product name.
inline constexpr const char* kAppVersion = "0.2.1";
inline constexpr const char* kProductName = "Corvanthe Studio";

}  // namespace studio
