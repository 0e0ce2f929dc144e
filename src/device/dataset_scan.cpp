#include "device/dataset_scan.hpp"

#include <array>
#include <fstream>

#include "common/json_text.hpp"
#include "common/utf8.hpp"
#include "device/folder_listing.hpp"
#include "device/path_text.hpp"

namespace studio {
namespace {

constexpr int kMaxDepth = 3;
constexpr std::array<std::string_view, 5> kSkippedFolders = {"hub", "meta", "data", "videos", "calibration"};

bool is_skipped(std::string_view name) {
  for (auto skipped : kSkippedFolders)
    if (name == skipped) return true;
  return false;
}

// A dataset's info.json describes its features, splits and totals: a few
// kilobytes, tens for a robot with many named joints and cameras. A file past
// 1 MiB is no such description (and reading a huge one whole would take the
// program's memory), so it counts as unreadable.
constexpr std::size_t kMaxInfoFileBytes = 1024 * 1024;

std::optional<std::string> read_info_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxInfoFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxInfoFileBytes) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

std::string repo_id_for(const std::string& root, const std::string& path) {
  std::string relative = path;
  if (relative.compare(0, root.size(), root) == 0) relative.erase(0, root.size());
  while (!relative.empty() && (relative.front() == '/' || relative.front() == kPathSeparator)) relative.erase(0, 1);
  std::string text = path_text(relative);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

Json to_json(const DatasetInfo& dataset) {
  Json j = Json::object();
  j["repo_id"] = dataset.repo_id;
  j["total_episodes"] = dataset.total_episodes;
  return j;
}

std::optional<std::uint32_t> episode_count_from_info(std::string_view file_bytes) {
  if (!is_valid_utf8(file_bytes)) return std::nullopt;
  // A byte-order mark is not JSON white space.
  if (file_bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  auto read = read_json_text(file_bytes);
  const Json* value = std::get_if<Json>(&read);
  if (value == nullptr || !value->is_object()) return std::nullopt;
  auto it = value->find("total_episodes");
  // Only a plain non-negative integer within 64 bits parses as unsigned;
  // fractions, exponents, negatives and larger values do not.
  if (it == value->end() || !it->is_number_unsigned()) return std::nullopt;
  const auto count = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (count == 0) return std::nullopt;
  return count;
}

namespace {

// As in the checkpoint scan, only a link back up the tree is left alone; a
// dataset reached by several paths is listed under each.
void scan(const std::string& root, const std::string& folder, int depth, DescentPath& descent, ScanBudget& budget,
          std::vector<DatasetInfo>& list) {
  if (depth > kMaxDepth) return;
  for (const auto& [name, path, identity] : list_subfolders(folder, budget)) {
    if (is_skipped(path_text(name))) continue;
    if (descent.holds(identity)) continue;
    const std::string info = join_path(path, "meta/info.json");
    if (is_existing_file(info)) {
      auto bytes = read_info_file(info);
      if (!bytes) continue;
      if (auto count = episode_count_from_info(*bytes)) list.push_back({repo_id_for(root, path), *count});
      continue;
    }
    descent.enter(identity);
    scan(root, path, depth + 1, descent, budget, list);
    descent.leave();
  }
}

}  // namespace

void collect_datasets(const std::string& root, const std::string& folder, int depth, std::vector<DatasetInfo>& list) {
  DescentPath descent;
  if (auto start = folder_identity(folder)) descent.enter(*start);
  ScanBudget budget(kScanEntryBudget);
  scan(root, folder, depth, descent, budget, list);
}

}  // namespace studio
