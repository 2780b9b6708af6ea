#pragma once
// Screens rendered by the component runtime, shown in a real web view with
// the compiled stylesheet and the built assets at a set window size: what a
// probe script reads of the page, and the view's snapshot kept as a PNG
// under the build tree for a reviewer.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <ui_runtime/testing.hpp>

#include "support/json.hpp"

namespace parlora_ui::display_test {

inline constexpr const char* kShotScheme = "parlorashot";

// The runtime's markup (XML, SVG under its "svg:" prefix) as an XHTML
// document. An XML parser keeps the tree as the runtime built it; the HTML
// parser would move elements the page interpreter nests through the DOM
// (such as a button inside a button) and lose the SVG namespace.
inline std::string page_document(const std::string& markup, bool dark) {
  return std::string("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:svg=\"http://www.w3.org/2000/svg\"") +
         (dark ? " class=\"dark\"" : "") +
         "><head><meta charset=\"utf-8\"/><meta name=\"viewport\" content=\"width=device-width\"/>"
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\"/></head><body style=\"margin:0;height:100vh\">" +
         markup + "</body></html>";
}

// The form values the runtime writes as properties (not in the markup), as a
// script that sets them on the shown page's fields in document order.
inline std::string field_properties_script(ui_runtime::testing::TestApp& app) {
  std::string out;
  for (const char* tag : {"input", "textarea"}) {
    const auto nodes = app.find(std::string("//") + tag);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string at = "document.getElementsByTagName('" + std::string(tag) + "')[" + std::to_string(i) + "]";
      if (auto v = app.dom().property(nodes[i], "value")) {
        out += "if (" + at + ") " + at + ".value = " + support::Json(*v).dump() + ";\n";
      }
      if (auto c = app.dom().property(nodes[i], "checked")) {
        out += "if (" + at + ") " + at + ".checked = " + (*c == "true" ? "true" : "false") + ";\n";
      }
    }
  }
  return out;
}

inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

namespace detail {

struct Served {
  std::string index;
};

inline Served& served() {
  static Served s;
  return s;
}

inline const char* content_type(const std::string& path) {
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".gif")) return "image/gif";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".js")) return "text/javascript";
  return "image/png";
}

inline void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  std::string type = "application/xhtml+xml";
  if (path.starts_with("/assets/") && path.find("..") == std::string::npos) {
    std::ifstream in(std::filesystem::path(QUARN_BINARY_DIR) / path.substr(1), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    body = ss.str();
    type = content_type(path);
  } else {
    body = served().index;
  }
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

inline WebKitWebContext* context() {
  static WebKitWebContext* c = [] {
    WebKitWebContext* made = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(made, kShotScheme, serve, nullptr, nullptr);
    return made;
  }();
  return c;
}

}  // namespace detail

// One shown page: the probe's answer and the snapshot's pixels.
class Shot {
 public:
  Shot() = default;
  Shot(support::Json probe, GdkPixbuf* image) : probe_(std::move(probe)), image_(image) {}
  Shot(Shot&& o) noexcept : probe_(std::move(o.probe_)), image_(std::exchange(o.image_, nullptr)) {}
  Shot& operator=(Shot&& o) noexcept {
    std::swap(probe_, o.probe_);
    std::swap(image_, o.image_);
    return *this;
  }
  ~Shot() {
    if (image_ != nullptr) g_object_unref(image_);
  }
  const support::Json& probe() const { return probe_; }
  bool has_image() const { return image_ != nullptr; }
  int width() const { return image_ ? gdk_pixbuf_get_width(image_) : 0; }
  int height() const { return image_ ? gdk_pixbuf_get_height(image_) : 0; }
  std::array<int, 3> pixel(int x, int y) const {
    if (image_ == nullptr || x < 0 || y < 0 || x >= width() || y >= height()) return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(image_) + y * gdk_pixbuf_get_rowstride(image_) +
                      x * gdk_pixbuf_get_n_channels(image_);
    return {p[0], p[1], p[2]};
  }

 private:
  support::Json probe_;
  GdkPixbuf* image_ = nullptr;
};

// What `script`, the body of an async function, returns in `view`, as
// text; the error's message when it throws.
inline std::string call_script(WebKitWebView* view, const std::string& script) {
  struct Reply {
    bool done = false;
    std::string text;
  } reply;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* s = jsc_value_to_string(value);
          r->text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        } else {
          r->text = error != nullptr ? error->message : "no answer";
          g_clear_error(&error);
        }
        r->done = true;
      },
      &reply);
  EXPECT_TRUE(pump_until([&] { return reply.done; }));
  return reply.text;
}

// The folder the screenshots are kept in.
inline std::filesystem::path shot_dir() {
  const auto dir = std::filesystem::path(QUARN_BINARY_DIR) / "parlora-ui" / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// Shows `document` in a window `width` x `height`, runs `prepare` (such as
// the fields' properties), waits for its pictures and two frames, runs
// `probe` (the body of an async function returning a JSON text; empty for
// none) and keeps the snapshot as `png`.
inline Shot show(const std::string& document, int width, int height, const std::string& probe,
                 const std::filesystem::path& png, const std::string& prepare = "") {
  detail::served().index = document;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_context(detail::context());
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kShotScheme) + "://app/index.html").c_str());
  EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); }));
  const std::string script = prepare +
      "await Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => 0)));\n"
      "await document.fonts.ready;\n"
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));\n" +
      (probe.empty() ? std::string("return '{}';") : probe);
  const std::string reply = call_script(WEBKIT_WEB_VIEW(view), script);
  cairo_surface_t* surface = nullptr;
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        *static_cast<cairo_surface_t**>(data) =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      &surface);
  EXPECT_TRUE(pump_until([&] { return surface != nullptr; }));
  GdkPixbuf* image = nullptr;
  if (surface != nullptr) {
    EXPECT_EQ(cairo_surface_write_to_png(surface, png.c_str()), CAIRO_STATUS_SUCCESS) << png;
    cairo_surface_destroy(surface);
    image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  }
  gtk_widget_destroy(window);
  auto json = support::parse_json(reply);
  EXPECT_TRUE(json) << reply;
  return Shot(json ? *json : support::Json(), image);
}

// Whether `got` is within `tolerance` of `want` in every channel.
inline bool near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance = 12) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

}  // namespace parlora_ui::display_test
