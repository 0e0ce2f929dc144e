// Test build only. STUDIO_PROBE_SCRIPT is the body of an async JavaScript
// function run in the page once it has loaded; its result, as JSON, is
// written to the file STUDIO_PROBE_OUT ({"error": "..."} when it throws).
// STUDIO_PROBE_PRELUDE is a script run before the page's own scripts, in
// every page the window loads (the tests' loopback guard); with it, the page's
// console messages go to standard output, where the tests read them.
#include "shell/gtk/page_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bridge/json.hpp"

namespace studio {
namespace {

void write_result(const std::string& text) {
  const std::string out = std::getenv("STUDIO_PROBE_OUT");
  const std::string tmp = out + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << text << '\n';
  }
  std::rename(tmp.c_str(), out.c_str());
}

void on_result(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    write_result(Json{{"error", error->message}}.dump());
    g_error_free(error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  write_result(json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

void install_prelude(WebKitWebView* view, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
}

}  // namespace

void install_page_probe(WebKitWebView* view) {
  if (const char* prelude = std::getenv("STUDIO_PROBE_PRELUDE")) install_prelude(view, prelude);
  if (std::getenv("STUDIO_PROBE_SCRIPT") == nullptr || std::getenv("STUDIO_PROBE_OUT") == nullptr) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     static bool done = false;
                     if (event != WEBKIT_LOAD_FINISHED || done) return;
                     done = true;
                     const char* body = std::getenv("STUDIO_PROBE_SCRIPT");
                     webkit_web_view_call_async_javascript_function(v, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                                    on_result, nullptr);
                   }),
                   nullptr);
}

}  // namespace studio
