#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// What the page in window `main` may reach beyond the command bridge and the
// event subscription: the link opener, for these address patterns only.
struct MainWindowCapability {
  std::vector<std::string> windows;
  std::vector<std::string> opener_url_scope;  // "mailto:*", "tel:*", "http://*", "https://*"
};

MainWindowCapability main_window_capability();

// True when `uri` matches one of the scope's patterns ("*" matches any tail).
bool scope_allows(const std::vector<std::string>& scope, std::string_view uri);

// A link click as the web view reports it.
struct LinkClick {
  std::string uri;
  bool target_blank = false;  // target "_blank" or another new-window request
  bool ctrl = false, shift = false, meta = false, alt = false;
  bool user_link_click = false;  // a click on a link, not a script navigation
};

enum class NavigationVerdict {
  follow,            // stays inside our origin
  open_with_system,  // hand to the system's handler; nothing happens in the window
  ignore,
};

// Navigation never leaves our origin inside the window. A link meant for
// another window (target "_blank", or Ctrl/Shift without Meta/Alt) goes to the
// system's handler when the scope allows its address; nothing else is opened.
NavigationVerdict decide_navigation(const LinkClick& click, std::string_view our_origin,
                                    const MainWindowCapability& capability);

}  // namespace studio
