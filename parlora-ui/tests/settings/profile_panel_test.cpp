#include <string>
#include <vector>

#include "facade_road.hpp"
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

using Saves = std::vector<std::pair<std::string, std::string>>;

state::AppState with_me(std::string name, std::string about, std::string phone = "") {
  state::AppState s = state::AppState::empty();
  s.me.display_name = std::move(name);
  s.me.avatar = "\U0001F642";
  s.me.subtitle = std::move(about);
  s.me.extra_line = std::move(phone);
  return s;
}

Element profile(std::shared_ptr<Saves> saves, std::optional<Element> extra = std::nullopt) {
  std::optional<SaveProfileHandler> on_save;
  if (saves) {
    on_save = SaveProfileHandler([saves](std::string n, std::string hd) { saves->emplace_back(std::move(n), std::move(hd)); });
  }
  return component(Profile, ProfileProps{std::nullopt, std::move(extra), on_save});
}

constexpr const char* kName = "//label[span='Display name']/input";
constexpr const char* kHandle = "//label[span='Handle']/input";
constexpr const char* kAbout = "//section/div[1]/p[2]";

std::string value_of(Page& page, const char* xpath) {
  page.html();
  return page.app().dom().property(page.app().find_one(xpath), "value").value_or("<no value>");
}

}  // namespace

TEST(ProfilePanel, ShowsTheOwnProfileAndPrefillsTheEditor) {
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [](int) { return profile(nullptr); },
                         with_me("Ann <b>A</b>", "@ann · 0123abcd", "+41 00 000")));
  auto& app = page.app();
  EXPECT_EQ(app.text("//header/h1"), "Profile");
  EXPECT_EQ(app.text("//h2"), "Ann <b>A</b>");
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_EQ(app.text(kAbout), "@ann · 0123abcd");
  EXPECT_EQ(app.text("//section/div[2]/p[2]"), "+41 00 000");
  EXPECT_EQ(value_of(page, kName), "Ann <b>A</b>");
  EXPECT_EQ(value_of(page, kHandle), "ann");
  EXPECT_NE(page.html().find("h-28 w-28 text-5xl"), std::string::npos);
}

TEST(ProfilePanel, SaveGoesToTheCallbackWhenGiven) {
  auto saves = std::make_shared<Saves>();
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [saves](int) { return profile(saves); }, with_me("Ann", "@ann · 01")));
  auto& app = page.app();
  app.input(kName, "  Anna ");
  app.input(kHandle, "anna");
  // Typing changes only the inputs; the hero keeps the stored name.
  EXPECT_EQ(app.text("//h2"), "Ann");
  app.click("//button[text()='Save']");
  ASSERT_EQ(saves->size(), 1u);
  EXPECT_EQ((*saves)[0], std::make_pair(std::string("  Anna "), std::string("anna")));
  EXPECT_EQ(app.text("//h2"), "Ann");
  EXPECT_EQ(app.text(kAbout), "@ann · 01");
}

TEST(ProfilePanel, SaveWithoutCallbackWritesTheState) {
  struct Case {
    const char* name;
    const char* handle;
    const char* about_after;
  };
  const std::vector<Case> cases = {
      {"Anna", "anna", "@anna"},
      {"Anna", "", "@ann · 01"},  // an empty handle keeps the about line
  };
  for (const Case& c : cases) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [](int) { return profile(nullptr); }, with_me("Ann", "@ann · 01")));
    auto& app = page.app();
    app.input(kName, c.name);
    app.input(kHandle, c.handle);
    app.click("//button[text()='Save']");
    EXPECT_EQ(page.env().app.peek().me.display_name, c.name);
    EXPECT_EQ(app.text(kAbout), c.about_after);
    EXPECT_EQ(app.text("//h2"), c.name);
    EXPECT_EQ(value_of(page, kName), c.name);
  }
}

// A blank name is refused with a word on what is wrong; nothing is saved
// or handed on, and the next Save with a name clears the word.
TEST(ProfilePanel, ABlankNameIsRefusedAndSaid) {
  auto saves = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const bool handed : {false, true}) {
    auto ctx = std::make_shared<SettingsCtx>();
    Page page(settings_env(ctx, [saves, handed](int) { return profile(handed ? saves : nullptr); },
                           with_me("Ann", "@ann · 01")));
    auto& app = page.app();
    app.input(kName, "   ");
    app.click("//button[text()='Save']");
    EXPECT_EQ(app.text("//p[@role='alert']"), std::string(kProfileNameMissing));
    EXPECT_EQ(page.env().app.peek().me.display_name, "Ann");
    EXPECT_TRUE(saves->empty());
    app.input(kName, "Anna");
    app.click("//button[text()='Save']");
    EXPECT_TRUE(app.find("//p[@role='alert']").empty());
    EXPECT_EQ(saves->size(), handed ? 1u : 0u);
  }
}

TEST(ProfilePanel, PlaceholdersWhileTheDataIsNotReady) {
  auto ctx = std::make_shared<SettingsCtx>();
  ctx->ready_initial = false;
  Page page(settings_env(ctx, [](int) { return profile(nullptr, h("p").attr("id", "extra").child(text("x"))); },
                         with_me("Me", "")));
  auto& app = page.app();
  EXPECT_TRUE(app.find("//h2").empty());
  EXPECT_EQ(app.find("//div[@class='flex flex-col items-center gap-3']/*").size(), 3u);
  EXPECT_EQ(app.find("//section/div[1]/*[contains(@class,'mt-2 h-4')]").size(), 2u);
  EXPECT_EQ(app.find("//section/div[2]/*[contains(@class,'mt-2 h-4 w-1/2')]").size(), 1u);
  EXPECT_EQ(value_of(page, kName), "Me");
  EXPECT_EQ(app.find("//*[@id='extra']").size(), 1u);
}

