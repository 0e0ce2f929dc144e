#pragma once
// The installer download: one detached thread per download that writes the
// installer into the temporary folder and reports `update-download-progress`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/app_handle.hpp"

namespace studio {

struct UpdateDownloadJob {
  AppHandle& app;
  std::string url;  // exactly as the caller gave it
  std::filesystem::path target;
  std::string target_text;  // the path as text, U+FFFD for what cannot be shown
  std::string verification_key;
};

// One `UpdateDownloadProgress` record; a percent that is not finite is null.
[[nodiscard]] Json update_progress(std::uint64_t downloaded, std::uint64_t total, double percent,
                                   const std::string& status, const std::optional<std::string>& message,
                                   const std::optional<std::string>& file_path);
void emit_update_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total, double percent,
                          const std::string& status, const std::optional<std::string>& message,
                          const std::optional<std::string>& file_path);

// An announced length: decimal digits with at most one leading "+" that fit
// in 64 bits; anything else 0 (no length announced).
[[nodiscard]] std::uint64_t parse_content_length(const std::optional<std::string>& value);

// The body of the download thread.
void download_update_package(const UpdateDownloadJob& job);

}  // namespace studio
