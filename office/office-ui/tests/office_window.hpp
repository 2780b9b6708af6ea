#pragma once
// An office screen in a real WebKitGTK window: the host app over a root
// component, scripts evaluated in its page and real clicks through xdotool
// at page points. For tests that run under an X server of their own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "support/json.hpp"
#include "webview_host/app.hpp"
#include "webview_host/runtime_bridge.hpp"
#include "host_window.hpp"
#include "main_loop.hpp"

namespace office_ui_window_test {

// A script whose value is every class token under the body that no rule of
// the page's stylesheets names, as one text (empty when all are compiled).
// Tokens matching `hooks`, a regular expression of the host's own marker
// classes that no rule styles, are left out; an empty one leaves out none.
inline std::string uncompiled_classes_script(const std::string& hooks = "") {
  return std::string(R"((() => {
  const known = new Set();
  const walk = (rules) => {
    for (const r of rules) {
      if (r.cssRules) walk(r.cssRules);
      if (!r.selectorText) continue;
      for (const m of r.selectorText.matchAll(/\.((?:\\.|[A-Za-z0-9_-])+)/g)) known.add(m[1].replace(/\\(.)/g, '$1'));
    }
  };
  for (const s of document.styleSheets) walk(s.cssRules);
  const hooks = )") + (hooks.empty() ? std::string("null") : "/" + hooks + "/") + R"(;
  const missing = new Set();
  for (const el of document.body.querySelectorAll('[class]'))
    for (const c of el.getAttribute('class').split(/\s+/))
      if (c && !known.has(c) && !(hooks && hooks.test(c))) missing.add(c);
  return [...missing].join(' ');
})())";
}

// A script that plays an input method in the focused field: a composition
// that starts, shows each of `updates` (the field holding it, with an input
// event during the composition as a web view sends it), ends with
// `result`, and is followed by the input event some web views send after
// the end. False when the focus is not in a field that takes typed text.
inline std::string composition_script(const std::vector<std::string>& updates, const std::string& result,
                                      bool end = true) {
  std::string s = R"((() => {
  const f = document.activeElement;
  if (!f || !f.hasAttribute('data-ui-takes-text')) return false;
  const comp = (type, data) => f.dispatchEvent(new CompositionEvent(type, { data, bubbles: true }));
  const input = (composing) => f.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: composing }));
  comp('compositionstart', '');
)";
  for (const std::string& u : updates) {
    s += "  f.value = " + support::quote_json_string(u) + "; comp('compositionupdate', " +
         support::quote_json_string(u) + "); input(true);\n";
  }
  if (end) {
    s += "  f.value = " + support::quote_json_string(result) + "; comp('compositionend', " +
         support::quote_json_string(result) + "); input(false);\n";
  }
  s += "  return true; })()";
  return s;
}

class OfficeWindow : public ::testing::Test {
 protected:
  // Shows `dom`'s tree in a window of the given inner size, with the custom
  // head when one is given; `as_program`: without the menu bar, as the
  // program runs, so that Ctrl+Z, X, C, V and A reach the page instead of
  // the menu's accelerators.
  void open(std::unique_ptr<ui_runtime::VirtualDom> dom, std::pair<int, int> size, const std::string& head = "",
            bool as_program = false) {
    webview_host::install_event_converter();
    tree_ = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.inner_size = size;
    if (!head.empty()) config.with_custom_head(head);
    if (as_program) config.with_menu(std::nullopt);
    app_ = std::make_unique<webview_host::HostApp>(tree_, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    ASSERT_NE(app_->main_window(), nullptr);
    ASSERT_TRUE(webview_host_test::run_until(
        [&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); }, 20000));
  }
  void TearDown() override {
    // The next test types quotes as quotes again.
    if (dead_keys_) webview_host_test::run_child({"setxkbmap", "-layout", "us"});
    if (app_) webview_host_test::close_host(app_, exit_code_);
    ui_runtime::set_event_converter(nullptr);
  }

  support::Json value(const std::string& expression) {
    auto ev = app_->main_window()->document()->eval("return " + expression + ";");
    std::optional<std::expected<support::Json, webview_host::EvalError>> out;
    webview_host_test::run_until([&] {
      if (auto r = ev->poll_join([] {})) out = std::move(*r);
      return out.has_value();
    });
    if (!out || !*out) return support::Json("eval failed");
    return **out;
  }
  // Until the expression is true; a hang guard of twenty seconds, far above
  // the second the page needs.
  bool wait_for(const std::string& expression) {
    return webview_host_test::run_until([&] { return value(expression) == support::Json(true); }, 20000);
  }
  // The US International layout on the test's own X server, whose
  // apostrophe and quote keys are dead keys. False where setxkbmap is
  // missing or fails.
  bool use_dead_key_layout() {
    dead_keys_ = webview_host_test::run_child({"setxkbmap", "-layout", "us", "-variant", "intl"}) == 0;
    return dead_keys_;
  }
  // A real left click at a point of the page.
  void click_at(double x, double y) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    const int sx = ox + wx + static_cast<int>(x), sy = oy + wy + static_cast<int>(y);
    EXPECT_EQ(webview_host_test::run_child({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "click", "1"}),
              0);
  }
  // A real left click in the middle of the element the selector names.
  void click_on(const std::string& selector) {
    auto v = value("(() => { const r = document.querySelector(" + support::quote_json_string(selector) +
                   ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, r.width]; })()");
    ASSERT_TRUE(v.is_array()) << selector;
    ASSERT_GT(v.items()[2].as_float(), 0.0) << selector;
    click_at(v.items()[0].as_float(), v.items()[1].as_float());
  }

  std::shared_ptr<webview_host::VirtualDomTree> tree_;
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
  bool dead_keys_ = false;
};

}  // namespace office_ui_window_test
