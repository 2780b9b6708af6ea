// Runs under its own X server: a real web view with the application's set-up,
// pages of the application's own scheme and of another one.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "clipboard_reader.hpp"
#include "parlora_ui/gui_clipboard.hpp"
#include "parlora_ui/web_view_setup.hpp"
#include "shot.hpp"

using namespace parlora_ui;

namespace {

constexpr const char* kAppScheme = "parloraapp";
constexpr const char* kOtherScheme = "parloraother";

// Asks for the camera and microphone and for the position; the outcome
// becomes the title.
constexpr const char* kPage =
    "<!doctype html><html><body><script>\n"
    "const out = {};\n"
    "const done = () => { if (out.media && out.geo) document.title = out.media + ' ' + out.geo; };\n"
    "navigator.mediaDevices.getUserMedia({video: true, audio: true})\n"
    "  .then(() => { out.media = 'granted'; done(); }, (e) => { out.media = e.name; done(); });\n"
    "navigator.geolocation.getCurrentPosition(() => { out.geo = 'position'; done(); },\n"
    "  (e) => { out.geo = 'geo' + e.code; done(); });\n"
    "</script></body></html>";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(strlen(kPage)), "text/html");
  g_object_unref(stream);
}

using display_test::pump_until;

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Nothing of an earlier run (device salts, website data) is kept.
    context_ = webkit_web_context_new_ephemeral();
    WebKitWebContext* context = context_;
    for (const char* scheme : {kAppScheme, kOtherScheme}) {
      webkit_web_context_register_uri_scheme(context, scheme, serve_page, nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
    }
  }

  static inline WebKitWebContext* context_ = nullptr;

  // The title the page ends with, in a fresh window.
  std::string outcome(const std::string& uri, bool set_up) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    GtkWidget* view = webkit_web_view_new_with_context(context_);
    if (set_up) web_view_setup::setup_web_view(WEBKIT_WEB_VIEW(view), kAppScheme);
    // Stand-in camera and microphone, so that every request reaches the
    // permission decision whatever devices this machine has.
    g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), "enable-mock-capture-devices", TRUE, nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    std::string title;
    pump_until(
        [&] {
          const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
          if (t != nullptr && std::string(t).find(' ') != std::string::npos) title = t;
          return !title.empty();
        },
        std::chrono::seconds(30));
    gtk_widget_destroy(window);
    return title;
  }
};

}  // namespace

TEST(WebViewSetup, OwnPagesByScheme) {
  using web_view_setup::is_app_page;
  EXPECT_TRUE(is_app_page("parloraapp://app/index.html", "parloraapp"));
  EXPECT_TRUE(is_app_page("ParloraApp:/x", "parloraapp"));
  EXPECT_FALSE(is_app_page("parloraapps://app/", "parloraapp"));
  EXPECT_FALSE(is_app_page("https://parloraapp:80/", "parloraapp"));
  EXPECT_FALSE(is_app_page("parloraapp", "parloraapp"));
  EXPECT_FALSE(is_app_page("x:y", ""));
}

TEST_F(WebViewTest, TheOwnPageGetsMediaAndOtherPagesTheDefault) {
  // The position is never granted: it keeps the view's default.
  EXPECT_EQ(outcome(std::string(kAppScheme) + "://app/index.html", true), "granted geo1");
  EXPECT_EQ(outcome(std::string(kOtherScheme) + "://elsewhere/index.html", true), "NotAllowedError geo1");
  // Without the set-up media streams are off.
  EXPECT_NE(outcome(std::string(kAppScheme) + "://app/index.html", false), "granted geo1");
}

TEST_F(WebViewTest, TheCopyScriptKeepsEveryCharacter) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context_);
  web_view_setup::setup_web_view(WEBKIT_WEB_VIEW(view), kAppScheme);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kAppScheme) + "://app/index.html").c_str());
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); }, std::chrono::seconds(30)));
  const std::string text = "it's \"quoted\" \\ back\nslash\r\nlines\t€";
  struct Reply {
    bool done = false;
    std::string json;
  } reply;
  const std::string body = "return await " + gui_clipboard::copy_script(text) + ";";
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* json = jsc_value_to_json(value, 0);
          r->json = json ? json : "";
          g_free(json);
          g_object_unref(value);
        } else {
          r->json = error ? error->message : "error";
          g_clear_error(&error);
        }
        r->done = true;
      },
      &reply);
  ASSERT_TRUE(pump_until([&] { return reply.done; }, std::chrono::seconds(30)));
  EXPECT_TRUE(gui_clipboard::reply_is_ok(reply.json)) << reply.json;
  if (gui_clipboard::reply_is_ok(reply.json)) {
    EXPECT_EQ(read_clipboard(), text);
  }
  gtk_widget_destroy(window);
}
