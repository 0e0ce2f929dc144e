/*
 * Picks the name a downloaded installer is saved under, and the temporary folder.
 * choose_installer_file_name tries the caller's name first, then the URL's last segment, then
 * default_installer_file_name. Every candidate must pass is_plain_file_name, and last_segment does
 * the URL splitting for both paths.
 */
#include "updater/installer_name.hpp"

#include "common/utf8.hpp"

namespace studio {
namespace {

constexpr std::string_view kDefaultStem = "Corvanthe_Studio_Update";

std::string_view last_segment(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

}  // namespace

std::filesystem::path installer_temp_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

bool is_plain_file_name(std::string_view name) {
  // The explicit length of 4 keeps the NUL in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string default_installer_file_name(std::string_view download_url) {
#if defined(_WIN32)
  (void)download_url;
  return std::string(kDefaultStem) + ".exe";
#else
  const std::string_view segment = last_segment(download_url);
  const auto dot = segment.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string name = std::string(kDefaultStem) + std::string(segment.substr(dot));
    // At least one character must follow the dot: "pkg.deb" gives "Corvanthe_Studio_Update.deb",
    // while "pkg." falls through to ".run".
    if (dot + 1 < segment.size() && is_plain_file_name(name)) return name;
  }
  return std::string(kDefaultStem) + ".run";
#endif
}

std::string choose_installer_file_name(const std::optional<std::string>& filename, std::string_view download_url) {
  if (filename && !trim_unicode_whitespace(*filename).empty() && is_plain_file_name(*filename)) return *filename;
  const std::string_view segment = last_segment(download_url);
  if (segment.find('.') != std::string_view::npos && is_plain_file_name(segment)) return std::string(segment);
  return default_installer_file_name(download_url);
}

}  // namespace studio
