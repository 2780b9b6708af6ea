// The settings area as the application routes it: "/settings" and
// "/settings/<slug>", the slug parsed back with from_slug.
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>

#include "settings_page.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

struct FrameProps {
  NavTarget current = NavTarget::Settings();
  friend bool operator==(const FrameProps&, const FrameProps&) = default;
};

std::string path_of(const NavTarget& t) {
  return t.kind() == NavTarget::Kind::SettingsPage ? "/settings/" + std::string(data::settings::slug(t.section()))
                                                   : "/settings";
}

// The settings frame, which also bridges the screens' navigation requests
// to the router.
Element Frame(const FrameProps& p) {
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
  friend bool operator==(const AppProps&, const AppProps&) = default;
};

Element App(const AppProps&) {
  // Pages outside the settings frame (the not-found page) navigate nowhere here.
  const nav::Nav outside = ui_runtime::use_hook([] { return nav::Nav::make([](NavTarget) {}, path_of); });
  ui_runtime::provide_context(outside);
  ui_runtime::provide_context(ui_runtime::use_signal(state::AppState::empty()));
  ui_runtime::provide_context(ThemeSignal(ui_runtime::use_signal(Theme::Light)));
  return component(ui_runtime::Router<Route>, ui_runtime::RouterProps<Route>{});
}

struct Started {
  std::shared_ptr<ui_runtime::MemoryHistory> history;
  std::unique_ptr<ui_runtime::testing::TestApp> app;
};

Started start(std::string path) {
  Started s;
  s.history = std::make_shared<ui_runtime::MemoryHistory>(std::move(path));
  s.app = std::make_unique<ui_runtime::testing::TestApp>(App, AppProps{s.history});
  s.app->provide_root_context(std::shared_ptr<ui_runtime::History>(s.history));
  s.app->start();
  s.app->settle();
  parlora_ui::test::record_classes(s.app->html());
  return s;
}

// The class of each marked row's link, by title.
std::vector<std::string> marked_rows(ui_runtime::testing::TestApp& app) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= 9; ++i) {
    const std::string row = "(//div[@class='flex-1 overflow-y-auto']/a)[" + std::to_string(i) + "]";
    if (!app.find(row + "[contains(@class,' bg-zv-header dark:bg-zv-header-dark')]").empty()) {
      out.push_back(app.text(row + "/div/p[1]"));
    }
  }
  return out;
}

}  // namespace

TEST(SettingsRoutes, EachSlugOpensItsPageBesideTheList) {
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"me", "Profile"},       {"devices", "Devices"}, {"appearance", "Appearance"},
      {"notifications", "Notifications"}, {"privacy", "Privacy"}, {"chats", "Chats"},
      {"sync", "Sync"},        {"tor", "Tor status"},  {"account", "Account"}};
  for (const auto& [slug, title] : pages) {
    Started s = start("/settings/" + slug);
    EXPECT_EQ(s.app->text("//header/h1"), title) << slug;
    EXPECT_EQ(marked_rows(*s.app), std::vector<std::string>{slug == "tor" ? "Tor status" : slug == "me" ? "Profile" : title});
  }
}

TEST(SettingsRoutes, TheRootMarksProfileAndOtherTextNamesNoSection) {
  Started root = start("/settings");
  EXPECT_TRUE(root.app->find("//header").empty());
  EXPECT_EQ(marked_rows(*root.app), std::vector<std::string>{"Profile"});
  for (const char* path : {"/settings/Tor", "/settings/", "/settings/tor/x"}) {
    Started s = start(path);
    EXPECT_TRUE(s.app->find("//div[@class='flex-1 overflow-y-auto']").empty()) << path;
    EXPECT_TRUE(s.app->find("//header").empty()) << path;
  }
}

TEST(SettingsRoutes, ChoosingARowOpensItsSection) {
  Started s = start("/settings");
  s.app->click("(//div[@class='flex-1 overflow-y-auto']/a)[8]");
  ASSERT_EQ(s.history->current_route(), "/settings/tor");
  s.app->settle();
  EXPECT_EQ(s.app->text("//header/h1"), "Tor status");
  EXPECT_EQ(marked_rows(*s.app), std::vector<std::string>{"Tor status"});
  s.app->click("//header/a[@title='Back']");
  EXPECT_EQ(s.history->current_route(), "/settings");
  EXPECT_TRUE(s.app->find("//header").empty());
}
