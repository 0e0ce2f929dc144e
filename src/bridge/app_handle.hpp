#pragma once
#include <string_view>

#include "bridge/json.hpp"

namespace studio {

// What command bodies may ask of the host (the GTK window or studio-bridge).
// emit() may be called from any thread; the host delivers events in order.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Starts a new instance of the program and ends this one with exit code 0.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace studio
