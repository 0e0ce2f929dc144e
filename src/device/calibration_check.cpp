#include "device/calibration_check.hpp"

#include "device/path_text.hpp"

namespace studio {

bool calibration_files_exist(const std::string& dataset_root) {
  const std::string folder = join_path(dataset_root, "calibration/teleoperators/so_leader");
  // The right file is looked at only once the left one is there.
  return is_existing_file(join_path(folder, "so101_leader_bi_left.json")) &&
         is_existing_file(join_path(folder, "so101_leader_bi_right.json"));
}

}  // namespace studio
