#pragma once
// What the update check offered and what was downloaded, for the installer
// check before every start. One record for the whole process.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace studio {

class UpdaterState {
 public:
  static UpdaterState& instance();

  // Installer address as reported by the check -> its signature.
  void offer(const std::string& url, std::optional<std::string> signature);
  // Target path text -> the signature offered for the address it came from.
  void record_download(const std::string& path_text, const std::string& url);
  // The entry for a downloaded file: nothing when there is none; an entry
  // without a signature holds an empty optional.
  [[nodiscard]] std::optional<std::optional<std::string>> downloaded(const std::string& path_text);

  // Target files that a download of this process holds open for writing.
  void writing_started(const std::string& path_text);
  void writing_ended(const std::string& path_text);
  [[nodiscard]] bool being_written(const std::string& path_text);

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> offered_installers_;
  std::map<std::string, std::optional<std::string>> downloaded_installers_;
  std::map<std::string, int> writers_;
};

}  // namespace studio
