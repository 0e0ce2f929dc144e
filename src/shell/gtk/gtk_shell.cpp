// The shell on GTK 3 + WebKitGTK 4.1: window `main`, its web view serving the
// embedded page from our own origin, and the bridge transport (script message
// handler in, evaluate_javascript out, always on the GTK main loop).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/request_line.hpp"
#include "common/child_environment.hpp"
#include "common/child_process.hpp"
#include "common/restart.hpp"
#include "shell/delivery_script.hpp"
#include "shell/gtk/drawing_choice.hpp"
#include "shell/gtk/page_probe.hpp"
#include "shell/output_window.hpp"
#include "shell/shell.hpp"

namespace studio {
namespace {

constexpr const char* kScheme = "studio";
constexpr const char* kOrigin = "studio://localhost";

// A string argument for a page function that owns `text` instead of copying it.
GVariant* string_argument(std::string text) {
  auto* owned = new std::string(std::move(text));
  // A std::string keeps a NUL after its text, which the string form needs.
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// Owns one reference to a GVariant.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// What goes to the page, handed over from any thread and delivered in order on
// the main loop. One call is out at a time: what comes while the page runs it
// waits and goes out with the rest in the next, with runs of terminal output
// joined into one event, so a busy page gets fewer and larger deliveries
// instead of a flood of small ones. Output travels as a call argument, which
// the page takes as it stands, without parsing a script or JSON to get it.
class Outbox {
 public:
  void post(PageItem item) {
    std::lock_guard lock(mutex_);
    if (items_.empty() || !merge_output(items_.back(), item)) items_.push_back(std::move(item));
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Outbox::drain, this, nullptr);
  }

  void post_line(std::string line) { post({.output = false, .text = std::move(line)}); }

  // Main thread only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<Outbox*>(self_ptr);
    if (self->call_out_) return G_SOURCE_REMOVE;  // the page's answer drains again
    std::vector<PageItem> items;
    {
      std::lock_guard lock(self->mutex_);
      items.swap(self->items_);
      self->scheduled_ = false;
    }
    if (self->view_ == nullptr || items.empty()) return G_SOURCE_REMOVE;  // the window is gone
    const std::string body = delivery_function(items);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (std::size_t i = 0; i < items.size(); ++i) {
      g_variant_builder_add(&builder, "{sv}", delivery_argument(i).c_str(), string_argument(std::move(items[i].text)));
    }
    // WebKit copies the arguments for the page during the call and takes no
    // reference of its own, not even the floating one: they, and the output
    // they own, are ours to free once the call is made.
    const OwnedVariant arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
    self->call_out_ = true;
    webkit_web_view_call_async_javascript_function(self->view_, body.data(), static_cast<gssize>(body.size()),
                                                   arguments.get(), nullptr, nullptr, nullptr, &Outbox::delivered,
                                                   self);
    return G_SOURCE_REMOVE;
  }

  // The page has run the last call (or failed to): send what came meanwhile.
  static void delivered(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<Outbox*>(self_ptr);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) {
      // What the page could not take (one still loading has no bridge yet) is lost with it: say so.
      std::cerr << "page delivery failed: " << error->message << '\n';
      g_error_free(error);
    }
    self->call_out_ = false;
    drain(self);
  }

  std::mutex mutex_;
  std::vector<PageItem> items_;
  bool scheduled_ = false;
  bool call_out_ = false;  // main thread only
  WebKitWebView* view_ = nullptr;
};

// Terminal output that may be on its way to the page or in it, not yet written
// by the terminal widget: enough for several frames at full speed, small
// enough that the page never holds much unwritten text.
constexpr std::size_t kOutputWindowUnits = std::size_t{4} << 20;

class GtkShell final : public Shell, public AppHandle {
 public:
  GtkShell(AppContext context, bool link_opener, StateRegistry states, WindowEventHook hook)
      : context_(std::move(context)),
        link_opener_(link_opener),
        states_(std::move(states)),
        window_hook_(std::move(hook)) {}

  void set_dispatcher(std::unique_ptr<Bridge> bridge) { bridge_ = std::move(bridge); }
  const StateRegistry& states() const { return states_; }

  bool create_window(std::string& error);

  [[noreturn]] void run() override {
    gtk_main();
    // The last window is gone. Tasks still running answer no one; end here
    // without tearing down what their threads may still touch, and take the
    // inspection children along.
    end_all_child_processes();
    std::fflush(nullptr);
    std::_Exit(0);
  }

  void emit(std::string_view event, const Json& payload) override { outbox_.post_line(event_line(event, payload)); }

  void emit_output(std::string text) override {
    if (output_travels_as_text(text)) outbox_.post({.output = true, .text = std::move(text)});
    else AppHandle::emit_output(std::move(text));
  }

  bool make_room_for_output(std::string_view text, const std::function<bool()>& still_wanted) override {
    return output_window_.reserve(utf16_length(text), still_wanted);
  }

  // The window goes with this process: the hook sees it go as at a close, and
  // ends what the page left running before the new instance starts.
  [[noreturn]] void restart() override {
    window_event(WindowEvent::destroyed);
    restart_process();
  }

 private:
  const WindowConfig& main_window() const { return context_.config.windows.front(); }

  void on_message(WebKitJavascriptResult* result);
  void on_output_written(WebKitJavascriptResult* result);
  void serve(WebKitURISchemeRequest* request);
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void window_event(WindowEvent event) {
    if (window_hook_) window_hook_(main_window().label, event);
  }

  static void open_with_system(const std::string& uri);

