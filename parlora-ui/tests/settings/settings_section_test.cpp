#include <string>
#include <vector>

#include "parlora_ui/components/icon.hpp"
#include "settings_page.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::Page;
using parlora_ui::test::SettingsCtx;
using parlora_ui::test::settings_env;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

Element extra_element() { return h("p").attr("id", "extra").child(text("app content")); }

// The routed section page, as the application mounts it for a slug.
Element routed(std::string_view slug, bool with_extra) {
  const auto section = data::settings::from_slug(slug);
  if (!section) return component(NotFound, NotFoundProps{std::string("settings/") + std::string(slug)});
  std::optional<Element> extra;
  if (with_extra) extra = extra_element();
  return component(SettingsDetail, SettingsDetailProps{*section, std::nullopt, extra, std::nullopt});
}

}  // namespace

TEST(SettingsSection, EachSlugOpensItsPage) {
  struct Case {
    const char* slug;
    const char* title;
    const char* sentence;  // the placeholder text, or nullptr
    bool shows_extra;
  };
  const std::vector<Case> cases = {
      {"me", "Profile", nullptr, true},
      {"devices", "Devices", nullptr, true},
      {"appearance", "Appearance", nullptr, false},
      {"notifications", "Notifications", "Notification preferences are not available yet.", false},
      {"privacy", "Privacy", "Privacy controls such as last seen and blocked contacts are not available yet.", false},
      {"chats", "Chats",
       "Chat wallpaper and media preferences are not available yet. Theme lives under Appearance.", false},
      {"sync", "Sync", nullptr, true},
      {"tor", "Tor status", nullptr, true},
      {"account", "Account", nullptr, true},
  };
  for (const Case& c : cases) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [&c](int) { return routed(c.slug, true); }));
    auto& app = page.app();
    page.html();
    EXPECT_EQ(app.text("//header/h1"), c.title) << c.slug;
    EXPECT_EQ(app.find("//*[@id='extra']").size(), c.shows_extra ? 1u : 0u) << c.slug;
    if (c.sentence) {
      EXPECT_EQ(app.text("//p[@class='text-sm leading-relaxed text-zv-muted dark:text-zv-muted-dark']"), c.sentence);
    }
    // Every page leads back to the settings root, hidden from md up.
    const auto back = app.find_one("//header/a[@title='Back']");
    (void)back;
    EXPECT_NE(app.html().find("md:hidden"), std::string::npos);
    app.click("//header/a[@title='Back']");
    ASSERT_EQ(page.env().went.size(), 1u);
    EXPECT_EQ(page.env().went[0], nav::NavTarget::Settings());
  }
}

TEST(SettingsSection, OtherTextNamesNoSection) {
  for (const char* slug : {"Tor", "", "<img src=x onerror=alert(1)>"}) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [slug](int) { return routed(slug, true); }));
    EXPECT_TRUE(page.app().find("//header").empty()) << slug;
    EXPECT_TRUE(page.app().find("//img").empty());
  }
}

TEST(SettingsSection, ExtraSectionsWithoutExtraShowAnEmptyColumn) {
  for (const char* slug : {"sync", "tor", "account"}) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [slug](int) { return routed(slug, false); }));
    const auto col = page.app().find_one("//div[@class='mx-auto w-full max-w-lg space-y-3 px-0 py-3 sm:px-4']");
    (void)col;
    EXPECT_EQ(page.app().text("//div[@class='mx-auto w-full max-w-lg space-y-3 px-0 py-3 sm:px-4']"), "");
  }
}

TEST(SettingsSection, AppearanceSwitchesTheThemeBothWays) {
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [](int) { return routed("appearance", false); }));
  auto& app = page.app();
  const std::string moon(material_path(IconKind::DarkMode));
  const std::string sun(material_path(IconKind::LightMode));
  auto check = [&](bool dark) {
    const std::string html = page.html();
    EXPECT_EQ(app.text("//section/button/div/p[2]"), dark ? "Dark" : "Light");
    EXPECT_EQ(html.find("left-5") != std::string::npos, dark);
    EXPECT_EQ(html.find("bg-zv-green\"") != std::string::npos, dark);
    EXPECT_EQ(app.find("//section/button/span[1]/*[name()='svg']/*[@d='" + (dark ? sun : moon) + "']").size(), 1u);
  };
  check(false);
  app.click("//section/button");
  EXPECT_EQ(ctx->theme.peek(), Theme::Dark);
  check(true);
  app.click("//section/button");
  EXPECT_EQ(ctx->theme.peek(), Theme::Light);
  check(false);
}

TEST(SettingsSection, DevicesWaitForTheDataThenListEachDevice) {
  auto ctx = std::make_shared<SettingsCtx>();
  ctx->ready_initial = false;
  Page page(settings_env(ctx, [](int) { return routed("devices", true); }));
  auto& app = page.app();
  const char* skeleton = "//*[contains(@class,'mt-2 h-4 w-2/3')]";
  EXPECT_EQ(app.find(skeleton).size(), 1u);
  EXPECT_EQ(app.find("//*[@id='extra']").size(), 1u);
  EXPECT_EQ(app.html().find("This device only"), std::string::npos);

  ctx->ready.set(true);
  page.settle();
  EXPECT_TRUE(app.find(skeleton).empty());
  EXPECT_NE(page.html().find(">This device only<"), std::string::npos);

  page.env().app.with_mut([](state::AppState& s) {
    s.me.devices = {{"d1", "Laptop", "linux", ""},
                    {"d2", "<b>Phone</b>", "", "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuv.onion"}};
  });
  page.settle();
  const auto lines = app.find("//section//p[contains(@class,'break-all')]");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(app.text("(//section//p[contains(@class,'break-all')])[1]"), "Laptop · linux");
  EXPECT_EQ(app.text("(//section//p[contains(@class,'break-all')])[2]"), "<b>Phone</b> · ");
  EXPECT_EQ(app.text("(//section//p[contains(@class,'break-all')])[3]"),
            "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuv.onion");
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_EQ(page.html().find("This device only"), std::string::npos);
}

TEST(SettingsSection, WithoutTheReadyFlagTheDataCountsAsReady) {
  auto ctx = std::make_shared<SettingsCtx>();
  ctx->provide_ready = false;
  Page page(settings_env(ctx, [](int) { return routed("devices", false); }));
  EXPECT_NE(page.html().find(">This device only<"), std::string::npos);
}

TEST(SettingsSection, TheSaveCallbackReachesOnlyTheProfile) {
  auto saved = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const SettingsSection s : {SettingsSection::Me, SettingsSection::Sync}) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [saved, s](int) {
      return component(SettingsSectionPanel,
                       SettingsSectionPanelProps{s, std::nullopt, std::nullopt,
                                                 SaveProfileHandler([saved](std::string n, std::string hd) {
                                                   saved->emplace_back(std::move(n), std::move(hd));
                                                 })});
    }));
    const auto buttons = page.app().find("//button[text()='Save']");
    EXPECT_EQ(buttons.size(), s == SettingsSection::Me ? 1u : 0u);
    if (!buttons.empty()) {
      page.app().input("//label[span='Display name']/input", "Ann");
      page.app().click("//button[text()='Save']");
    }
  }
  EXPECT_EQ(saved->size(), 1u);
}
