// The benchmark's yardstick: a bare web view in a window of the same size
// as the program's first window (its first size fitted to the screen, as the
// program fits it) with the same stylesheet, whose page puts one element into
// its root and reports, as the program does, once it has painted after that.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include <webview_host/window_place.hpp>

#include "gui/app.hpp"
#include "gui/program.hpp"
#include "gui/stylesheet.hpp"

namespace {

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  webview_host::ScreenArea area;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    area = {r.x, r.y, r.width, r.height};
  }
  const auto [width, height] = quarn_app::gui::kFirstWindowSize;
  const webview_host::WindowPlace place = webview_host::first_window_place(width, height, area);
  gtk_window_set_default_size(GTK_WINDOW(window), place.width, place.height);
  gtk_window_move(GTK_WINDOW(window), place.x, place.y);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string page = "<!DOCTYPE html><html><head><style>" + std::string(quarn_app::gui::app_stylesheet()) +
                           "</style></head><body><div id=\"main\"></div><script type=\"module\">\n"
                           "document.getElementById('main').appendChild(document.createElement('div')).className = "
                           "'h-[100dvh] overflow-hidden ';\n"
                           "await (async () => {" + std::string(quarn_app::gui::first_paint_script()) + "})();\n"
                           "window.webkit.messageHandlers.painted.postMessage(0);\n"
                           "</script></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
