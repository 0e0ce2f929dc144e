// The Python probe's answer lines, read as a first run and then as reruns
// until the probe counts as finished, into the software environment's Python
// part and encoded as the reply's record.
#include <cstdint>
#include <string_view>

#include "common/json_text.hpp"
#include "device/probe_answer.hpp"
#include "device/software_env.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace studio;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  ProbeFindings findings;
  if (!read_probe_answer(answer, findings)) return 0;
  FUZZ_CHECK(findings.steps >= 1 && findings.steps <= kMaxProbeSteps);
  // Every run moves the probe on, so the reruns end.
  while (!findings.finished()) {
    const int before = findings.next_step;
    FUZZ_CHECK(read_probe_answer(answer, findings));
    FUZZ_CHECK(findings.next_step > before);
  }
  PythonEnvStatus status;
  apply_probe_reply(findings.reply, status);
  FUZZ_CHECK(status.torch_installed == !status.torch_version.empty());
  const std::string encoded = to_json(status).dump(-1, ' ', false, Json::error_handler_t::replace);
  FUZZ_CHECK(std::holds_alternative<Json>(read_json_text(encoded)));
  return 0;
}
