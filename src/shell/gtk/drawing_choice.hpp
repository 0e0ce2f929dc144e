#pragma once
// How a web view draws on this machine.
#include <webkit2/webkit2.h>

#include "shell/drawing_device.hpp"

namespace studio {

// Without a GPU, WebKit would emulate one in software for compositing and
// painting; its worker threads and their buffers then cost far more memory
// and CPU time than painting the page directly. With a GPU, WebKit's defaults.
inline void choose_drawing(WebKitSettings* settings) {
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace studio
