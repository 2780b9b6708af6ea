#include "kit.hpp"
#include "parlora_ui/components/overlays.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::mouse;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

struct Counts {
  int closed = 0;
  int ran = 0;
  std::vector<std::size_t> actions;
};

// A dialog or slide-over whose owner keeps it open, with a button in its
// body and one in its footer.
template <typename Props, typename Fn>
Element owned(Fn fn, std::shared_ptr<Counts> counts, bool open, bool with_footer) {
  Props p;
  p.title = "A title that is long enough to need its ellipsis in a narrow panel";
  p.open = open;
  p.on_close = MouseHandler([counts](ui_runtime::Event&) { ++counts->closed; });
  p.children = h("div").child(h("button").attr("id", "inside").child(text("inside")));
  if (with_footer) p.footer = h("button").attr("id", "footer").child(text("OK"));
  return component(fn, std::move(p));
}

}  // namespace

TEST(OverlayDialog, ClosesOnTheBackdropAndTheCloseButtonOnly) {
  auto counts = std::make_shared<Counts>();
  Page page(env_with([counts](int step) {
    return owned<OverlayDialogProps>(OverlayDialog, counts, step == 0, true);
  }));
  auto& app = page.app();
  page.html();
  app.click("//*[@id='inside']");
  app.click("//*[@id='footer']");
  app.click("//h2");
  EXPECT_EQ(counts->closed, 0);
  app.click("//button[@title='Close']");
  EXPECT_EQ(counts->closed, 1);
  app.click("/uiroot/div");            // the dim area
  app.click("/uiroot/div/div");        // the wrapper's padding
  EXPECT_EQ(counts->closed, 3);
  EXPECT_EQ(app.find("//footer").size(), 1u);
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(page.html(), "<!--placeholder-->");
}

TEST(SlideOver, SwallowsEventsInsideAndClosesOutside) {
  auto counts = std::make_shared<Counts>();
  Page page(env_with([counts](int) { return owned<SlideOverProps>(SlideOver, counts, true, false); }));
  auto& app = page.app();
  page.html();
  app.click("//*[@id='inside']");
  app.dispatch("//aside", "wheel", ui_runtime::WheelData{});
  app.dispatch("//aside", "pointerdown", ui_runtime::PointerData{});
  EXPECT_EQ(counts->closed, 0);
  app.click("//aside//button[@title='Close']");
  EXPECT_EQ(counts->closed, 1);
  app.click("//button[@aria-label='Close inspector']");
  EXPECT_EQ(counts->closed, 2);
  EXPECT_TRUE(app.find("//footer").empty());
  EXPECT_EQ(app.dom().attribute(app.find_one("//aside/div"), "style"), "touch-action: pan-y; overscroll-behavior: contain;");
}

TEST(HeaderMenu, EntriesRunOnceAndClose) {
  auto counts = std::make_shared<Counts>();
  Page page(env_with([counts](int) {
    Element entries = ui_runtime::fragment({
        component(HeaderMenuItem, HeaderMenuItemProps{"Run", IconKind::Add, false,
                                                      Callback<void()>([counts] { ++counts->ran; })}),
        component(HeaderMenuDivider, HeaderMenuDividerProps{}),
        component(HeaderMenuItem, HeaderMenuItemProps{"Off", std::nullopt, true,
                                                      Callback<void()>([counts] { counts->ran += 100; })}),
    });
    return h("div")
        .attr("id", "outer")
        .on("click", [counts](ui_runtime::Event&) { counts->closed += 1000; })
        .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, entries}));
  }));
  auto& app = page.app();
  const std::string trigger = "//button[@title='Menu']";
  const std::string dropdown = "//div[contains(@class,'min-w-[12rem]')]";
  EXPECT_TRUE(app.find(dropdown).empty());
  app.click(trigger);
  ASSERT_EQ(app.find(dropdown).size(), 1u);
  page.html();
  app.click(trigger);
  EXPECT_TRUE(app.find(dropdown).empty());

  app.click(trigger);
  app.click(dropdown + "/button[2]");  // the disabled entry
  EXPECT_EQ(counts->ran, 0);
  app.click(dropdown + "/div");  // the divider
  ASSERT_EQ(app.find(dropdown).size(), 1u);
  EXPECT_EQ(app.text(dropdown + "/button[2]"), "Off");  // no icon: the label first
  app.click(dropdown + "/button[1]");
  EXPECT_EQ(counts->ran, 1);
  EXPECT_TRUE(app.find(dropdown).empty());

  app.click(trigger);
  app.click("//div[@class='fixed inset-0 z-20']");  // outside the dropdown
  EXPECT_TRUE(app.find(dropdown).empty());
  // Clicks inside the dropdown never reached the outer element; the
  // trigger and the layer are not inside the dropdown and do bubble.
  EXPECT_EQ(counts->closed % 1000, 0);

  Page bare(env_with([](int) { return component(HeaderMenu, HeaderMenuProps{std::nullopt, std::nullopt}); }));
  EXPECT_EQ(bare.html(), "<!--placeholder-->");
}

TEST(SpeedDialFab, ActionsReportTheirIndexAfterFolding) {
  auto counts = std::make_shared<Counts>();
  struct Seen {
    bool open_when_called = true;
  };
  auto seen = std::make_shared<Seen>();
  Page page(env_with([counts, seen](int step) {
    SpeedDialFabProps p;
    p.actions = {{"New chat", IconKind::Chat}, {"New group", IconKind::Group}, {"Add contact", IconKind::PersonAdd}};
    if (step == 0) {
      p.on_action = Callback<void(std::size_t)>([counts](std::size_t i) { counts->actions.push_back(i); });
    }
    return component(SpeedDialFab, std::move(p));
  }));
  auto& app = page.app();
  const std::string fab = "//button[@title='New chat']";
  EXPECT_EQ(app.dom().attribute(app.find_one(fab), "aria-expanded"), "false");
  app.click(fab);
  EXPECT_EQ(app.dom().attribute(app.find_one(fab), "aria-expanded"), "true");
  EXPECT_TRUE(app.dom().attribute(app.find_one(fab), "class")->ends_with(" rotate-45"));
  page.html();
  app.click("//div[contains(@class,'bottom-16')]/button[3]");
  EXPECT_EQ(counts->actions, (std::vector<std::size_t>{2}));
  EXPECT_TRUE(app.find("//div[contains(@class,'bottom-16')]").empty());
  app.click(fab);
  app.click("//div[contains(@class,'bottom-16')]/button[1]");
  EXPECT_EQ(counts->actions, (std::vector<std::size_t>{2, 0}));
  app.click(fab);
  app.click("//div[@class='fixed inset-0 z-40']");
  EXPECT_TRUE(app.find("//div[contains(@class,'bottom-16')]").empty());
  EXPECT_EQ(counts->actions.size(), 2u);
  // Without a handler an action only folds the column.
  page.env().step.set(1);
  page.settle();
  app.click(fab);
  app.click("//div[contains(@class,'bottom-16')]/button[2]");
  EXPECT_TRUE(app.find("//div[contains(@class,'bottom-16')]").empty());
  EXPECT_EQ(counts->actions.size(), 2u);
}

TEST(Overlays, AnIncrementalRenderEqualsAFreshOne) {
  auto counts = std::make_shared<Counts>();
  test::expect_incremental_equals_fresh(
      [counts](int step) { return owned<OverlayDialogProps>(OverlayDialog, counts, true, step == 1); });
  test::expect_incremental_equals_fresh(
      [counts](int step) { return owned<SlideOverProps>(SlideOver, counts, step == 1, true); });
}
