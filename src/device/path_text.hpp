#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// The platform's separator between a folder and a relative part.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Joins a relative part to a folder the way the platform does: a separator
// goes between them unless the folder is empty or already ends in one; the
// part is appended exactly as written.
std::string join_path(std::string_view folder, std::string_view part);

// A path's text for the page: UTF-8, U+FFFD for what cannot be decoded.
std::string path_text(std::string_view path);

// An environment variable that is set and holds valid Unicode.
std::optional<std::string> unicode_env(const char* name);

// Attributes are read after following links; a broken link or any error
// counts as "no".
[[nodiscard]] bool is_existing_file(const std::string& path);
[[nodiscard]] bool is_folder(const std::string& path);
[[nodiscard]] bool has_attributes(const std::string& path);

// The process's current directory, when it can be determined.
std::optional<std::string> current_directory();

// The home folder for tools and caches: HOME, else USERPROFILE, else ".".
std::string home_folder();

}  // namespace studio
