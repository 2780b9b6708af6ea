// The settings area as the application routes it: "/settings" and
// "/settings/<slug>", the slug parsed back with from_slug.
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>

#include "settings_page.hpp"
#include "settings_routes.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

using namespace parlora_ui::test::settings_routes;

Started start(std::string path) {
  Started s = start_at(std::move(path));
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
