// Test build only. STUDIO_PROBE_SCRIPT is the body of an async JavaScript
// function run in the page once it has loaded; its result, as JSON, is
// written to the file STUDIO_PROBE_OUT ({"error": "..."} when it throws).
// STUDIO_PROBE_PRELUDE is a script run before the page's own scripts, in
// every page the window loads (the tests' loopback guard); with it, the page's
// console messages go to standard output, where the tests read them.
// A probe script may also `await window.webkit.messageHandlers.probeResize
// .postMessage([w, h])` to size the window, and `...probeSnapshot.postMessage(path)`
// to save what the view shows as a PNG file.
#include "shell/gtk/page_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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

// One snapshot under way: where it goes and whom to answer.
struct SnapshotRequest {
  std::string path;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface == nullptr) {
    webkit_script_message_reply_return_error_message(request->reply, error->message);
    g_error_free(error);
  } else {
    const bool written = cairo_surface_write_to_png(surface, request->path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (written) {
      JSCValue* done = jsc_value_new_boolean(request->context, TRUE);
      webkit_script_message_reply_return_value(request->reply, done);
      g_object_unref(done);
    } else {
      webkit_script_message_reply_return_error_message(request->reply, "cannot write the snapshot");
    }
  }
  webkit_script_message_reply_unref(request->reply);
  g_object_unref(request->context);
}

gboolean on_snapshot_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer view) {
  char* path = jsc_value_to_string(message);
  auto request = std::make_unique<SnapshotRequest>(SnapshotRequest{
      path, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  g_free(path);
  // on_snapshot takes it back
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, request.release());
  return TRUE;
}

gboolean on_resize_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer view) {
  JSCValue* width = jsc_value_object_get_property_at_index(message, 0);
  JSCValue* height = jsc_value_object_get_property_at_index(message, 1);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_window_resize(GTK_WINDOW(window), jsc_value_to_int32(width), jsc_value_to_int32(height));
  g_object_unref(width);
  g_object_unref(height);
  JSCValue* done = jsc_value_new_boolean(jsc_value_get_context(message), TRUE);
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

void install_message_handlers(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-with-reply-received::probeSnapshot", G_CALLBACK(on_snapshot_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "probeSnapshot", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::probeResize", G_CALLBACK(on_resize_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "probeResize", nullptr);
}

}  // namespace

void install_page_probe(WebKitWebView* view) {
  if (const char* prelude = std::getenv("STUDIO_PROBE_PRELUDE")) install_prelude(view, prelude);
  if (std::getenv("STUDIO_PROBE_SCRIPT") == nullptr || std::getenv("STUDIO_PROBE_OUT") == nullptr) return;
  install_message_handlers(view);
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
