#include "device/checkpoint_scan.hpp"

#include "device/folder_listing.hpp"
#include "device/path_text.hpp"

namespace studio {
namespace {
constexpr int kMaxDepth = 5;
constexpr std::string_view kCheckpointFolder = "pretrained_model";
}  // namespace

void collect_checkpoints(const std::string& folder, int depth, std::vector<std::string>& list) {
  if (depth > kMaxDepth) return;
  for (const auto& [name, path] : list_subfolders(folder)) {
    if (path_text(name) == kCheckpointFolder && is_existing_file(join_path(path, "config.json"))) {
      list.push_back(path_text(path));
      continue;
    }
    collect_checkpoints(path, depth + 1, list);
  }
}

}  // namespace studio
