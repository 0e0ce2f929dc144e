#pragma once
// The platform pseudo-terminal facility behind PtySession's handles.

namespace studio {

// Input side of the current pseudo-terminal.
class PtyWriter {
 public:
  virtual ~PtyWriter() = default;
};

// Master side: resizes; releasing it closes the pseudo-terminal.
class PtyMaster {
 public:
  virtual ~PtyMaster() = default;
};

// The started program.
class PtyChild {
 public:
  virtual ~PtyChild() = default;
};

}  // namespace studio
