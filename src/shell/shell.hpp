#pragma once
// The desktop shell: one window with its web view, serving the embedded page
// and carrying the command bridge. No GTK types appear here.
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "bridge/app_handle.hpp"
#include "bridge/bridge.hpp"
#include "shell/app_context.hpp"

namespace studio {

enum class WindowEvent { close_requested, destroyed, resized_or_moved, focus_changed };

// Called with (window label, event) for every window event the shell reports.
using WindowEventHook = std::function<void(const std::string& window, WindowEvent event)>;

// Shared state registered with the shell, one value per type.
class StateRegistry {
 public:
  template <class T>
  void manage(T state) {
    states_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(state)));
  }
  template <class T>
  [[nodiscard]] T* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Makes the command dispatcher once the shell can act as the AppHandle.
using DispatcherFactory = std::function<std::unique_ptr<Bridge>(AppHandle& app, const StateRegistry& states)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the last window is gone, then ends the process.
  [[noreturn]] virtual void run() = 0;
};

class ShellBuilder {
 public:
  // The shell's default facilities: the window, its web view, page serving,
  // the bridge and event delivery.
  static ShellBuilder with_defaults() { return ShellBuilder(); }

  // Links meant for another window go to the system's handler.
  ShellBuilder& link_opener() {
    link_opener_ = true;
    return *this;
  }
  template <class T>
  ShellBuilder& manage(T state) {
    states_.manage(std::move(state));
    return *this;
  }
  ShellBuilder& on_window_event(WindowEventHook hook) {
    window_hook_ = std::move(hook);
    return *this;
  }
  ShellBuilder& invoke_handler(DispatcherFactory factory) {
    dispatcher_ = std::move(factory);
    return *this;
  }

  // Creates window `main` and its web view. On failure: nothing, with the
  // shell's error in `error`.
  std::unique_ptr<Shell> build(AppContext context, std::string& error) &&;

 private:
  ShellBuilder() = default;

  bool link_opener_ = false;
  StateRegistry states_;
  WindowEventHook window_hook_;
  DispatcherFactory dispatcher_;
};

}  // namespace studio
