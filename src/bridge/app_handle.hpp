#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "bridge/json.hpp"

namespace studio {

// What command bodies may ask of the host (the GTK window or studio-bridge).
// emit() may be called from any thread; the host delivers events in order.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Terminal output, as the `pty-data` event; a host may carry it its own way.
  virtual void emit_output(std::string text) { emit("pty-data", Json(std::move(text))); }
  // Terminal output flow: blocks until the host can take `text` (the next
  // `pty-data`), or returns false once `still_wanted` says it is not wanted
  // any more. A host whose transport paces its writer by itself (a pipe)
  // takes everything at once.
  [[nodiscard]] virtual bool make_room_for_output(std::string_view text, const std::function<bool()>& still_wanted) {
    return true;
  }
  // Ends what the host keeps running for the page, as at the end of its run,
  // starts a new instance of the program and ends this one with exit code 0.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace studio