  AppContext context_;
  bool link_opener_;
  StateRegistry states_;
  WindowEventHook window_hook_;
  std::unique_ptr<Bridge> bridge_;
  Outbox outbox_;
  OutputWindow output_window_{kOutputWindowUnits};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// A message of the page as a request, or why not. The message is taken with its
// length, so a NUL inside it is a byte like any other and not its end.
std::variant<BridgeRequest, RefusedLine> read_message(JSCValue* value) {
  try {
    const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value), g_bytes_unref);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    const std::string_view text(data != nullptr ? data : "", size);
    if (size > kMaxRequestLine) return refuse_unread_line(text.substr(0, kMaxRequestLine), overlong_line_text());
    return parse_bridge_request(text);
  } catch (const std::bad_alloc&) {
    return RefusedLine{nullptr, kNoMemoryForLine};
  }
}

void GtkShell::on_message(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    std::cerr << "bridge: dropped a message from the page: not a string\n";
    return;
  }
  auto parsed = read_message(value);
  if (auto* refused = std::get_if<RefusedLine>(&parsed)) {
    std::cerr << "bridge: dropped a message from the page: " << refused->why << '\n';
    // The page waits for an answer to its call: give one whenever the call can be told.
    if (!refused->id.is_null()) outbox_.post_line(reply_line(refused->id, Reply::error(refused->why)));
    return;
  }
  auto& request = std::get<BridgeRequest>(parsed);
  if (!bridge_) return;
  Outbox* outbox = &outbox_;
  const Json id = request.id;
  const bool known = bridge_->dispatch(request.cmd, std::move(request).take_args(),
                                       [outbox, id](const Reply& reply) { outbox->post_line(reply_line(id, reply)); });
  if (!known) outbox_.post_line(reply_line(id, Reply::error(command_not_found(request.cmd))));
}

// The page's terminal has written this many UTF-16 units of output.
void GtkShell::on_output_written(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_number(value)) return;
  const double units = jsc_value_to_double(value);
  if (!(units > 0) || units > 1e15) return;  // NaN, negative or absurd: not an acknowledgement
  output_window_.release(static_cast<std::size_t>(units));
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = context_.assets.serve(path ? path : "");
  if (!file) {
    // Only a broken build gets here: "/index.html" is always in the table.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file for %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = file->bytes.size();
  auto* owned = new std::string(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::open_with_system(const std::string& uri) {
  // The address is one argument of the handler; no shell sees it.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  std::vector<std::string> env_entries = child_environment();
  std::vector<char*> envp = environment_block(env_entries);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::cerr << "cannot open " << uri << ": " << error->message << '\n';
    g_error_free(error);
  }
}

gboolean GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  LinkClick click;
  click.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  click.target_blank = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  click.ctrl = modifiers & GDK_CONTROL_MASK;
  click.shift = modifiers & GDK_SHIFT_MASK;
  click.meta = modifiers & (GDK_META_MASK | GDK_SUPER_MASK);
  click.alt = modifiers & GDK_MOD1_MASK;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  click.user_link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && button <= 1;
  switch (decide_navigation(click, kOrigin, context_.capability)) {
    case NavigationVerdict::follow: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::open_with_system:
      if (link_opener_) open_with_system(click.uri);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationVerdict::ignore: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

std::string data_dir_for(const char* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

bool GtkShell::create_window(std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return false;
  }
  const WindowConfig& config = main_window();
  g_set_application_name(context_.config.product_name.c_str());

  // Local storage lives in the user's data folder, so it outlasts the process.
  const std::string& id = context_.config.identifier;
  const std::string data_dir = data_dir_for(g_get_user_data_dir(), id);
  const std::string cache_dir = data_dir_for(g_get_user_cache_dir(), id);
  WebKitWebsiteDataManager* data =
      config.incognito ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(
      web_context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::studio",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     static_cast<GtkShell*>(self)->on_message(result);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, "studio");
  g_signal_connect(content, "script-message-received::studioOutput",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     static_cast<GtkShell*>(self)->on_output_written(result);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, "studioOutput");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_drawing(settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     return static_cast<GtkShell*>(self)->decide_policy(d, t);
                   }),
                   this);
  // A new page holds none of the old page's output.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->output_window_.reset();
                   }),
                   this);
  // Dropped files are the shell's, never the page's: the view takes no drops.
  if (!config.drops_reach_page) gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, config.focused);

  GList* icons = nullptr;
  for (const auto& image : context_.window_icons) {
    // The pixels belong to the context, which outlives the window.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                 image.height, image.width * 4, nullptr, nullptr);
    icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->window_event(WindowEvent::close_requested);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->window_event(WindowEvent::resized_or_moved);
                     return FALSE;
                   }),
                   this);
  for (const char* signal : {"focus-in-event", "focus-out-event"})
    g_signal_connect(window_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->window_event(WindowEvent::focus_changed);
                       return FALSE;
                     }),
                     this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self_ptr) {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     self->outbox_.detach();
                     self->output_window_.open_for_good();
                     self->view_ = nullptr;
                     self->window_event(WindowEvent::destroyed);
                     gtk_main_quit();  // it was the last window
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  outbox_.attach(view_);
  install_page_probe(view_);
  const std::string url = std::string(kOrigin) + "/" + (config.url == "index.html" ? "" : config.url);
  webkit_web_view_load_uri(view_, url.c_str());

  gtk_widget_show(GTK_WIDGET(view_));
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) {
    gtk_widget_show(window_);
    if (config.focused) gtk_window_present(window);
  }
  return true;
}

}  // namespace

std::unique_ptr<Shell> ShellBuilder::build(AppContext context, std::string& error) && {
  auto shell =
      std::make_unique<GtkShell>(std::move(context), link_opener_, std::move(states_), std::move(window_hook_));
  if (dispatcher_) shell->set_dispatcher(dispatcher_(*shell, shell->states()));
  if (!shell->create_window(error)) return nullptr;
  return shell;
}

}  // namespace studio
