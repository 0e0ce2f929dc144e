// The update manifest as the update check downloads it.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = studio::read_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* error = std::get_if<std::string>(&read)) FUZZ_CHECK(!error->empty());
  return 0;
}
