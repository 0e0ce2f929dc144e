/*
 * Path and environment helpers: joining with the platform separator, lossy UTF-8 text for display,
 * and reading the current and home folders without throwing.
 */
#include "device/path_text.hpp"

#include <cstdlib>
#include <filesystem>

#include "common/utf8.hpp"

namespace studio {

std::string join_path(std::string_view folder, std::string_view part) {
  std::string out(folder);
  // A trailing '/' counts as a separator on every platform, so "a/" and "b" give "a/b" even on
  // Windows, where "a" and "b" give "a\b".
  const bool ends_in_separator = !out.empty() && (out.back() == '/' || out.back() == kPathSeparator);
  if (!out.empty() && !ends_in_separator) out.push_back(kPathSeparator);
  out.append(part);
  return out;
}

std::string path_text(std::string_view path) { return decode_utf8_lossy(path); }

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> current_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

std::string home_folder() {
  if (auto home = unicode_env("HOME")) return *home;
  if (auto profile = unicode_env("USERPROFILE")) return *profile;
  return ".";
}

}  // namespace studio
