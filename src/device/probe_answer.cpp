/*
 * Folds the probe script's answer, one JSON object per line, into ProbeFindings over one or
 * several runs. A first run must begin with the opening line, which gives the whole not-installed
 * reply and the step count. Later lines merge over that reply in strict step order until a done
 * line.
 */
#include "device/probe_answer.hpp"

#include <algorithm>
#include <string>

#include "common/json_text.hpp"
#include "common/utf8.hpp"

namespace studio {
namespace {

// The opening line: the whole reply as if nothing were installed, and the
// number of steps.
bool read_opening(Json opening, ProbeFindings& f) {
  if (!opening.is_object()) return false;
  auto steps = opening.find("steps");
  if (steps == opening.end() || !steps->is_number_integer()) return false;
  const auto count = steps->get<long long>();
  // Bounds the announced count, so a rerun loop driven by next_step stays short.
  if (count < 1 || count > kMaxProbeSteps) return false;
  f.steps = static_cast<int>(count);
  opening.erase("steps");
  f.reply = std::move(opening);
  return true;
}

// A finding replaces PyTorch's keys, or the package of the same name.
void merge(const Json& finding, Json& reply) {
  for (const char* key : {"torch", "device", "cuda", "mps"}) {
    auto value = finding.find(key);
    if (value != finding.end()) reply[key] = *value;
  }
  auto package = finding.find("package");
  auto packages = reply.find("packages");
  if (package == finding.end() || !package->is_object() || packages == reply.end() || !packages->is_array()) return;
  auto name = package->find("name");
  if (name == package->end()) return;
  for (auto& known : *packages)
    if (known.is_object() && known.contains("name") && known["name"] == *name) known = *package;
}

}  // namespace

bool read_probe_answer(std::string_view answer, ProbeFindings& f) {
  const bool first_run = f.steps == 0;
  bool opened = !first_run;
  bool done = false;
  // One before the run's first step, so a rerun started at step 3 accepts step 3 as its first
  // finding.
  int last_told = f.next_step - 1;
  std::size_t pos = 0;
  while (!done) {
    const std::size_t end = answer.find('\n', pos);
    if (end == std::string_view::npos) break;
    auto read = read_json_text(decode_utf8_lossy(answer.substr(pos, end - pos)));
    pos = end + 1;
    Json* line = std::get_if<Json>(&read);
    if (line == nullptr || !line->is_object()) break;
    if (!opened) {
      if (!read_opening(std::move(*line), f)) return false;
      opened = true;
      continue;
    }
    auto done_flag = line->find("done");
    if (done_flag != line->end() && *done_flag == true) {
      done = true;
      break;
    }
    auto step = line->find("step");
    // The second test also rejects a step beyond the announced count, even when it follows on in
    // order.
    if (step == line->end() || !step->is_number_integer() || step->get<long long>() != last_told + 1 ||
        last_told + 1 >= f.steps)
      break;
    merge(*line, f.reply);
    last_told += 1;
  }
  // Only a first run can get here unopened, such as when the answer ended before any full line.
  if (!opened) return false;
  // The step a run ended in keeps its "not installed"; the next run skips it.
  f.next_step = done ? f.steps : std::min(f.steps, last_told + 2);
  return true;
}

}  // namespace studio
