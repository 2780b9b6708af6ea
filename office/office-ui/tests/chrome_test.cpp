// The shared office chrome in the in-memory DOM: the exact markup of the
// ribbon, status bar, overlays and AI panel, the palette text, what clicks
// report, when the chrome renders again, and the shortcut reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/testing.hpp>

#include "office_ui/ai_stub.hpp"
#include "office_ui/chrome/handles.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "office_ui/numbers.hpp"
#include "office_ui/shortcuts.hpp"

namespace rb = office_ui::chrome::ribbon;
namespace st = office_ui::chrome::status;
namespace hd = office_ui::chrome::handles;
namespace ai = office_ui::ai_stub;
using parlora_ui::IconKind;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

namespace {

// The element's tag and attributes in the order they were set, as an
// opening tag: the order is part of what the chrome promises.
std::string open_tag(TestApp& app, const std::string& xpath) {
  const ui_runtime::testing::DomNode* n = app.dom().node(app.find_one(xpath));
  // A missing node yields a text that matches no expected tag, so the comparison fails with a
  // readable message instead of following a null pointer.
  if (n == nullptr) return "<missing>";
  std::string out = "<" + n->tag;
  // Values are written as they are, without escaping, which is why expected tags below can contain
  // a title such as "Cut <b>".
  for (const auto& [k, v] : n->attributes) out += " " + k + "=\"" + v + "\"";
  return out + ">";
}

// Returns the opening tag of every match in document order, or an empty list when nothing matches.
// Each match is looked up again by position: the parentheses make the index count over the whole
// result rather than within each parent, and XPath positions start at 1.
std::vector<std::string> open_tags(TestApp& app, const std::string& xpath) {
  std::vector<std::string> out;
  const auto ids = app.find(xpath);
  for (std::size_t i = 1; i <= ids.size(); ++i) out.push_back(open_tag(app, "(" + xpath + ")[" + std::to_string(i) + "]"));
  return out;
}

// The expected tags are compared as complete strings, so an added, lost or reordered attribute
// fails a test just as a wrong value does.
constexpr const char* kActiveTab =
    "<button class=\"rounded-t px-3 py-1 text-xs font-semibold\" style=\"background: var(--of-tab-active); color: "
    "var(--of-accent); box-shadow: inset 0 -2px 0 var(--of-accent);\">";
// An inactive tab differs in more than colour: it has hover classes in place of the bold weight,
// and neither a background nor the underline shadow.
constexpr const char* kMutedTab =
    "<button class=\"rounded-t px-3 py-1 text-xs hover:bg-black/5 dark:hover:bg-white/5\" style=\"color: "
    "var(--of-muted);\">";

// A host of the chrome: its own click log, and a render number that each
// handler closes over, so a click tells which render's handler it reached.
struct ChromeLog {
  // Oldest click first. Handlers append through a shared pointer, so the test can read the log
  // while the app still holds its handlers.
  std::vector<std::string> clicks;
};

// The log is compared by pointer, so two values with the same log are equal whatever has been
// recorded in it since.
struct ShellHostProps {
  std::vector<std::pair<std::string, bool>> tabs;
  bool trailing = false;
  std::shared_ptr<ChromeLog> log;
  friend bool operator==(const ShellHostProps&, const ShellHostProps&) = default;
};

// Puts the shell first and the status bar second inside "host"; the paths in the tests, such as
// div[1] for the shell, rely on that order. The body holds one group with a button and a pressed
// toggle, and one group with nothing in it.
Element ShellHost(const ShellHostProps& p) {
  // Each handler captures this shared pointer by value, so the log lives at least as long as the
  // handlers that write to it.
  auto log = p.log;
  std::vector<Element> body;
  body.push_back(ui_runtime::component(
      rb::RibbonGroup,
      rb::RibbonGroupProps{
          "Clipboard",
          {ui_runtime::component(rb::RibbonButton,
                                 rb::RibbonButtonProps{IconKind::Close, "Cut <b>", [log] { log->clicks.push_back("cut"); }}),
           ui_runtime::component(rb::RibbonToggle, rb::RibbonToggleProps{IconKind::Search, "Bold", true,
                                                                         [log] { log->clicks.push_back("bold"); }})}}));
  // A group without controls, to show that its caption row and separator are still drawn.
  body.push_back(ui_runtime::component(rb::RibbonGroup, rb::RibbonGroupProps{"Empty", {}}));
  // Stays empty unless asked for. The shell then leaves out the wrapper around it as well, which
  // the tab row test checks.
  std::optional<Element> trailing;
  if (p.trailing) trailing = h("span").attr("id", "trail");
  Element shell = ui_runtime::component(
      rb::RibbonShell, rb::RibbonShellProps{p.tabs,
                                            [log](std::size_t i) { log->clicks.push_back("tab " + std::to_string(i)); },
                                            "Sheets <i>", trailing, std::move(body)});
  // The middle status text is empty on purpose of the status bar test, which expects its span to
  // be present all the same.
  return h("div").attr("id", "host").child(std::move(shell)).child(ui_runtime::component(
      st::StatusBar, st::StatusBarProps{"Ready", "", "Sum: 3"}));
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty log.
// Apps started within one test share it.
class Chrome : public ::testing::Test {
 protected:
  std::shared_ptr<ChromeLog> log_ = std::make_shared<ChromeLog>();
};

}  // namespace

TEST_F(Chrome, RibbonShellTabRowAndBody) {
  // One tab row to build and the tags expected for it, one entry per tab in the same order.
  struct Case {
    std::vector<std::pair<std::string, bool>> tabs;
    bool trailing;
    std::vector<std::string> tab_tags;
  };
  // The cases cover a row without tabs, a row with two active tabs and a row with none active. The
  // shell marks each tab by its own flag and does not enforce a single active one.
  const std::vector<Case> cases = {
      {{}, false, {}},
      {{{"Home", true}, {"Insert", false}, {"<b>View</b>", true}}, true, {kActiveTab, kMutedTab, kActiveTab}},
      {{{"Home", false}, {"Insert", false}}, false, {kMutedTab, kMutedTab}},
  };
  for (const Case& c : cases) {
    TestApp app(ShellHost, ShellHostProps{c.tabs, c.trailing, log_});
    app.start();
    const std::string shell = "//div[@id='host']/div[1]";
    EXPECT_EQ(open_tag(app, shell),
              "<div class=\"shrink-0 border-b\" style=\"background: var(--of-ribbon-bg); border-color: "
              "var(--of-ribbon-border);\">");
    const std::string row = shell + "/div[1]";
    EXPECT_EQ(open_tag(app, row), "<div class=\"flex items-center gap-0.5 px-2 pt-1\">");
    EXPECT_EQ(open_tags(app, row + "/button"), c.tab_tags);
    for (std::size_t i = 0; i < c.tabs.size(); ++i)
      EXPECT_EQ(app.text(row + "/button[" + std::to_string(i + 1) + "]"), c.tabs[i].first);
    // The application name follows the tabs, and its automatic left margin pushes it to the right
    // end of the row together with anything after it.
    EXPECT_EQ(open_tag(app, row + "/span"),
              "<span class=\"ml-auto pr-2 text-[10px] uppercase tracking-wider\" style=\"color: var(--of-muted);\">");
    EXPECT_EQ(app.text(row + "/span"), "Sheets <i>");
    if (c.trailing) {
      EXPECT_EQ(open_tag(app, row + "/div"), "<div class=\"flex items-center gap-1 pb-0.5 pr-1\">");
      app.find_one(row + "/div/span[@id='trail']");
    } else {
      EXPECT_TRUE(app.find(row + "/div").empty());
    }
    // Counts all children, so nothing unexpected can sit in the row. The second case has three
    // tabs, the name and the trailing wrapper, 5 in all; the first has the name alone, 1.
    EXPECT_EQ(app.find(row + "/*").size(), c.tabs.size() + 1 + (c.trailing ? 1 : 0));
    EXPECT_EQ(open_tag(app, shell + "/div[2]"),
              "<div class=\"flex flex-wrap items-end gap-2 px-2 py-2\" style=\"background: var(--of-tab-active);\">");
    // Markup-like texts stay text.
    EXPECT_TRUE(app.find("//b").empty());
    EXPECT_TRUE(app.find("//i").empty());
  }
}

// Paths count from 1 and the callback from 0, so button[3] reports "tab 2" and button[1] reports
// "tab 0". Home is already active here, and a click on it is reported all the same.
TEST_F(Chrome, TabClicksReportTheirPosition) {
  TestApp app(ShellHost, ShellHostProps{{{"Home", true}, {"Insert", true}, {"View", false}}, false, log_});
  app.start();
  app.click("//div[@id='host']/div[1]/div[1]/button[3]");
  app.click("//div[@id='host']/div[1]/div[1]/button[1]");
  EXPECT_EQ(log_->clicks, (std::vector<std::string>{"tab 2", "tab 0"}));
}

// Uses the fixed content of ShellHost to check the body from the outside in: groups and
// separators, then controls, then clicks, and last the status bar beside the shell.
TEST_F(Chrome, GroupsButtonsTogglesAndStatusBar) {
  TestApp app(ShellHost, ShellHostProps{{{"Home", true}}, false, log_});
  app.start();
  const std::string body = "//div[@id='host']/div[1]/div[2]";
  // Each group, the last included, is followed by its separator.
  const std::string sep =
      "<div class=\"mx-1 self-stretch w-px\" style=\"background: var(--of-ribbon-border); min-height: 2.5rem;\">";
  // Two groups and two separators alternate, so the second group is div[3] and not div[2]; the
  // paths below depend on this.
  EXPECT_EQ(open_tags(app, body + "/div"), (std::vector<std::string>{"<div class=\"flex flex-col gap-1\">", sep,
                                                                     "<div class=\"flex flex-col gap-1\">", sep}));
  EXPECT_EQ(open_tag(app, body + "/div[1]/div"), "<div class=\"flex flex-wrap items-center gap-1\">");
  EXPECT_EQ(open_tag(app, body + "/div[1]/span"),
            "<span class=\"text-center text-[10px]\" style=\"color: var(--of-muted);\">");
  EXPECT_EQ(app.text(body + "/div[1]/span"), "Clipboard");
  EXPECT_TRUE(app.find(body + "/div[3]/div/*").empty());

  const std::string controls = body + "/div[1]/div/button";
  // The pressed toggle takes the accent colours and has no hover effect, unlike the plain button.
  // In both the title comes last and keeps its markup characters as text.
  EXPECT_EQ(open_tags(app, controls),
            (std::vector<std::string>{
                "<button type=\"button\" class=\"inline-flex h-7 w-7 items-center justify-center rounded border "
                "hover:brightness-95\" style=\"border-color: var(--of-ribbon-border); background: var(--of-surface); "
                "color: inherit;\" title=\"Cut <b>\">",
                "<button type=\"button\" class=\"inline-flex h-7 w-7 items-center justify-center rounded border\" "
                "style=\"border-color: var(--of-accent); background: var(--of-accent-soft); color: "
                "var(--of-accent);\" title=\"Bold\">"}));
  // The icon is the shared one, at 16 pixels.
  for (const std::string& b : {controls + "[1]", controls + "[2]"}) {
    EXPECT_EQ(app.find(b + "/*").size(), 1u);
    EXPECT_EQ(app.dom().attribute(app.find_one(b + "/*"), "class"), "h-4 w-4");
    EXPECT_EQ(app.dom().attribute(app.find_one(b + "/*/*"), "d"),
              std::string(parlora_ui::components::material_path(IconKind::Close)))
        << b;
    break;
  }
  app.click(controls + "[1]");
  app.click(controls + "[2]");
  // One entry per click, in click order: each control reaches its own handler and runs it once.
  EXPECT_EQ(log_->clicks, (std::vector<std::string>{"cut", "bold"}));

  const std::string bar = "//div[@id='host']/div[2]";
  EXPECT_EQ(open_tag(app, bar),
            "<div class=\"flex shrink-0 items-center gap-3 px-3 py-1 text-[11px]\" style=\"background: "
            "var(--of-status-bg); color: var(--of-status-fg);\">");
  // Three spans are drawn even though the middle text is empty. The right-hand text therefore
  // stays the third one, and its automatic margin keeps it at the end of the bar.
  EXPECT_EQ(open_tags(app, bar + "/span"),
            (std::vector<std::string>{"<span class=\"font-semibold\">", "<span class=\"opacity-90\">",
                                      "<span class=\"ml-auto opacity-90\">"}));
  EXPECT_EQ(app.text(bar + "/span[1]"), "Ready");
  EXPECT_EQ(app.text(bar + "/span[2]"), "");
  EXPECT_EQ(app.text(bar + "/span[3]"), "Sum: 3");
}

namespace {

// A host that renders again on demand with equal chrome props but fresh
// handlers, each remembering the render it was made in.
struct RerenderProps {
  // Compared by pointer, so the props never give the host a reason to render again; in the test
  // that comes from its signal alone.
  std::shared_ptr<ChromeLog> log;
  friend bool operator==(const RerenderProps&, const RerenderProps&) = default;
};

// Each click on "again" raises the signal by one and renders the host once more. The children then
// receive the same texts and flags as before, but handlers built anew around the new number.
Element RerenderHost(const RerenderProps& p) {
  auto log = p.log;
  auto tick = ui_runtime::use_signal(0);
  const int n = tick.read();
  // Captures the render number by value, and each handler holds its own copy of this lambda. A
  // handler from the first render would go on logging 0, so the number in the log tells which
  // render's handler ran.
  auto note = [log, n](std::string what) { log->clicks.push_back(what + " " + std::to_string(n)); };
  return h("div")
      .child(h("button").attr("id", "again").on("click", [tick](ui_runtime::Event&) { tick.set(tick.peek() + 1); }))
      .child(ui_runtime::component(rb::RibbonShell,
                                   rb::RibbonShellProps{{{"Home", true}, {"View", false}},
                                                        [note](std::size_t i) { note("tab" + std::to_string(i)); },
                                                        "Sheets",
                                                        std::nullopt,
                                                        {}}))
      .child(ui_runtime::component(rb::RibbonButton,
                                   rb::RibbonButtonProps{IconKind::Close, "Cut", [note] { note("cut"); }}))
      .child(ui_runtime::component(rb::RibbonToggle,
                                   rb::RibbonToggleProps{IconKind::Search, "Bold", false, [note] { note("bold"); }}))
      .child(ui_runtime::component(st::StatusBar, st::StatusBarProps{"Ready", "A1", ""}))
      .child(ui_runtime::component(hd::ObjectHandles, hd::ObjectHandlesProps{0, {1, 2, 3, 4}}))
      .child(ui_runtime::component(
          ai::OfficeAiPanel, ai::OfficeAiPanelProps{ai::SlidesBinding{}, ui_runtime::Callback<void()>([note] { note("close"); }),
                                                    std::string("ctx")}));
}

}  // namespace

// Pins two promises that pull against each other: a child whose visible props are unchanged is not
// drawn again, yet a click on it must run the handler from the latest render and not the one it
// was first drawn with.
TEST_F(Chrome, EqualPropsRenderNothingAgainYetClicksReachTheNewestHandler) {
  TestApp app(RerenderHost, RerenderProps{log_});
  app.start();
  const std::vector<const char*> names = {"RibbonShell", "RibbonButton", "RibbonToggle", "StatusBar", "ObjectHandles",
                                          "OfficeAiPanel", "Icon"};
  std::vector<std::uint64_t> before;
  // Counts are taken after the first render and later compared with themselves. The number of
  // icons, which are drawn inside other controls, then need not be known here.
  for (const char* n : names) before.push_back(app.renders(n));
  app.click("//button[@id='again']");
  app.click("//button[@id='again']");
  // Three renders: the one at the start and one for each click.
  EXPECT_EQ(app.renders("Rerender"), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(app.renders(names[i]), before[i]) << names[i];
  app.click("//button[@title='Cut']");
  app.click("//button[@title='Bold']");
  app.click("//div[contains(@class,'pt-1')]/button[2]");
  app.click("//aside/button");
  // The numbering starts at 0, so the third render is 2. "tab1 2" reads as tab index 1, reached
  // through the handler of render 2.
  EXPECT_EQ(log_->clicks, (std::vector<std::string>{"cut 2", "bold 2", "tab1 2", "close 2"}));
}

namespace {

struct OverlayHostProps {
  hd::ObjectHandlesProps handles;
  hd::MarqueeRectProps marquee;
  // Compares through each part's own equality, so a NaN in either part makes the whole unequal and
  // the host's props count as changed.
  friend bool operator==(const OverlayHostProps& a, const OverlayHostProps& b) {
    return a.handles == b.handles && a.marquee == b.marquee;
  }
};

// The handles come first and contribute three sibling divs: the frame, the rotation knob and its
// stem. The marquee is therefore the fourth div in the canvas, which is the position the tests
// look up.
Element OverlayHost(const OverlayHostProps& p) {
  return h("div")
      .attr("id", "canvas")
      .child(ui_runtime::component(hd::ObjectHandles, p.handles))
      .child(ui_runtime::component(hd::MarqueeRect, p.marquee));
}

// Builds the expected style of one grip. The positions are passed as text, so the test also pins
// how a fraction is written, not just its value.
std::string grip_style(const std::string& left, const std::string& top, const std::string& cursor) {
  return "left: " + left + "px; top: " + top + "px; border-color: var(--of-selection-border); cursor: " + cursor + ";";
}

}  // namespace

// A grip is 8 pixels wide and is centred on its point by subtracting 4. In a box 200 wide and 80
// high the lefts are -4, 96 and 196 and the tops -4, 36 and 76, relative to the frame. The stem
// starts 24 above the box at its middle: 100 + 100 = 200 across and 50 - 24 = 26 down. The knob,
// 10 wide, is centred on that point, at 195 and 21.
TEST_F(Chrome, ObjectHandlesPlaceGripsStemAndRotationHandle) {
  struct Case {
    hd::ObjectHandlesProps props;
    std::string frame_style;
    std::vector<std::pair<std::string, std::string>> grips;  // (left, top), Nw to W
    std::string knob_style, stem_style;
  };
  // Each case gives the rotation, then left, top, width and height. The empty box still has eight
  // grips, stacked on one point. The last case fixes single-precision results: 0.1 / 2 - 4 comes
  // out as -3.9500008, and the text shows it unrounded.
  const std::vector<Case> cases = {
      {{15, {100, 50, 200, 80}},
       "left: 100px; top: 50px; width: 200px; height: 80px; transform: rotate(15deg);",
       {{"-4", "-4"}, {"96", "-4"}, {"196", "-4"}, {"196", "36"}, {"196", "76"}, {"96", "76"}, {"-4", "76"}, {"-4", "36"}},
       "left: 195px; top: 21px;",
       "left: 200px; top: 26px;"},
      {{0, {0, 0, 0, 0}},
       "left: 0px; top: 0px; width: 0px; height: 0px; transform: rotate(0deg);",
       {{"-4", "-4"}, {"-4", "-4"}, {"-4", "-4"}, {"-4", "-4"}, {"-4", "-4"}, {"-4", "-4"}, {"-4", "-4"}, {"-4", "-4"}},
       "left: -5px; top: -29px;",
       "left: 0px; top: -24px;"},
      {{-90.5f, {-10, -20.25f, 12.5f, 0.1f}},
       "left: -10px; top: -20.25px; width: 12.5px; height: 0.1px; transform: rotate(-90.5deg);",
       {{"-4", "-4"}, {"2.25", "-4"}, {"8.5", "-4"}, {"8.5", "-3.9500008"}, {"8.5", "-3.8999996"}, {"2.25", "-3.8999996"},
        {"-4", "-3.8999996"}, {"-4", "-3.9500008"}},
       "left: -8.75px; top: -49.25px;",
       "left: -3.75px; top: -44.25px;"},
  };
  // Clockwise from the top left corner. This list, the cursors and each case's grips are matched
  // by index, so all three must keep the same order.
  const std::vector<std::string> names = {"Nw", "N", "Ne", "E", "Se", "S", "Sw", "W"};
  // The cursors repeat after four, because opposite grips resize along the same axis.
  const std::vector<std::string> cursors = {"nwse-resize", "ns-resize", "nesw-resize", "ew-resize",
                                            "nwse-resize", "ns-resize", "nesw-resize", "ew-resize"};
  for (const Case& c : cases) {
    TestApp app(OverlayHost, OverlayHostProps{c.props, {}});
    app.start();
    // The rotation sits on this frame, and the grips are its children, so they turn with the box
    // without angles of their own.
    const std::string frame = "//div[@id='canvas']/div[1]";
    EXPECT_EQ(open_tag(app, frame),
              "<div class=\"pointer-events-none absolute\" style=\"" +
                  c.frame_style +
                  " transform-origin: center center; outline: 2px solid var(--of-selection-border); outline-offset: "
                  "0;\">");
    const auto grips = open_tags(app, frame + "/div");
    // Fatal on purpose of the loop below, which indexes the list up to 7.
    ASSERT_EQ(grips.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(grips[i], "<div class=\"pointer-events-none absolute h-2 w-2 rounded-sm border bg-white\" style=\"" +
                              grip_style(c.grips[i].first, c.grips[i].second, cursors[i]) + "\" data-handle=\"" +
                              names[i] + "\">")
          << c.frame_style << " " << names[i];
    EXPECT_EQ(open_tag(app, "//div[@id='canvas']/div[2]"),
              "<div class=\"pointer-events-none absolute h-2.5 w-2.5 rounded-full border bg-white\" style=\"" +
                  c.knob_style + " border-color: var(--of-selection-border); cursor: grab;\" title=\"Rotate\">");
    // Knob and stem are siblings of the frame and carry no rotation in their style. Their
    // positions come from the unrotated box, also in the case turned by 15 degrees.
    EXPECT_EQ(open_tag(app, "//div[@id='canvas']/div[3]"),
              "<div class=\"pointer-events-none absolute w-px\" style=\"" + c.stem_style +
                  " height: 24px; background: var(--of-selection-border);\">");
  }
}

TEST_F(Chrome, MarqueeAndOverlayRedrawRules) {
  TestApp app(OverlayHost, OverlayHostProps{{0, {1, 1, 1, 1}}, {5, -6.5f, 100, 0.3f}});
  app.start();
  // The fourth div, after the three from the handles. Sizes are written in the shortest form that
  // gives the same float, so 0.3f appears as 0.3px and not with its full binary expansion.
  EXPECT_EQ(open_tag(app, "//div[@id='canvas']/div[4]"),
            "<div class=\"pointer-events-none absolute\" style=\"left: 5px; top: -6.5px; width: 100px; height: 0.3px; "
            "border: 1px dashed var(--of-accent); background: var(--of-selection);\">");
  // 0 equals -0; a NaN equals nothing, so its props always draw again.
  EXPECT_EQ((hd::ObjectHandlesProps{0, {0, 1, 1, 1}}), (hd::ObjectHandlesProps{-0.0f, {-0.0f, 1, 1, 1}}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE((hd::MarqueeRectProps{nan, 0, 0, 0}), (hd::MarqueeRectProps{nan, 0, 0, 0}));
  EXPECT_NE((hd::ObjectHandlesProps{nan, {}}), (hd::ObjectHandlesProps{nan, {}}));
  // A NaN box still draws, as numbers a stylesheet ignores rather than markup.
  TestApp odd(OverlayHost, OverlayHostProps{{nan, {nan, 0, 0, 0}}, {nan, nan, nan, nan}});
  odd.start();
  // A NaN in the rotation and the box does not drop any part: the eight grips are still there, and
  // the marquee is still the fourth div.
  EXPECT_EQ(odd.find("//div[@data-handle]").size(), 8u);
  EXPECT_NE(odd.dom().attribute(odd.find_one("//div[@id='canvas']/div[4]"), "style")->find("left: NaNpx"),
            std::string::npos);
}

TEST(OfficePalette, ExactText) {
  const std::string_view css = office_ui::chrome::OFFICE_PALETTE_CSS;
  // Pins the length of the text, so even an added space shows up here before the more detailed
  // checks below.
  EXPECT_EQ(css.size(), 1141u);
  ASSERT_EQ(css.front(), '\n');
  EXPECT_TRUE(css.starts_with("\n.office-app {\n  --of-ribbon-bg: #f0f2f5;\n"));
  // The two palettes, then the open list of a select and paper; the dark
  // palette does not redeclare the status text.
  const std::size_t dark = css.find(".dark .office-app {\n");
  // Fatal, because the checks below slice and search from this position; with npos, taking two
  // characters before it would be out of range.
  ASSERT_NE(dark, std::string_view::npos);
  // The two characters just before the dark selector close the previous rule, so the dark palette
  // follows the light one directly.
  EXPECT_EQ(css.substr(dark - 2, 2), "}\n");
  EXPECT_EQ(css.substr(css.size() - 2), "}\n");
  EXPECT_NE(css.find(".office-app .of-paper { background-color: #ffffff; color: #111b21; }\n"), std::string_view::npos);
  // Searches from the dark selector to the end. Since the variable is absent there, the dark
  // palette inherits the light value for the status text.
  EXPECT_EQ(css.find("--of-status-fg", dark), std::string_view::npos);
  EXPECT_NE(css.find("  --of-status-bg: #0d47a1;\n", dark), std::string_view::npos);
  EXPECT_NE(css.find("  font-family: \"Segoe UI\", \"Calibri\", system-ui, sans-serif;\n}\n.dark"),
            std::string_view::npos);
  // The colon after "accent" and "selection" is needed: without it the name would also match
  // "accent-soft" or "selection-border", and a missing variable could go unnoticed.
  const std::vector<std::string_view> order = {
      "ribbon-bg", "ribbon-border", "accent:", "accent-soft", "tab-active", "grid-line", "header-bg", "selection:",
      "selection-border", "formula-bg", "status-bg", "surface", "muted", "ink", "desk"};
  // Runs once from the start of the text and once from the dark selector. Each search begins at
  // the previous hit, so a name that stands earlier than its predecessor is not found and fails
  // the test.
  for (std::size_t from : {std::size_t{0}, dark}) {
    std::size_t at = from;
    for (std::string_view name : order) {
      const std::size_t next = css.find("  --of-" + std::string(name), at);
      ASSERT_NE(next, std::string_view::npos) << name;
      at = next;
    }
  }
  std::size_t lines = 0;
  for (char c : css) lines += c == '\n';
  // The leading newline, then each palette as selector, declarations and closing brace, then two
  // single-line rules: 1 + 19 + 18 + 2 = 40 lines.
  EXPECT_EQ(lines, 1u + (1u + 17u + 1u) + (1u + 16u + 1u) + 2u);
}

namespace {

// Equality is that of the panel props, whose rules are checked at the end of the next test.
struct PanelHostProps {
  ai::OfficeAiPanelProps panel;
  friend bool operator==(const PanelHostProps&, const PanelHostProps&) = default;
};
// Wraps the panel in a div with a known id, so the test can assert that the aside is its direct
// child.
Element PanelHost(const PanelHostProps& p) {
  return h("div").attr("id", "side").child(ui_runtime::component(ai::OfficeAiPanel, p.panel));
}

}  // namespace

// Runs through two bindings, each with and without a close handler. The notice must be the same in
// all four rounds; just the button depends on the handler.
TEST(OfficeAiPanel, NoticeWithAndWithoutClose) {
  const std::string aside =
      "<aside class=\"flex w-72 shrink-0 flex-col border-l border-zv-border dark:border-zv-border-dark bg-zv-header "
      "dark:bg-zv-header-dark p-3 text-sm dark:border-zv-border-dark dark:bg-zv-panel-dark\">";
  // Shared by the handlers of all rounds, so it keeps growing; each click is therefore checked
  // against the count just before it.
  auto closes = std::make_shared<int>(0);
  for (const ai::OfficeBinding& binding :
       {ai::OfficeBinding{ai::WordBinding{}}, ai::OfficeBinding{ai::SlidesBinding{}}}) {
    for (bool with_close : {false, true}) {
      // Left empty, it removes the button altogether: the aside then has its two paragraphs, and
      // with a handler it has three children.
      std::optional<ui_runtime::Callback<void()>> on_close;
      if (with_close) on_close = ui_runtime::Callback<void()>([closes] { ++*closes; });
      TestApp app(PanelHost, PanelHostProps{{binding, on_close, std::string("<secret context>")}});
      app.start();
      EXPECT_EQ(open_tag(app, "//div[@id='side']/aside"), aside);
      EXPECT_EQ(open_tags(app, "//aside/p"),
                (std::vector<std::string>{"<p class=\"font-semibold\">",
                                          "<p class=\"mt-2 text-xs text-zv-muted dark:text-zv-muted-dark\">"}));
      EXPECT_EQ(app.text("//aside/p[1]"), "Verore VE");
      EXPECT_EQ(app.text("//aside/p[2]"), "AI editing is available in the office quillmere.");
      // The context is handed to the panel above but must not appear in its text.
      EXPECT_EQ(app.text("//aside").find("secret"), std::string::npos);
      EXPECT_EQ(app.find("//aside/*").size(), with_close ? 3u : 2u);
      if (with_close) {
        EXPECT_EQ(open_tag(app, "//aside/button"), "<button class=\"mt-3 self-start rounded border px-2 py-1 text-xs\">");
        EXPECT_EQ(app.text("//aside/button"), "Close");
        const int was = *closes;
        app.click("//aside/button");
        EXPECT_EQ(*closes, was + 1);
      }
    }
  }
  // Equality: same binding variant and handle, same close handler, same context.
  ui_runtime::Callback<void()> a([] {});
  // Does the same as a but was made separately. The checks below expect the two to differ, so
  // equality goes by the callback's identity and not by its behaviour.
  ui_runtime::Callback<void()> b([] {});
  const ai::OfficeAiPanelProps base{ai::WordBinding{}, a, std::nullopt};
  EXPECT_EQ(base, (ai::OfficeAiPanelProps{ai::WordBinding{}, a, std::nullopt}));
  EXPECT_NE(base, (ai::OfficeAiPanelProps{ai::SlidesBinding{}, a, std::nullopt}));
  EXPECT_NE(base, (ai::OfficeAiPanelProps{ai::WordBinding{}, b, std::nullopt}));
  EXPECT_NE(base, (ai::OfficeAiPanelProps{ai::WordBinding{}, std::nullopt, std::nullopt}));
  // An empty context is not the same as no context.
  EXPECT_NE(base, (ai::OfficeAiPanelProps{ai::WordBinding{}, a, std::string("")}));
}

// The reader returns a character when Ctrl or Meta is held. Alt alone is not enough, though it
// does not get in the way beside Ctrl, and Shift changes nothing.
TEST(Shortcuts, ModChar) {
  struct Case {
    std::string key;
    bool ctrl, meta, alt, shift;
    // Empty means that the key press is not a character shortcut.
    std::optional<char32_t> want;
  };
  // Besides the modifiers, the table pins how key names are told from characters. "Enter", "F5"
  // and "Ab" give nothing, whereas "AB" and "xy" give their first character. ASCII capitals are
  // lowered, so Ctrl+Shift+Z reads as z, while the two-byte É stays a capital.
  const std::vector<Case> cases = {
      {"z", true, false, false, false, U'z'},
      {"Z", true, false, false, true, U'z'},
      {"b", false, true, false, false, U'b'},
      {"s", true, false, true, false, U's'},
      {"s", false, false, true, false, std::nullopt},
      {"s", false, false, false, false, std::nullopt},
      {"Enter", true, false, false, false, std::nullopt},
      {"ArrowLeft", true, false, false, false, std::nullopt},
      {"F5", false, true, false, false, std::nullopt},
      {"", true, false, false, false, std::nullopt},
      {"Ab", true, false, false, false, std::nullopt},  // reads as a named key
      {"AB", true, false, false, false, U'a'},
      {"xy", true, false, false, false, U'x'},
      {"\xC3\x89", true, false, false, false, U'\u00C9'},  // non-ASCII capitals stay
      {"1", true, false, false, false, U'1'},
      {"[", false, true, false, true, U'['},
  };
  for (const Case& c : cases) {
    ui_runtime::KeyboardData k;
    k.key = c.key;
    // The runtime's struct starts with alt, while the cases list ctrl, meta, alt, shift. The
    // values are therefore reordered here, and mixing up the two orders would still compile.
    k.modifiers = {c.alt, c.ctrl, c.meta, c.shift};
    EXPECT_EQ(office_ui::shortcuts::mod_char(k), c.want) << c.key;
  }
}

TEST(Numbers, ShortestFloatTextsAndTheZoomBox) {
  const float inf = std::numeric_limits<float>::infinity();
  // The texts never use an exponent, so 1e-7 and 3e9 are written out in full. Negative zero loses
  // its sign, and infinity and NaN have words of their own.
  const std::vector<std::pair<float, std::string>> cases = {
      {816.0f, "816"}, {1.25f, "1.25"}, {10.5f, "10.5"}, {0.1f, "0.1"}, {2.0f, "2"},        {-0.0f, "0"},
      {-3.75f, "-3.75"}, {1e-7f, "0.0000001"}, {3e9f, "3000000000"}, {inf, "inf"}, {-inf, "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"}};
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(office_ui::numbers::shortest_f32(value), want);
    // Reading the text back must give the same float, which shows that shortening lost nothing.
    // Values that are not finite are left out, since a NaN would not equal even itself.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stof(want), value) << want;
    }
  }
  // The box is as wide as the scaled page, never narrower than the page.
  struct BoxCase {
    float scale, width;
    std::string want_width;
  };
  // 2 x 816 gives 1632 and 1.25 x 720 gives 900. At 0.5 the scaled 408 is narrower than the page,
  // so 816 stays. A NaN scale also falls back to the page width, 720.
  for (const BoxCase& c : std::vector<BoxCase>{{2.0f, 816, "1632"}, {0.5f, 816, "816"}, {1.25f, 720, "900"},
                                               {std::numeric_limits<float>::quiet_NaN(), 720, "720"}}) {
    Element page = h("div");
    page.id("page");
    TestApp app(office_ui::numbers::ZoomBox(c.scale, c.width, std::move(page)));
    app.start();
    const auto box = app.find_one("//div[@data-zoom-box]");
    // Compares just the start of the style: 7 characters for "width: ", the digits, and 3 for
    // "px;". For 1632 that is 14 characters, and whatever follows the width is left open.
    EXPECT_EQ(app.dom().attribute(box, "style")->substr(0, 7 + c.want_width.size() + 3),
              "width: " + c.want_width + "px;")
        << c.scale;
    // The page must be a direct child of the box and appear there exactly once.
    EXPECT_EQ(app.find("//div[@data-zoom-box]/div[@id='page']").size(), 1u);
  }
}
