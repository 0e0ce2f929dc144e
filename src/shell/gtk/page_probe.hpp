#pragma once
#include <webkit2/webkit2.h>

namespace studio {

// Lets the window tests look into the page. The program itself links the
// version that does nothing; only the test build of the program has a probe.
void install_page_probe(WebKitWebView* view);

}  // namespace studio
