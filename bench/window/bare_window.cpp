// Baseline for the window figures: a bare GTK window with a WebKit view that
// loads a one-line page (or the address given), with the same page probe as
// the program's test build. With --drawing=program it draws as the program
// does on this machine (no GPU emulated in software where there is none);
// otherwise it keeps WebKit's defaults.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "shell/gtk/drawing_choice.hpp"
#include "shell/gtk/page_probe.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool draw_as_program = false;
  const char* address = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--drawing=program") == 0) draw_as_program = true;
    else address = argv[i];
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (draw_as_program) studio::choose_drawing(webkit_web_view_get_settings(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  studio::install_page_probe(view);
  if (address != nullptr) webkit_web_view_load_uri(view, address);
  else webkit_web_view_load_html(view, "<div id=\"app\"><p>hello</p></div>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
