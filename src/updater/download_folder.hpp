#pragma once
// Where downloaded installers are written. A name of its own in the shared
// temporary folder could be taken first by another user (a file there blocks
// every download, and the sticky bit keeps the operator from removing it), so
// downloads go into a folder that only this user can enter.
#include <filesystem>

namespace studio {

// The folder "corvanthe-studio-updates-<uid>" of mode 0700 in the temporary
// folder, created when missing. When that name is held by anything but such
// a folder of this user's, a fresh private folder beside it, made once per
// run. The same folder on every call while it stays in place, so one address
// keeps one path.
[[nodiscard]] std::filesystem::path installer_download_folder();

}  // namespace studio
