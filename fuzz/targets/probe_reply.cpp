// The Python probe's standard output, read into the software environment's
// Python part and encoded as the reply's record.
#include <cstdint>
#include <string_view>

#include "common/json_text.hpp"
#include "device/software_env.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace studio;
  auto reply = read_probe_reply(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  PythonEnvStatus status;
  apply_probe_reply(*reply, status);
  FUZZ_CHECK(status.torch_installed == !status.torch_version.empty());
  const std::string encoded = to_json(status).dump(-1, ' ', false, Json::error_handler_t::replace);
  FUZZ_CHECK(std::holds_alternative<Json>(read_json_text(encoded)));
  return 0;
}
