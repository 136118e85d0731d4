// The baseline of the start-up benchmarks: a bare GTK window with a WebKitGTK
// web view, of the host window's size, with the engine's default settings.
//   vellumwise_bare_webview_probe START_NS   loads an empty page, prints the
//       milliseconds from the time given (ns since the epoch) to the load
//       finishing, then quits
//   vellumwise_bare_webview_probe --show FILE   shows a page and stays open

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

long long started = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::printf("%.1f\n", (now - started) / 1e6);
  std::fflush(stdout);
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool show = std::string_view(argv[1]) == "--show";
  if (show && argc < 3) return 2;
  if (!show) started = std::atoll(argv[1]);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* web_view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), web_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (show) {
    gchar* address = g_filename_to_uri(argv[2], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), address);
    g_free(address);
  } else {
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(web_view), "", nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
