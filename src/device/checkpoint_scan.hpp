#pragma once
#include <string>
#include <vector>

namespace studio {

// Appends every checkpoint folder ("pretrained_model" holding a "config.json"
// file) found under `folder`, listing folders down to depth 5. Found
// checkpoints are not entered. Never fails: what cannot be read is skipped.
void collect_checkpoints(const std::string& folder, int depth, std::vector<std::string>& list);

}  // namespace studio
