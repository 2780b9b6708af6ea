#include <cmath>
#include <limits>

#include "kit.hpp"
#include "parlora_ui/components/icon.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::mouse;
using parlora_ui::test::Page;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;
using Section = data::settings::SettingsSection;

namespace {

state::AppState three_contacts_two_groups() {
  using namespace data::models;
  std::vector<Contact> contacts;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    Contact c;
    c.id = id;
    c.display_name = "Contact " + std::to_string(id);
    contacts.push_back(c);
  }
  std::vector<Chat> chats;
  for (std::uint64_t id = 1; id <= 3; ++id) chats.push_back(Chat{id, DirectChat{id}, {}, 0, 0, 0});
  chats.push_back(Chat{10, GroupChat{"Hikers", "🥾", {1, 2}}, {}, 0, 0, 0});
  chats.push_back(Chat{11, GroupChat{"Family", "🏠", {2, 3}}, {}, 0, 0, 0});
  state::AppState s = state::AppState::make(std::move(contacts), std::move(chats), {}, Me{});
  s.ensure_local_ai_chat();
  return s;
}

Element shell(NavTarget active, bool show_detail) {
  return component(AppShell, AppShellProps{active, std::nullopt,
                                           component(ListSplit, ListSplitProps{h("ul").child(text("list")),
                                                                               h("section").child(text("detail")),
                                                                               show_detail}),
                                           std::nullopt});
}

}  // namespace

