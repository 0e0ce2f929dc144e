#pragma once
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

struct Subfolder {
  std::string name;  // raw bytes
  std::string path;  // folder joined with name
  FolderIdentity identity;
};
// The entries of one listing that are folders (links followed), in listing
// order; empty when the folder cannot be listed.
std::vector<Subfolder> list_subfolders(const std::string& folder);

}  // namespace studio
