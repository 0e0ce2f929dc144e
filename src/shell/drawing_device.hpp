#pragma once
// Whether the machine has a GPU the web view could draw with.
#include <filesystem>

namespace studio {

// True when `dri` (the kernel's DRM device folder) holds a render node
// (renderD*), the device a GPU driver offers for drawing without a display.
[[nodiscard]] bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace studio
