// Baseline for the window figures: a bare GTK window with a WebKit view that
// loads a one-line page (or the address given), with the same page probe as
// the program's test build.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/page_probe.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  studio::install_page_probe(view);
  if (argc > 1)
    webkit_web_view_load_uri(view, argv[1]);
  else
    webkit_web_view_load_html(view, "<div id=\"app\"><p>hello</p></div>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
