/*
 * Lists folder entries and the subfolders among them, using stat's device and inode as each
 * folder's identity. list_subfolders takes its name limit from a ScanBudget and spends what it
 * read.
 */
#include "device/folder_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "device/path_text.hpp"

namespace studio {

std::optional<std::vector<std::string>> list_folder(const std::string& folder, std::size_t max_names) {
  if (folder.empty()) return std::nullopt;
  std::vector<std::string> names;
  // A zero limit returns an empty list without opening the folder, so a spent budget costs no
  // system call.
  if (max_names == 0) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  while (names.size() < max_names) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    // The dot entries are skipped before they are counted, so they never use up the limit.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

std::optional<FolderIdentity> folder_identity(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<Subfolder> list_subfolders(const std::string& folder, ScanBudget& budget) {
  std::vector<Subfolder> subfolders;
  auto names = list_folder(folder, budget.left());
  if (!names) return subfolders;
  // Every name read is spent, including entries that turn out not to be folders.
  budget.spend(names->size());
  for (auto& name : *names) {
    std::string path = join_path(folder, name);
    if (auto identity = folder_identity(path)) subfolders.push_back({std::move(name), std::move(path), *identity});
  }
  return subfolders;
}

}  // namespace studio
