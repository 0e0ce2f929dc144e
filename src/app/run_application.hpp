#pragma once

namespace studio {

// Brings the application up and gives the main thread to the window's event
// loop. Never returns: the process ends when the window is gone, or at once on
// a start-up failure.
[[noreturn]] void run_application();

}  // namespace studio
