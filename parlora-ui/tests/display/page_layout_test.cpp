// Under its own X server: the shell's markup, rendered by the component
// runtime, in a real web view with the compiled stylesheet, at a narrow and
// a wide window and in the dark theme.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/layout.hpp"
#include "shot.hpp"
#include "support/json.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;

namespace {

constexpr const char* kScheme = "parlorashell";

struct ShellProps {
  friend bool operator==(const ShellProps&, const ShellProps&) = default;
};

ui_runtime::Element Shell(const ShellProps&) {
  const nav::Nav nav = ui_runtime::use_hook([] {
    return nav::Nav::make([](nav::NavTarget) {}, [](const nav::NavTarget&) { return std::string("#"); });
  });
  ui_runtime::provide_context(nav);
  const auto app = ui_runtime::use_signal_with([] {
    state::AppState s = state::AppState::empty();
    s.list_width = 420;
    return s;
  });
  ui_runtime::provide_context(app);
  return ui_runtime::component(
      AppShell, AppShellProps{nav::NavTarget::Chats(), std::nullopt,
                              ui_runtime::component(ListSplit, ListSplitProps{ui_runtime::h("ul").child(ui_runtime::text("list")),
                                                                              ui_runtime::h("section").child(ui_runtime::text("detail")),
                                                                              true}),
                              std::nullopt});
}

// The runtime's markup as an HTML document: SVG tags lose the serial
// form's prefix, which the HTML parser does not need.
std::string page_html(bool dark) {
  ui_runtime::testing::TestApp app(Shell, ShellProps{});
  app.start();
  app.settle();
  std::string markup = app.html();
  for (const char* from : {"<svg:", "</svg:"}) {
    std::size_t pos = 0;
    while ((pos = markup.find(from, pos)) != std::string::npos) markup.erase(pos + (from[1] == '/' ? 2 : 1), 4);
  }
  return std::string("<!doctype html><html") + (dark ? " class=\"dark\"" : "") +
         "><head><meta name=\"viewport\" content=\"width=device-width\">"
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\"></head><body style=\"margin:0\">" +
         markup + "</body></html>";
}

struct Served {
  std::string index;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* served = static_cast<Served*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  std::string type = "text/html";
  if (path.starts_with("/assets/")) {
    std::ifstream in(std::filesystem::path(QUARN_BINARY_DIR) / path.substr(1), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    body = ss.str();
    type = path.ends_with(".css") ? "text/css" : "image/png";
  } else {
    body = served->index;
  }
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

using display_test::call_script;
using display_test::pump_until;

// Loads the page in a window `width` pixels wide and returns what the probe
// script answers, as JSON.
support::Json probe(int width, bool dark) {
  static Served served;
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(c, kScheme, serve, &served, nullptr);
    return c;
  }();
  served.index = page_html(dark);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, 700);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kScheme) + "://app/index.html").c_str());
  EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); }));
  const std::string script =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));\n"
      "const navs = document.querySelectorAll('nav');\n"
      "const shown = (e) => e !== null && getComputedStyle(e).display !== 'none';\n"
      "const pane = document.querySelector('.list-split-pane');\n"
      "const layers = document.querySelectorAll('div.bg-repeat');\n"
      "return JSON.stringify({viewport: innerWidth, rail: shown(navs[0]), tabs: shown(navs[1]),\n"
      "  pane: shown(pane) ? Math.round(pane.getBoundingClientRect().width) : 0,\n"
      "  light: shown(layers[0]), dark: shown(layers[1]),\n"
      "  darkImage: getComputedStyle(layers[1]).backgroundImage});";
  const std::string reply = call_script(WEBKIT_WEB_VIEW(view), script);
  gtk_widget_destroy(window);
  auto json = support::parse_json(reply);
  EXPECT_TRUE(json) << reply;
  return json ? *json : support::Json();
}

bool flag(const support::Json& j, const char* key) {
  const support::Json* v = j.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace

TEST(PageLayout, NarrowAndWideWindowsAndTheDarkTheme) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const support::Json narrow = probe(600, false);
  EXPECT_FALSE(flag(narrow, "rail"));
  EXPECT_TRUE(flag(narrow, "tabs"));
  EXPECT_TRUE(flag(narrow, "light"));
  EXPECT_FALSE(flag(narrow, "dark"));

  const support::Json wide = probe(1000, false);
  EXPECT_TRUE(flag(wide, "rail"));
  EXPECT_FALSE(flag(wide, "tabs"));
  ASSERT_NE(wide.find("pane"), nullptr);
  EXPECT_EQ(wide.find("pane")->as_uint(), 420u);

  const support::Json dark = probe(1000, true);
  EXPECT_FALSE(flag(dark, "light"));
  EXPECT_TRUE(flag(dark, "dark"));
  ASSERT_NE(dark.find("darkImage"), nullptr);
  EXPECT_NE(dark.find("darkImage")->as_string().find("dark-random.png"), std::string::npos);
}
