#pragma once
#include <string_view>

#include "bridge/json.hpp"

namespace studio {

// The most steps a probe may announce; ours has five (PyTorch and four packages).
inline constexpr int kMaxProbeSteps = 32;

// What the Python probe has told so far, over one run or several: a run that
// an imported package ended leaves its findings, and the next run starts past
// the step it ended in.
struct ProbeFindings {
  // The probe's reply: version, torch, device, cuda, mps, packages. What no
  // run told keeps the opening's "not installed".
  Json reply;
  int steps = 0;      // announced by the first run's opening line
  int next_step = 0;  // where the next run starts

  [[nodiscard]] bool finished() const { return steps > 0 && next_step >= steps; }
};

// Folds one run's answer (the JSON lines it wrote on its answer channel; the
// run started at `findings.next_step`) into `findings`. Reading stops at the
// first line that is no finding in its place (a line cut off by the end of
// the process included); a run that did not get to "done" moves next_step
// past the step it ended in, so each run moves it on by one at least. False
// when a first run's answer does not begin with the opening reply: then the
// interpreter itself did not get as far as the probe.
bool read_probe_answer(std::string_view answer, ProbeFindings& findings);

}  // namespace studio
