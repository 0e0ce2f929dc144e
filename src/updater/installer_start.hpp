#pragma once
// Starting a downloaded installer, always after its signature check, always
// as the private copy that the check verified (installer_copy.hpp).
#include <optional>
#include <string>

namespace studio {

// The body of cmd_open_installer, also used at the end of a download: the
// file must exist and pass the installer check; its verified copy is then
// started with no arguments, not waited for. Nothing when it started;
// otherwise the error text for the caller.
[[nodiscard]] std::optional<std::string> open_installer(const std::string& path, const std::string& verification_key);

// Apply with an installer: when the file exists and passes the check, starts
// its verified copy with the single argument "/SILENT" and, once it really
// started, ends the process with code 0 without stopping anything first.
// Returns only when nothing was started: the error text for the caller when
// the file failed the check or could not be started, nothing when it is
// missing (the caller then restarts the program).
[[nodiscard]] std::optional<std::string> launch_installer_and_exit(const std::string& path,
                                                                   const std::string& verification_key);

}  // namespace studio
