/*
 * The program's own build: installing the page probe does nothing.
 */
#include "shell/gtk/page_probe.hpp"

namespace studio {
void install_page_probe(WebKitWebView*) {}
}  // namespace studio
