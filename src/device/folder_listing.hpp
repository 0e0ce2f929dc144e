#pragma once
#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace studio {

// The names of one folder listing, in the order the file system returns them
// ("." and ".." left out); nothing when the folder cannot be listed. Names are
// raw bytes.
std::optional<std::vector<std::string>> list_folder(const std::string& folder);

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

struct Subfolder {
  std::string name;  // raw bytes
  std::string path;  // folder joined with name
  FolderIdentity identity;
};
// The entries of one listing that are folders (links followed), in listing
// order; empty when the folder cannot be listed.
std::vector<Subfolder> list_subfolders(const std::string& folder);

}  // namespace studio
