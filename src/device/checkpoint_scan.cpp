#include "device/checkpoint_scan.hpp"

#include "device/folder_listing.hpp"
#include "device/path_text.hpp"

namespace studio {
namespace {

constexpr int kMaxDepth = 5;
constexpr std::string_view kCheckpointFolder = "pretrained_model";

// Links may lead back up the tree (a link to "." under outputs); such a link
// is never followed. Every other way to a checkpoint is listed, as a link
// such as checkpoints/last is a name the operator picks it by.
void scan(const std::string& folder, int depth, DescentPath& descent, ScanBudget& budget,
          std::vector<std::string>& list) {
  if (depth > kMaxDepth) return;
  for (const auto& [name, path, identity] : list_subfolders(folder, budget)) {
    if (descent.holds(identity)) continue;
    if (path_text(name) == kCheckpointFolder && is_existing_file(join_path(path, "config.json"))) {
      list.push_back(path_text(path));
      continue;
    }
    descent.enter(identity);
    scan(path, depth + 1, descent, budget, list);
    descent.leave();
  }
}

}  // namespace

void collect_checkpoints(const std::string& folder, int depth, std::vector<std::string>& list) {
  DescentPath descent;
  if (auto root = folder_identity(folder)) descent.enter(*root);
  ScanBudget budget(kScanEntryBudget);
  scan(folder, depth, descent, budget, list);
}

}  // namespace studio
