#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.hpp"

namespace studio {

// One local dataset.
struct DatasetInfo {
  std::string repo_id;           // folder path relative to the dataset root, "/"-separated
  std::uint32_t total_episodes;  // never 0 in a scan result
};

Json to_json(const DatasetInfo& dataset);

// Appends a DatasetInfo for every dataset folder (one holding a file
// "meta/info.json" of at most 1 MiB with a usable episode count) under `folder`, listing
// folders down to depth 3. Dataset folders and the cache's own "hub", "meta",
// "data", "videos" and "calibration" folders are never entered. Never fails.
void collect_datasets(const std::string& root, const std::string& folder, int depth, std::vector<DatasetInfo>& list);

// The episode count of a dataset's "meta/info.json" text: the low 32 bits of
// a non-negative whole `total_episodes`, or nothing when the file is unusable
// (0 included).
std::optional<std::uint32_t> episode_count_from_info(std::string_view file_bytes);

}  // namespace studio
