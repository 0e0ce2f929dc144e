// A dataset's meta/info.json, as the dataset scan reads it.
#include <cstdint>
#include <string_view>

#include "device/dataset_scan.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto count = studio::episode_count_from_info(std::string_view(reinterpret_cast<const char*>(data), size));
  if (count) FUZZ_CHECK(*count != 0);
  return 0;
}
