#pragma once
// Starting a downloaded installer, always after its signature check.
#include <optional>
#include <string>

namespace studio {

// The body of cmd_open_installer, also used at the end of a download: the
// file must exist and pass the installer check; it is then made executable
// for its owner and started with no arguments, not waited for. Nothing when
// it started; otherwise the error text for the caller.
[[nodiscard]] std::optional<std::string> open_installer(const std::string& path, const std::string& verification_key);

// Apply with an installer: when the file exists and passes the check, starts
// it with the single argument "/SILENT" and ends the process with code 0
// (whether or not the start succeeded), without stopping anything first.
// Returns only when the file is missing or fails the check: the caller then
// restarts the program.
void launch_installer_and_exit(const std::string& path, const std::string& verification_key);

}  // namespace studio
