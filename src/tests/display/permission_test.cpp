// The root component hands the window's web view to the one permission
// handler: a real view (with the engine's stand-in camera and microphone,
// so that every request reaches a decision) under the root component shows
// the application's page with camera and microphone granted, a page of
// another origin gets the view's default answer, and a view the root never
// saw gets no media at all.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>
#include <webview_host/protocol.hpp>

#include "gui/app.hpp"

namespace {

constexpr const char* kOtherScheme = "quarnother";

constexpr const char* kPage =
    "<!doctype html><html><body><script>\n"
    "navigator.mediaDevices.getUserMedia({video: true, audio: true})\n"
    "  .then((s) => { s.getTracks().forEach((t) => t.stop()); document.title = 'granted'; },\n"
    "        (e) => { document.title = e.name; });\n"
    "</script></body></html>";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

WebKitWebContext* context() {
  static WebKitWebContext* ctx = [] {
    WebKitWebContext* c = webkit_web_context_new();
    for (const std::string& scheme : {std::string(webview_host::kScheme), std::string(kOtherScheme)}) {
      webkit_web_context_register_uri_scheme(c, scheme.c_str(), serve_page, nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(c), scheme.c_str());
    }
    return c;
  }();
  return ctx;
}

// The title the page ends with; `under_root` mounts the root component with
// the view as its window's.
std::string outcome(const std::string& uri, bool under_root) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  GtkWidget* view = webkit_web_view_new_with_context(context());
  std::unique_ptr<ui_runtime::testing::TestApp> app;
  if (under_root) {
    auto desktop = std::make_shared<webview_host::DesktopService>();
    desktop->webview = WEBKIT_WEB_VIEW(view);
    app = std::make_unique<ui_runtime::testing::TestApp>(quarn_app::gui::App, quarn_app::gui::AppProps{});
    app->provide_root_context(std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>("/")));
    app->provide_root_context(desktop);
    app->start();
    app->settle();
  }
  g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), "enable-mock-capture-devices", TRUE, nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  std::string title;
  pump_until(
      [&] {
        const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
        if (t != nullptr && *t != '\0') title = t;
        return !title.empty();
      },
      std::chrono::seconds(30));
  gtk_widget_destroy(window);
  return title;
}

}  // namespace

TEST(Permission, TheRootGrantsMediaToTheApplicationsPageOnly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string own = std::string(webview_host::kPageUrl);
  EXPECT_EQ(outcome(own, true), "granted");
  EXPECT_EQ(outcome(std::string(kOtherScheme) + "://elsewhere/index.html", true), "NotAllowedError");
  EXPECT_NE(outcome(own, false), "granted");
}
