#include "kit.hpp"

#include <fstream>
#include <sstream>

namespace parlora_ui::test {

std::set<std::string>& rendered_classes() {
  static std::set<std::string> all;
  return all;
}

void record_classes(const std::string& html) {
  std::size_t pos = 0;
  while ((pos = html.find(" class=\"", pos)) != std::string::npos) {
    pos += 8;
    const std::size_t end = html.find('"', pos);
    std::istringstream tokens(html.substr(pos, end - pos));
    std::string t;
    while (tokens >> t) {
      // The markup escapes "&", "<" and ">", which arbitrary variants such
      // as "[&>*]:h-full" hold.
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"&gt;", ">"}, {"&lt;", "<"}, {"&amp;", "&"}}) {
        for (std::size_t at = 0; (at = t.find(from, at)) != std::string::npos; at += to.size()) t.replace(at, from.size(), to);
      }
      rendered_classes().insert(t);
    }
    pos = end;
  }
}

std::string href_of(const NavTarget& t) {
  return "/t/" + std::to_string(static_cast<int>(t.kind())) + "/" + std::to_string(t.id()) + t.call_kind();
}

namespace {

// Below the toast host, so the page can show toasts.
Element Body(const RootProps& p) {
  if (p.env->with_toasts) p.env->toast = components::use_toast();
  return p.env->body(p.env->step.read());
}

}  // namespace

Element TestRoot(const RootProps& p) {
  const std::shared_ptr<Env> env = p.env;
  const nav::Nav nav = ui_runtime::use_hook([env] {
    return nav::Nav::make([env](NavTarget t) { env->went.push_back(std::move(t)); }, href_of, [env](NavTarget t) {
      env->replaced.push_back(t);
      env->went.push_back(std::move(t));
    });
  });
  ui_runtime::provide_context(nav);
  const auto app = ui_runtime::use_signal_with([env] { return env->initial; });
  ui_runtime::provide_context(app);
  const auto calls = ui_runtime::use_signal_with([env] { return env->calls_initial; });
  ui_runtime::provide_context(calls);
  const auto step = ui_runtime::use_signal(0);
  env->app = app;
  env->calls = calls;
  env->step = step;
  Element body = ui_runtime::component(Body, RootProps{env});
  if (!env->with_toasts) return body;
  return ui_runtime::component(components::ToastHost, components::ToastHostProps{std::move(body)});
}

Page::Page(std::shared_ptr<Env> env) : env_(std::move(env)) {
  app_ = std::make_unique<ui_runtime::testing::TestApp>(TestRoot, RootProps{env_});
  app_->start();
  app_->settle();
}

std::string Page::html() {
  std::string h = app_->html();
  record_classes(h);
  return h;
}

std::shared_ptr<Env> env_with(std::function<Element(int)> body, state::AppState initial) {
  auto env = std::make_shared<Env>();
  env->body = std::move(body);
  env->initial = std::move(initial);
  return env;
}

void expect_incremental_equals_fresh(std::function<Element(int)> body, state::AppState initial) {
  Page changed(env_with(body, initial));
  changed.html();
  changed.env().step.set(1);
  changed.settle();
  auto fresh_env = env_with(
      [body](int) { return body(1); }, initial);
  Page fresh(fresh_env);
  EXPECT_EQ(changed.html(), fresh.html());
}

ui_runtime::MouseData mouse(double x, double y, std::uint32_t buttons, std::int32_t button) {
  ui_runtime::MouseData m = ui_runtime::testing::mouse_at(x, y);
  m.buttons = buttons;
  m.button = button;
  return m;
}

}  // namespace parlora_ui::test
