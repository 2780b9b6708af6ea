#pragma once
// The settings area as the application routes it: "/settings" and
// "/settings/<slug>", the slug parsed back with from_slug, under the
// contexts the application root provides.
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/settings.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::test::settings_routes {

using namespace parlora_ui::components;
using parlora_ui::nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;

struct FrameProps {
  NavTarget current = NavTarget::Settings();
  friend bool operator==(const FrameProps&, const FrameProps&) = default;
};

inline std::string path_of(const NavTarget& t) {
  return t.kind() == NavTarget::Kind::SettingsPage ? "/settings/" + std::string(data::settings::slug(t.section()))
                                                   : "/settings";
}

// The settings frame, which also bridges the screens' navigation requests
// to the router.
inline Element Frame(const FrameProps& p) {
  const auto navigator = ui_runtime::use_navigator();
  const nav::Nav nav = ui_runtime::use_hook([navigator] {
    return nav::Nav::make([navigator](NavTarget t) { navigator.push(path_of(t)); }, path_of);
  });
  ui_runtime::provide_context(nav);
  return component(SettingsLayout, SettingsLayoutProps{p.current, std::nullopt, ui_runtime::outlet()});
}

struct Route {
  enum class Kind { Root, Section, Unknown } kind = Kind::Root;
  SettingsSection section = SettingsSection::Me;
  std::string rest;

  static Route parse(std::string_view path) {
    if (path == "/settings") return {};
    constexpr std::string_view prefix = "/settings/";
    if (path.starts_with(prefix)) {
      if (const auto s = data::settings::from_slug(path.substr(prefix.size()))) return {Kind::Section, *s, ""};
    }
    return {Kind::Unknown, SettingsSection::Me, std::string(path)};
  }
  std::string to_path() const {
    switch (kind) {
      case Kind::Root: return "/settings";
      case Kind::Section: return "/settings/" + std::string(data::settings::slug(section));
      case Kind::Unknown: return rest;
    }
    return rest;
  }
  std::vector<Element> levels() const {
    switch (kind) {
      case Kind::Root: return {component(Frame, FrameProps{NavTarget::Settings()})};
      case Kind::Section:
        return {component(Frame, FrameProps{NavTarget::SettingsPage(section)}),
                component(SettingsDetail, SettingsDetailProps{section, std::nullopt, std::nullopt, std::nullopt})};
      case Kind::Unknown: return {component(NotFound, NotFoundProps{rest.empty() ? rest : rest.substr(1)})};
    }
    return {};
  }
  friend bool operator==(const Route&, const Route&) = default;
};

struct AppProps {
  std::shared_ptr<ui_runtime::MemoryHistory> history;
  std::shared_ptr<const state::AppState> initial;  // empty when absent
  Theme theme = Theme::Light;
  friend bool operator==(const AppProps&, const AppProps&) = default;
};

inline Element App(const AppProps& p) {
  // Pages outside the settings frame (the not-found page) navigate nowhere here.
  const nav::Nav outside = ui_runtime::use_hook([] { return nav::Nav::make([](NavTarget) {}, path_of); });
  ui_runtime::provide_context(outside);
  const auto initial = p.initial;
  ui_runtime::provide_context(ui_runtime::use_signal_with(
      [initial] { return initial ? *initial : state::AppState::empty(); }));
  ui_runtime::provide_context(ThemeSignal(ui_runtime::use_signal(p.theme)));
  return component(ui_runtime::Router<Route>, ui_runtime::RouterProps<Route>{});
}

struct Started {
  std::shared_ptr<ui_runtime::MemoryHistory> history;
  std::unique_ptr<ui_runtime::testing::TestApp> app;
};

inline Started start_at(std::string path, std::shared_ptr<const state::AppState> initial = nullptr,
                        Theme theme = Theme::Light) {
  Started s;
  s.history = std::make_shared<ui_runtime::MemoryHistory>(std::move(path));
  s.app = std::make_unique<ui_runtime::testing::TestApp>(App, AppProps{s.history, std::move(initial), theme});
  s.app->provide_root_context(std::shared_ptr<ui_runtime::History>(s.history));
  s.app->start();
  s.app->settle();
  return s;
}

}  // namespace parlora_ui::test::settings_routes
