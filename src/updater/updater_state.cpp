/*
 * Keeps the process-wide updater maps behind one mutex: offered signatures by address, downloads
 * by target path, and writer counts by target. record_download copies the offer present at call
 * time, so a later offer does not reach an earlier download.
 */
#include "updater/updater_state.hpp"

namespace studio {

UpdaterState& UpdaterState::instance() {
  // The function-local static is initialised once, even when first reached from several threads.
  static UpdaterState state;
  return state;
}

void UpdaterState::offer(const std::string& url, std::optional<std::string> signature) {
  std::lock_guard lock(mutex_);
  // A repeated offer of the same address replaces its signature.
  offered_installers_[url] = std::move(signature);
}

void UpdaterState::record_download(const std::string& path_text, const std::string& url) {
  std::lock_guard lock(mutex_);
  const auto offered = offered_installers_.find(url);
  // An address that was never offered still gets an entry, with an empty signature, so
  // downloaded() reports the file as known.
  downloaded_installers_[path_text] = offered == offered_installers_.end() ? std::nullopt : offered->second;
}

std::optional<std::optional<std::string>> UpdaterState::downloaded(const std::string& path_text) {
  std::lock_guard lock(mutex_);
  const auto entry = downloaded_installers_.find(path_text);
  if (entry == downloaded_installers_.end()) return std::nullopt;
  return entry->second;
}

void UpdaterState::writing_started(const std::string& path_text) {
  std::lock_guard lock(mutex_);
  ++writers_[path_text];
}

void UpdaterState::writing_ended(const std::string& path_text) {
  std::lock_guard lock(mutex_);
  // An unknown path is created at 0 and drops to -1. Reaching 0 or below erases the entry, so
  // being_written turns false.
  if (--writers_[path_text] <= 0) writers_.erase(path_text);
}

bool UpdaterState::being_written(const std::string& path_text) {
  std::lock_guard lock(mutex_);
  return writers_.contains(path_text);
}

}  // namespace studio
