#pragma once
#include <string>

namespace studio {

// True when both leader-arm calibration files exist under the dataset root.
[[nodiscard]] bool calibration_files_exist(const std::string& dataset_root);

}  // namespace studio
