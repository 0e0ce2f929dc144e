/*
 * Decides where the page's navigations go: inside the window, to the system's handler, or nowhere.
 * decide_navigation sorts a click into the new-window or same-window case. It checks the first
 * against the opener's address patterns with scope_allows and the second against our origin with
 * same_origin.
 */
#include "shell/capability.hpp"

namespace studio {

MainWindowCapability main_window_capability() {
  return MainWindowCapability{{"main"}, {"mailto:*", "tel:*", "http://*", "https://*"}};
}

bool scope_allows(const std::vector<std::string>& scope, std::string_view uri) {
  for (const auto& pattern : scope) {
    const std::string_view p = pattern;
    // A pattern without a trailing "*" must equal the whole address, and an empty scope allows
    // nothing.
    if (!p.empty() && p.back() == '*') {
      const std::string_view head = p.substr(0, p.size() - 1);
      // A bare scheme is no address.
      if (uri.size() > head.size() && uri.substr(0, head.size()) == head) return true;
    } else if (uri == p) {
      return true;
    }
  }
  return false;
}

namespace {
bool same_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}
}  // namespace

NavigationVerdict decide_navigation(const LinkClick& click, std::string_view our_origin,
                                    const MainWindowCapability& capability) {
  // Only real link clicks can open another window. A script's new-window request falls through to
  // the check below, which ignores it because target_blank is set.
  const bool other_window =
      click.user_link_click && (click.target_blank || ((click.ctrl || click.shift) && !click.meta && !click.alt));
  if (other_window)
    return scope_allows(capability.opener_url_scope, click.uri) ? NavigationVerdict::open_with_system
                                                                : NavigationVerdict::ignore;
  if (!click.target_blank && same_origin(click.uri, our_origin)) return NavigationVerdict::follow;
  return NavigationVerdict::ignore;
}

}  // namespace studio
