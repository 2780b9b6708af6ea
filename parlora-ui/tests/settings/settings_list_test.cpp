#include <string>
#include <vector>

#include "parlora_ui/components/icon.hpp"
#include "settings_page.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::nav::NavTarget;
using parlora_ui::test::Page;
using parlora_ui::test::SettingsCtx;
using parlora_ui::test::settings_env;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

constexpr const char* kActive = "bg-zv-header dark:bg-zv-header-dark";

Element layout(NavTarget current, std::optional<Element> detail = std::nullopt) {
  return component(SettingsLayout, SettingsLayoutProps{std::move(current), std::nullopt, std::move(detail)});
}

// The class attributes of the nine rows, in order.
std::vector<std::string> row_classes(Page& page) {
  std::vector<std::string> out;
  const std::string html = page.html();
  std::size_t pos = 0;
  while ((pos = html.find("<a ", pos)) != std::string::npos) {
    const std::size_t c = html.find("class=\"", pos);
    const std::size_t end = html.find('"', c + 7);
    const std::string cls = html.substr(c + 7, end - c - 7);
    if (cls.starts_with("flex w-full items-center gap-4")) out.push_back(cls);
    pos = end;
  }
  return out;
}

}  // namespace

TEST(SettingsList, MarksTheSelectedRowOnly) {
  struct Case {
    NavTarget current;
    int marked;  // -1: none
    bool detail_open;
  };
  const std::vector<Case> cases = {
      {NavTarget::Settings(), 0, false},
      {NavTarget::SettingsPage(SettingsSection::Tor), 7, true},
      {NavTarget::SettingsPage(SettingsSection::Account), 8, true},
      {NavTarget::Chat(3), -1, false},
      {NavTarget::Contacts(), -1, false},
  };
  for (const Case& c : cases) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [c](int) { return layout(c.current); }));
    const auto rows = row_classes(page);
    ASSERT_EQ(rows.size(), 9u);
    for (int i = 0; i < 9; ++i) {
      const bool active = rows[static_cast<std::size_t>(i)].ends_with(kActive);
      EXPECT_EQ(active, i == c.marked) << "row " << i << " for target kind " << static_cast<int>(c.current.kind());
      EXPECT_EQ(rows[static_cast<std::size_t>(i)].find("hover:") == std::string::npos, active);
    }
    // The list pane hides on narrow windows exactly while a section is open.
    const std::string html = page.html();
    EXPECT_EQ(html.find("list-split-pane hidden") != std::string::npos, c.detail_open);
  }
}

TEST(SettingsList, RowsShowTheSectionTextsAndNavigateToTheirSection) {
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [](int) { return layout(NavTarget::Settings()); }));
  auto& app = page.app();
  EXPECT_EQ(app.text("//h1"), "Settings");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Profile", "Name, handle, about"},       {"Devices", "This device and pairing"},
      {"Appearance", "Light or dark theme"},    {"Notifications", "Coming soon"},
      {"Privacy", "Coming soon"},               {"Chats", "Coming soon"},
      {"Sync", "Git remotes"},                  {"Tor status", "Connection and onion routing"},
      {"Account", "Log out"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string row = "(//div[@class='flex-1 overflow-y-auto']/a)[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(app.text(row + "/div/p[1]"), expected[i].first);
    EXPECT_EQ(app.text(row + "/div/p[2]"), expected[i].second);
    const std::string icon_path(material_path(settings_row_info(data::settings::kAllSettingsSections[i]).icon));
    EXPECT_EQ(app.find(row + "/span/*[name()='svg']/*[@d='" + icon_path + "']").size(), 1u);
    const std::string chevron(material_path(IconKind::ChevronRight));
    EXPECT_EQ(app.find(row + "/*[name()='svg']/*[@d='" + chevron + "']").size(), 1u);
    app.click(row);
    ASSERT_FALSE(page.env().went.empty());
    EXPECT_EQ(page.env().went.back(), NavTarget::SettingsPage(data::settings::kAllSettingsSections[i]));
  }
}

TEST(SettingsList, ToggledActiveChangesOnlyTheRowClass) {
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [](int step) {
    return component(SettingsListItem, SettingsListItemProps{SettingsSection::Sync, step == 1});
  }));
  std::string before = page.html();
  page.env().step.set(1);
  page.settle();
  std::string after = page.html();
  const std::string off = "hover:bg-zv-header/70 dark:hover:bg-zv-header-dark/70";
  ASSERT_NE(before.find(off), std::string::npos);
  before.replace(before.find(off), off.size(), kActive);
  EXPECT_EQ(before, after);
}

TEST(SettingsSlugs, ParseBackOneToOneAndNothingElseNamesASection) {
  for (const SettingsSection s : data::settings::kAllSettingsSections) {
    EXPECT_EQ(data::settings::from_slug(data::settings::slug(s)), s);
  }
  for (const char* other : {"Tor", "tor ", " me", "", "settings", "me/devices", "<b>me</b>", "ACCOUNT"}) {
    EXPECT_FALSE(data::settings::from_slug(other).has_value()) << other;
  }
}

TEST(SettingsLayout, ShowsTheDetailBesideTheList) {
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [](int) {
    return layout(NavTarget::SettingsPage(SettingsSection::Sync),
                  ui_runtime::h("p").attr("id", "detail").child(ui_runtime::text("the page")));
  }));
  EXPECT_EQ(page.app().text("//*[@id='detail']"), "the page");
  EXPECT_EQ(page.app().find("//h1").size(), 1u);
}
