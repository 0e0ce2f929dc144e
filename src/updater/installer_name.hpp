#pragma once
// The plain file name a downloaded installer is written under (in the folder
// of download_folder.hpp), and the system's temporary folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// The system's temporary folder ($TMPDIR), or /tmp when it has none.
[[nodiscard]] std::filesystem::path installer_temp_folder();

// Not empty, no "/", "\", ":" or NUL, and neither "." nor "..".
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// The caller's `filename` when given, not blank and plain (kept untrimmed);
// else the address's last path segment (before any "?", after the last "/",
// not decoded) when it holds a "." and is plain; else the default name.
[[nodiscard]] std::string choose_installer_file_name(const std::optional<std::string>& filename,
                                                     std::string_view download_url);

// "Corvanthe_Studio_Update" with an extension: on Windows ".exe"; elsewhere the
// extension of the address's last segment when it has a plain one, else ".run".
[[nodiscard]] std::string default_installer_file_name(std::string_view download_url);

}  // namespace studio
