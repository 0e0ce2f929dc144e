#pragma once

namespace studio {

// Run with the interpreter's "-c", with a pipe on descriptor 3 (the answer
// channel); an optional argument names the step to start at. It writes JSON
// objects to the channel, one a line: first (when starting at step 0) the
// reply as if nothing were installed, with `steps`, the number of steps:
// version, torch, device, cuda, mps, packages (name, display_name, installed,
// version for each core package, in a fixed order); then, as each step ends,
// its finding with `step`: PyTorch's torch, device, cuda, mps, or one
// `package`; last {"done": true}. Whatever an import raises, SystemExit
// included, marks that package (or PyTorch) as not installed and the probe
// goes on. Standard output is sent to /dev/null.
extern const char* const PYTHON_PROBE_SCRIPT;

}  // namespace studio