// A panel opened before the data arrived must not save its placeholder
// values over the real profile: untouched fields follow the profile.
TEST(ProfilePanel, UntouchedFieldsFollowTheProfileThatArrivesLater) {
  auto saves = std::make_shared<Saves>();
  auto ctx = std::make_shared<SettingsCtx>();
  ctx->ready_initial = false;
  Page page(settings_env(ctx, [saves](int) { return profile(saves); }, with_me("Me", "")));
  auto& app = page.app();
  EXPECT_EQ(value_of(page, kHandle), "");
  page.env().app.with_mut([](state::AppState& s) {
    s.me.display_name = "Ann Real";
    s.me.subtitle = "@ann · 0123";
  });
  ctx->ready.set(true);
  page.settle();
  EXPECT_EQ(app.text("//h2"), "Ann Real");
  EXPECT_EQ(value_of(page, kName), "Ann Real");
  EXPECT_EQ(value_of(page, kHandle), "ann");
  app.input(kHandle, "annie");
  // Once typed, a field keeps the user's text through later profile changes.
  page.env().app.with_mut([](state::AppState& s) { s.me.subtitle = "@other · 9"; });
  page.settle();
  EXPECT_EQ(value_of(page, kHandle), "annie");
  app.click("//button[text()='Save']");
  ASSERT_EQ(saves->size(), 1u);
  EXPECT_EQ((*saves)[0], std::make_pair(std::string("Ann Real"), std::string("annie")));
}

// The own profile as the facade's adapter makes it from a profile read
// from a real API: the hero, "About" and both fields, and what Save does
// with it.
TEST(ProfilePanel, TheOwnProfileOfARealApi) {
  people_test::HermeticHome home;
  quarn_client::road::Client me = quarn_client::road::user("ann", "Ann Example");
  quarn_client::road::start(me, home.root());
  const state::AppState real = quarn_client::road::snapshot(me);
  const std::string about = "@ann \u00B7 " + me.profile_id;
  ASSERT_FALSE(me.profile_id.empty());
  // This device, as the API registered it.
  ASSERT_EQ(real.me.devices.size(), 1u);
  EXPECT_EQ(real.me.devices[0].id, "ann-laptop");
  EXPECT_EQ(real.me.devices[0].label, "Laptop");

  auto saves = std::make_shared<Saves>();
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [saves](int) { return profile(saves); }, real));
  auto& app = page.app();
  EXPECT_EQ(app.text("//h2"), "Ann Example");
  EXPECT_EQ(app.text(kAbout), about);
  EXPECT_NE(page.html().find("\U0001F642"), std::string::npos);
  EXPECT_EQ(value_of(page, kName), "Ann Example");
  EXPECT_EQ(value_of(page, kHandle), "ann");
  app.input(kName, "Ann E.");
  app.input(kHandle, "annie");
  app.click("//button[text()='Save']");
  ASSERT_EQ(saves->size(), 1u);
  EXPECT_EQ((*saves)[0], std::make_pair(std::string("Ann E."), std::string("annie")));
  EXPECT_EQ(app.text(kAbout), about);

  // Without the callback the state takes the save: "@" and the handle, and
  // an empty handle keeps that line.
  Page local(settings_env(std::make_shared<SettingsCtx>(), [](int) { return profile(nullptr); }, real));
  local.app().input(kHandle, "annie");
  local.app().click("//button[text()='Save']");
  EXPECT_EQ(local.app().text(kAbout), "@annie");
  local.app().input(kName, "Ann");
  local.app().input(kHandle, "");
  local.app().click("//button[text()='Save']");
  EXPECT_EQ(local.app().text(kAbout), "@annie");
  EXPECT_EQ(local.app().text("//h2"), "Ann");
  EXPECT_EQ(local.env().app.peek().me.display_name, "Ann");
}

TEST(ProfilePanel, BackLinkLeadsToTheSettingsRoot) {
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [](int) { return profile(nullptr); }, with_me("Ann", "@ann")));
  page.app().click("//header/a[@title='Back']");
  ASSERT_EQ(page.env().went.size(), 1u);
  EXPECT_EQ(page.env().went[0], nav::NavTarget::Settings());
}

TEST(ManageProfilePanel, ShowsErrorAndBusyLabelAndReportsEveryKeystroke) {
  auto calls = std::make_shared<std::vector<std::string>>();
  auto ctx = std::make_shared<SettingsCtx>();
  Page page(settings_env(ctx, [calls](int step) {
    return component(ManageProfilePanel,
                     ManageProfilePanelProps{
                         "", ui_runtime::Callback<void(std::string)>([calls](std::string v) { calls->push_back("n:" + v); }),
                         "", ui_runtime::Callback<void(std::string)>([calls](std::string v) { calls->push_back("h:" + v); }),
                         step == 1, step == 1 ? "<i>taken</i>" : "",
                         MouseHandler([calls](ui_runtime::Event&) { calls->push_back("save"); })});
  }));
  auto& app = page.app();
  EXPECT_TRUE(app.find("//p[contains(@class,'bg-red-500/10')]").empty());
  EXPECT_EQ(app.text("//button"), "Save");
  app.input(kName, "A");
  app.input(kName, "");
  app.input(kHandle, "h");
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(app.text("//p[contains(@class,'bg-red-500/10')]"), "<i>taken</i>");
  EXPECT_TRUE(app.find("//i").empty());
  EXPECT_EQ(app.text("//button"), "Saving\u2026");
  app.click("//button");
  app.click("//button");
  // The owner does not store the values, so the fields stay as given.
  EXPECT_EQ(value_of(page, kName), "");
  EXPECT_EQ(*calls, (std::vector<std::string>{"n:A", "n:", "h:h", "save", "save"}));
}
