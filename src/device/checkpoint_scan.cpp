#include "device/checkpoint_scan.hpp"

#include <set>

#include "device/folder_listing.hpp"
#include "device/path_text.hpp"

namespace studio {
namespace {

constexpr int kMaxDepth = 5;
constexpr std::string_view kCheckpointFolder = "pretrained_model";

// `visited`: every real folder reached so far. Links may lead back into the
// tree (a link to "." under outputs): each real folder is looked at once, so
// a checkpoint is listed once and the work stays bounded by the tree's size.
void scan(const std::string& folder, int depth, std::set<FolderIdentity>& visited, std::vector<std::string>& list) {
  if (depth > kMaxDepth) return;
  for (const auto& [name, path, identity] : list_subfolders(folder)) {
    if (!visited.insert(identity).second) continue;
    if (path_text(name) == kCheckpointFolder && is_existing_file(join_path(path, "config.json"))) {
      list.push_back(path_text(path));
      continue;
    }
    scan(path, depth + 1, visited, list);
  }
}

}  // namespace

void collect_checkpoints(const std::string& folder, int depth, std::vector<std::string>& list) {
  std::set<FolderIdentity> visited;
  if (auto root = folder_identity(folder)) visited.insert(*root);
  scan(folder, depth, visited, list);
}

}  // namespace studio