TEST(NavTargets, SectionsAndDetails) {
  struct Case {
    NavTarget a;
    NavTarget b;
    bool contains;
  };
  const Case cases[] = {
      {NavTarget::Chats(), NavTarget::ChatFiles(3), true},
      {NavTarget::Chats(), NavTarget::ActiveCall(1, "voice"), false},
      {NavTarget::Chat(3), NavTarget::Chat(4), false},
      {NavTarget::Chat(3), NavTarget::Chats(), false},
      {NavTarget::Chat(3), NavTarget::Chat(3), true},
      {NavTarget::Drive(), NavTarget::DriveDetail(), true},
      {NavTarget::DriveDetail(), NavTarget::Drive(), false},
      {NavTarget::Settings(), NavTarget::SettingsPage(Section::Tor), true},
      {NavTarget::SettingsPage(Section::Tor), NavTarget::SettingsPage(Section::Tor), true},
      {NavTarget::SettingsPage(Section::Tor), NavTarget::SettingsPage(Section::Me), false},
      {NavTarget::LocalAi(), NavTarget::LocalAi(), true},
      {NavTarget::LocalAi(), NavTarget::Chats(), false},
      {NavTarget::ActiveCall(1, "voice"), NavTarget::ActiveCall(1, "video"), false},
      {NavTarget::Contacts(), NavTarget::ContactFiles(2), true},
      {NavTarget::Calls(), NavTarget::Call(9), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.contains(c.b), c.contains) << static_cast<int>(c.a.kind());
  const NavTarget details[] = {NavTarget::Chat(1), NavTarget::ChatFiles(1), NavTarget::DriveDetail(),
                               NavTarget::Contact(1), NavTarget::ContactFiles(1), NavTarget::Call(1),
                               NavTarget::SettingsPage(Section::Me)};
  for (const NavTarget& t : details) EXPECT_TRUE(t.is_detail()) << static_cast<int>(t.kind());
  const NavTarget roots[] = {NavTarget::Chats(), NavTarget::LocalAi(), NavTarget::Drive(), NavTarget::Contacts(),
                             NavTarget::Calls(), NavTarget::Settings(), NavTarget::ActiveCall(1, "video")};
  for (const NavTarget& t : roots) EXPECT_FALSE(t.is_detail()) << static_cast<int>(t.kind());
}

TEST(AppShell, RailLinksNavigateOnAPlainLeftClickOnly) {
  Page page(env_with([](int) { return shell(NavTarget::Chats(), false); }, three_contacts_two_groups()));
  page.html();
  const std::string drive = "//nav[1]/a[@title='Drive']";
  EXPECT_EQ(page.app().dom().attribute(page.app().find_one(drive), "href"), test::href_of(NavTarget::Drive()));
  ui_runtime::MouseData ctrl = mouse();
  ctrl.modifiers.ctrl = true;
  EXPECT_FALSE(page.app().dispatch(drive, "click", ctrl));
  EXPECT_FALSE(page.app().dispatch(drive, "click", mouse(0, 0, 0, 1)));  // middle button
  EXPECT_TRUE(page.env().went.empty());
  EXPECT_TRUE(page.app().dispatch(drive, "click", mouse()));
  ASSERT_EQ(page.env().went.size(), 1u);
  EXPECT_EQ(page.env().went[0], NavTarget::Drive());
  // The active section is marked in the rail and the tabs are there.
  EXPECT_EQ(page.app().find("//nav").size(), 2u);
  const auto chats = page.app().dom().attribute(page.app().find_one("//nav[1]/a[@title='Chats']"), "class");
  EXPECT_TRUE(chats->ends_with("!rounded-xl !bg-white/20 !text-white"));
  const auto contacts = page.app().dom().attribute(page.app().find_one("//nav[1]/a[@title='Contacts']"), "class");
  EXPECT_TRUE(contacts->ends_with("hover:text-white "));
}

TEST(AppShell, DetailTargetsDropTheTabsAndTheirSpace) {
  Page chat(env_with([](int) { return shell(NavTarget::Chat(2), true); }, three_contacts_two_groups()));
  chat.html();
  EXPECT_EQ(chat.app().find("//nav").size(), 1u);
  EXPECT_EQ(chat.app().dom().attribute(chat.app().find_one("//div/main"), "class"), "flex min-h-0 flex-1 flex-col");
  for (NavTarget t : {NavTarget::Chats(), NavTarget::Calls(), NavTarget::LocalAi(), NavTarget::ActiveCall(1, "voice")}) {
    Page root(env_with([t](int) { return shell(t, false); }));
    root.html();
    EXPECT_EQ(root.app().find("//nav").size(), 2u);
    EXPECT_EQ(root.app().dom().attribute(root.app().find_one("//div/main"), "class"),
              "flex min-h-0 flex-1 flex-col pb-[calc(3.5rem+env(safe-area-inset-bottom))] md:pb-0");
  }
  Page calls(env_with([](int) { return shell(NavTarget::Calls(), false); }));
  EXPECT_EQ(calls.html().find("!bg-white/20"), std::string::npos);  // no entry is active
  Page settings(env_with([](int) { return shell(NavTarget::SettingsPage(Section::Tor), true); }));
  settings.html();
  EXPECT_EQ(settings.app().find("//nav").size(), 1u);
  EXPECT_TRUE(settings.app().dom().attribute(settings.app().find_one("//nav/a[@title='Settings']"), "class")
                  ->ends_with("!text-white"));
}

// The rail's foot says where the user's saves stand; a failure is named in
// its title, and nothing shows while there is nothing to say.
TEST(AppShell, TheRailShowsWhetherSavesReachTheRemote) {
  using parlora_ui::explorer::SyncState;
  struct Case {
    std::optional<SyncState> sync;
    const char* state;
  } cases[] = {{std::nullopt, nullptr},
               {SyncState::idle(), nullptr},
               {SyncState::synced("with your remote"), "synced"},
               {SyncState::syncing(), "sending"},
               {SyncState::error("Not sent to your remote"), "failed"}};
  for (const Case& c : cases) {
    Page page(env_with([c](int) {
      return component(AppShell, AppShellProps{NavTarget::Drive(), std::nullopt, h("p").child(text("x")), c.sync});
    }));
    page.html();
    const auto found = page.app().find("//nav[1]//*[@data-sync-state]");
    if (c.state == nullptr) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.state;
    EXPECT_EQ(page.app().dom().attribute(found[0], "data-sync-state"), c.state);
    EXPECT_EQ(page.app().dom().attribute(found[0], "title"), c.sync->label());
  }
}

TEST(ListSplit, DraggingTheHandleStoresTheWidth) {
  Page page(env_with(
      [](int step) {
        if (step == 1) return component(NotFound, NotFoundProps{"gone"});
        return shell(NavTarget::Chat(1), true);
      },
      three_contacts_two_groups()));
  page.html();
  auto& app = page.app();
  const std::string handle = "//div[@role='separator']";
  EXPECT_TRUE(app.dispatch(handle, "mousedown", mouse(500, 10, 1)));
  EXPECT_EQ(app.find(handle + "/div").size(), 1u);  // the layer over the window
  app.dispatch(handle + "/div", "mousemove", mouse(700, 10, 1));
  EXPECT_EQ(page.env().app.peek().list_width, 560);
  EXPECT_EQ(app.dom().attribute(app.find_one("//div[contains(@class,'list-split-pane')]"), "style"),
            "--list-pane-width: 560px");
  app.dispatch(handle + "/div", "mouseup", mouse(700, 10, 0));
  EXPECT_TRUE(app.find(handle + "/div").empty());
  page.html();

  // A later split starts at the stored width.
  page.env().step.set(1);
  page.settle();
  EXPECT_TRUE(app.find(handle).empty());
  page.env().step.set(2);
  page.settle();
  EXPECT_EQ(app.dom().attribute(app.find_one("//div[contains(@class,'list-split-pane')]"), "style"),
            "--list-pane-width: 560px");

  // A stored width out of range starts clamped and is written back.
  state::AppState narrow = three_contacts_two_groups();
  narrow.list_width = 100;
  Page clamped(env_with([](int) { return shell(NavTarget::Chat(1), true); }, narrow));
  EXPECT_EQ(clamped.app().dom().attribute(clamped.app().find_one("//div[contains(@class,'list-split-pane')]"), "style"),
            "--list-pane-width: 260px");
  EXPECT_EQ(clamped.env().app.peek().list_width, 260);

  // Without a detail: the list alone, no handle, the width still carried.
  Page list_only(env_with([](int) { return shell(NavTarget::Chats(), false); }));
  list_only.html();
  EXPECT_TRUE(list_only.app().find(handle).empty());
  EXPECT_TRUE(list_only.app().find("//section").empty());
  EXPECT_EQ(list_only.app().dom().attribute(list_only.app().find_one("//div/main/div/div"), "class"),
            "flex h-full w-full min-w-0");
}

TEST(PanelResizeHandle, SizesFollowThePointerWithinTheBounds) {
  struct Case {
    double to;
    bool reverse;
    std::int32_t min, max;
    std::int32_t size;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {700, false, 260, 560, 560}, {100, false, 260, 560, 260}, {510.5, false, 260, 560, 391},
      {700, true, 260, 560, 260},  {100, true, 260, 560, 560},  {510.5, true, 260, 560, 370},
      {509.5, false, 260, 560, 390},  // halves away from zero: 389.5 -> 390
      {nan, false, -10, 10, 0},       // not a number gives 0
      {inf, false, 0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
      {-inf, false, std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::min()},
      {700, false, 600, 300, 600},    // bounds the wrong way round: the minimum
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resize_value(380, 500, c.to, c.reverse, c.min, c.max), c.size) << c.to << " " << c.reverse;
  }
}

TEST(PanelResizeHandle, HorizontalFollowsYAndAReleasedButtonEndsTheDrag) {
  struct Holder {
    ui_runtime::Signal<std::int32_t> size;
  };
  auto holder = std::make_shared<Holder>();
  Page page(env_with([holder](int) {
    holder->size = ui_runtime::use_signal(std::int32_t{100});
    return component(PanelResizeHandle, PanelResizeHandleProps{holder->size, 0, 1000, true, false});
  }));
  auto& app = page.app();
  const std::string bar = "//div[@role='separator']";
  EXPECT_EQ(app.dom().attribute(app.find_one(bar), "aria-orientation"), "horizontal");
  EXPECT_EQ(app.dom().attribute(app.find_one(bar), "style"), "cursor: row-resize; touch-action: none; user-select: none;");
  app.dispatch(bar, "mousedown", mouse(10, 50, 1));
  app.dispatch(bar + "/div", "mousemove", mouse(400, 80, 1));
  EXPECT_EQ(holder->size.peek(), 130);
  // Leaving the window with the button held keeps the drag.
  app.dispatch(bar + "/div", "mouseleave", mouse(400, 80, 1));
  ASSERT_EQ(app.find(bar + "/div").size(), 1u);
  // A move without a button ends it and changes nothing.
  app.dispatch(bar + "/div", "mousemove", mouse(400, 300, 0));
  EXPECT_EQ(holder->size.peek(), 130);
  EXPECT_TRUE(app.find(bar + "/div").empty());
  page.html();
}

TEST(NotFound, ShowsThePathAsText) {
  Page page(env_with([](int) { return component(NotFound, NotFoundProps{"<b>x</b>/\"y\"&"}); }));
  const std::string html = page.html();
  EXPECT_TRUE(page.app().find("//b").empty());
  EXPECT_EQ(page.app().text("//p"), "No page matches \"/<b>x</b>/\"y\"&\".");
  Page empty_path(env_with([](int) { return component(NotFound, NotFoundProps{""}); }));
  EXPECT_EQ(empty_path.app().text("//p"), "No page matches \"/\".");
  EXPECT_TRUE(empty_path.app().dispatch("//a", "click", mouse()));
  EXPECT_EQ(empty_path.env().went.at(0), NavTarget::Chats());
}

TEST(PatternBackground, BothLayersAlwaysThere) {
  Page page(env_with([](int) {
    return component(PatternBackground, PatternBackgroundProps{"", h("p").child(text("content")), PatternStyle::Random});
  }));
  const std::string html = page.html();
  auto& app = page.app();
  EXPECT_EQ(app.dom().attribute(app.find_one("/uiroot/div"), "class"), "relative");
  EXPECT_EQ(app.find("/uiroot/div/div[contains(@class,'opacity-5')]").size(), 2u);
  EXPECT_EQ(app.dom().attribute(app.find_one("/uiroot/div/div[2]"), "style"),
            "background-image: url(/assets/backgrounds/dark-random.png); background-size: 200px 200px;");
  EXPECT_EQ(app.text("/uiroot/div/p"), "content");
}

TEST(Shell, AnIncrementalRenderEqualsAFreshOne) {
  test::expect_incremental_equals_fresh(
      [](int step) { return step == 0 ? shell(NavTarget::Chats(), false) : shell(NavTarget::Chat(3), true); },
      three_contacts_two_groups());
  test::expect_incremental_equals_fresh([](int step) {
    return component(Navbar, NavbarProps{step == 0 ? NavTarget::Settings() : NavTarget::Contacts(),
                                         step == 0 ? std::nullopt : std::optional<Asset>(LIGHT_LEAVES), std::nullopt});
  });
}
