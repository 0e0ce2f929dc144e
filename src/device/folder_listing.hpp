#pragma once
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace studio {

// The names of one folder listing, in the order the file system returns them
// ("." and ".." left out), at most `max_names` of them; nothing when the folder
// cannot be listed. Names are raw bytes.
std::optional<std::vector<std::string>> list_folder(const std::string& folder, std::size_t max_names = SIZE_MAX);

// Which real folder a path leads to, links followed: a folder reached through
// several links has one identity (device and inode number on POSIX).
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};
std::optional<FolderIdentity> folder_identity(const std::string& folder);

// The real folders a recursive scan is inside right now, outermost first. A
// link that leads to one of them would only lead round in a loop; any other
// way to a folder, however many lead there, is a path of its own.
class DescentPath {
 public:
  [[nodiscard]] bool holds(const FolderIdentity& folder) const {
    return std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
  }
  void enter(const FolderIdentity& folder) { folders_.push_back(folder); }
  void leave() { folders_.pop_back(); }

 private:
  std::vector<FolderIdentity> folders_;
};

// How many more folder entries one scan may look at. Links let a few folders
// make paths without end (16 folders each linking to all 16 give over half a
// million within the depth limit); a scan that has spent its budget lists
// nothing more and keeps what it found.
class ScanBudget {
 public:
  explicit ScanBudget(std::size_t entries) : left_(entries) {}
  [[nodiscard]] std::size_t left() const { return left_; }
  void spend(std::size_t entries) { left_ -= std::min(entries, left_); }

 private:
  std::size_t left_;
};

// Entries a scan of the training outputs or the dataset cache may look at. A
// large real workspace, 200 training runs of 25 checkpoints with their training
// state and logs, looks at 33,000; a cache of 2,000 datasets at 2,040.
inline constexpr std::size_t kScanEntryBudget = 200'000;

struct Subfolder {
  std::string name;  // raw bytes
  std::string path;  // folder joined with name
  FolderIdentity identity;
};
// The entries of one listing that are folders (links followed), in listing
// order, from no more entries than the budget has left (each one spent);
// empty when the folder cannot be listed.
std::vector<Subfolder> list_subfolders(const std::string& folder, ScanBudget& budget);

}  // namespace studio
