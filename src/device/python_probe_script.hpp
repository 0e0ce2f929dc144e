#pragma once

namespace studio {

// Run with the interpreter's "-c". Prints one line: a JSON object with the
// keys version, torch, device, cuda, mps, packages (name, display_name,
// installed, version for each core package, in a fixed order). Whatever an
// import raises, SystemExit included, marks that package (or PyTorch) as not
// installed and the probe goes on.
extern const char* const PYTHON_PROBE_SCRIPT;

}  // namespace studio
