// The office chrome in a real WebKitGTK window under an X server of the
// test's own: a three-tab ribbon with groups and toggles, a status bar, a
// chart of every kind, the inspector beside them and the AI panel, in the
// light and the dark palette. Real clicks switch a tab and change the
// chart's kind in the inspector; the screenshots stay in the build folder.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office_ui/ai_stub.hpp"
#include "office_ui/chrome/chart.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "office_window.hpp"
#include "snapshot.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
namespace cm = office::chart::model;
namespace oc = office_ui::chrome::chart;
namespace rb = office_ui::chrome::ribbon;
using parlora_ui::IconKind;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

// Both values of this type compare equal as long as the default stands, so whatever changes on the
// desk comes from the signals inside Desk and not from its props.
struct DeskProps {
  int unused = 0;
  friend bool operator==(const DeskProps&, const DeskProps&) = default;
};

// Builds the ribbon body for one tab index. Index 0 gives Clipboard and Font, 1 gives Charts, and
// any other index falls through to the View groups. The bold signal belongs to Desk, so the
// toggle's state outlives a switch to another tab and back.
Element tab_body(std::size_t tab, ui_runtime::Signal<bool> bold) {
  auto group = [](std::string label, std::vector<Element> controls) {
    return ui_runtime::component(rb::RibbonGroup, rb::RibbonGroupProps{std::move(label), std::move(controls)});
  };
  auto button = [](IconKind k, std::string title) {
    return ui_runtime::component(rb::RibbonButton, rb::RibbonButtonProps{k, std::move(title), [] {}});
  };
  std::vector<Element> groups;
  if (tab == 0) {
    groups.push_back(group("Clipboard", {button(IconKind::AttachFile, "Paste"), button(IconKind::Close, "Cut")}));
    groups.push_back(group(
        "Font", {ui_runtime::component(rb::RibbonToggle,
                                       rb::RibbonToggleProps{IconKind::Search, "Bold", bold.read(),
                                                             [bold] { bold.set(!bold.peek()); }}),
                 ui_runtime::component(rb::RibbonToggle, rb::RibbonToggleProps{IconKind::Mic, "Italic", false, [] {}})}));
  } else if (tab == 1) {
    groups.push_back(group("Charts", {button(IconKind::Send, "Insert chart")}));
  } else {
    groups.push_back(group("Zoom", {button(IconKind::VolumeUp, "Zoom in"), button(IconKind::VolumeDown, "Zoom out")}));
    groups.push_back(group("Show", {button(IconKind::Videocam, "Gridlines")}));
  }
  // The groups are folded into one element, so Desk can hand the shell a body list with a single
  // entry whichever tab is open.
  return ui_runtime::fragment(std::move(groups));
}

// Holds the whole state of the page in three signals and passes values down and callbacks in. A
// click in the ribbon or the inspector sets a signal, and the next render derives the tab flags,
// ribbon body, charts and status texts from it again.
Element Desk(const DeskProps&) {
  auto tab = ui_runtime::use_signal(std::size_t{0});
  auto bold = ui_runtime::use_signal(true);
  auto model = ui_runtime::use_signal(cm::ChartModel::sample_column("Quarterly sales"));
  // Read once and used for the tab flags, the ribbon body and the status text, so these three
  // agree within a render.
  const std::size_t active = tab.read();
  const cm::ChartModel m = model.read();
  const std::vector<std::string> labels = {"Home", "Insert", "View"};
  std::vector<std::pair<std::string, bool>> tabs;
  for (std::size_t i = 0; i < labels.size(); ++i) tabs.emplace_back(labels[i], i == active);
  std::vector<Element> charts;
  // Each small chart gets its own copy of the model with another kind and title. The data stays
  // that of the sample, and m itself is left alone for the main chart, the inspector and the
  // status bar.
  for (cm::ChartKind kind : cm::kAllKinds) {
    cm::ChartModel each = m;
    each.kind = kind;
    each.title = std::string(cm::kind_text(kind));
    charts.push_back(h("div")
                         .attr("class", "rounded border p-1")
                         .attr("style", "border-color: var(--of-ribbon-border); background: var(--of-tab-active);")
                         .child(ui_runtime::component(oc::ChartSvg, oc::ChartSvgProps{each, "100%", "150"})));
  }
  return h("div")
      .attr("class", "office-app flex flex-col")
      .attr("style", "height: 100vh; background: var(--of-desk); color: var(--of-ink);")
      .child(h("style").text_child(std::string(office_ui::chrome::OFFICE_PALETTE_CSS)))
      .child(ui_runtime::component(
          rb::RibbonShell,
          rb::RibbonShellProps{tabs, [tab](std::size_t i) { tab.set(i); }, "Sheets",
                               h("span").attr("class", "text-xs").text_child("Saved"), {tab_body(active, bold)}}))
      .child(h("div")
                 .attr("class", "flex min-h-0 flex-1 gap-2 p-2")
                 .child(h("div")
                            .attr("id", "main-chart")
                            .attr("class", "flex-1")
                            .child(ui_runtime::component(oc::ChartSvg, oc::ChartSvgProps{m, "100%", "260"}))
                            .child(h("div").attr("class", "mt-2 grid grid-cols-5 gap-2").children(std::move(charts))))
                 .child(h("div")
                            .attr("class", "w-72 shrink-0 overflow-auto rounded border p-2")
                            .attr("style", "border-color: var(--of-ribbon-border); background: var(--of-tab-active);")
                            .child(ui_runtime::component(oc::ChartInspector,
                                                         oc::ChartInspectorProps{m, [model](cm::ChartModel next) {
                                                                                   // The inspector edits nothing in place: it reports a
                                                                                   // complete next model, and storing that makes the
                                                                                   // main chart, the small charts and the "Kind:" text
                                                                                   // follow.
                                                                                   model.set(std::move(next));
                                                                                 }})))
                 .child(ui_runtime::component(office_ui::ai_stub::OfficeAiPanel,
                                              office_ui::ai_stub::OfficeAiPanelProps{
                                                  office_ui::ai_stub::SlidesBinding{},
                                                  ui_runtime::Callback<void()>([] {}), std::nullopt})))
      .child(ui_runtime::component(office_ui::chrome::status::StatusBar,
                                   office_ui::chrome::status::StatusBarProps{
                                       "Ready", "Tab: " + labels[active],
                                       "Kind: " + std::string(cm::kind_text(m.kind))}));
}

// Every test on this fixture starts with the desk already open and its drawings present; the
// window itself is reached through the base class's app_.
class ChromeWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void SetUp() override {
    open(std::make_unique<ui_runtime::VirtualDom>(Desk, DeskProps{}), {1280, 820},
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">");
    // The page fills in after the window opens, so the test body must not query it earlier. A
    // fatal failure in SetUp makes GoogleTest skip that body.
    ASSERT_TRUE(wait_for("document.querySelectorAll('svg').length > 6"));
  }
  // Gives the path for a screenshot and creates its folder first, so a fresh build tree works; an
  // existing folder is no error.
  fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "screenshots";
    fs::create_directories(dir);
    return dir / name;
  }
};

// One window carries its state through the whole test, so the order of the steps counts. The light
// screenshot shows Home and the column chart; the dark one is taken after both clicks and shows
// View and the line chart.
TEST_F(ChromeWindow, TabsAndChartKindByRealClicksInLightAndDark) {
  // The palette reaches the chrome: the status bar in the light accent.
  EXPECT_EQ(value("getComputedStyle(document.querySelector('.text-\\\\[11px\\\\]')).backgroundColor"),
            support::Json("rgb(21, 101, 192)"));
  // SetUp counted svgs of any sort. Here the view box narrows the count, so an svg drawn to
  // another box does not add to the seven.
  EXPECT_EQ(value("document.querySelectorAll('.office-app svg[viewBox=\"0 0 100 100\"]').length"), support::Json(7));
  // The inspector's text fields, the series card's too, write the theme's
  // ink on its field colour.
  const std::string fields = "Array.from(document.querySelectorAll('div.w-72 input:not([type])')).map((i) => { "
                             "const s = getComputedStyle(i); return s.color + ' on ' + s.backgroundColor; })";
  // Computed colours come back in rgb form: an ink of #111b21 reads as 17, 27, 33.
  const support::Json light_field("rgb(17, 27, 33) on rgb(255, 255, 255)");
  // Comparing the whole array pins the number of untyped inputs, five, along with their colours.
  // The AI panel also has the w-72 class but is an aside, so "div.w-72" leaves it out.
  EXPECT_EQ(value(fields), support::Json::array({light_field, light_field, light_field, light_field, light_field}));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("office-chrome-light.png")));

  // A real click on the third tab makes it the active one.
  click_on(".office-app .pt-1 > button:nth-of-type(3)");
  // The click changes a signal and the class appears with a later render, so the checks below must
  // wait for it. nth-of-type counts from 1: button 3 is tab index 2.
  ASSERT_TRUE(wait_for("document.querySelector('.office-app .pt-1 > button:nth-of-type(3)').classList.contains('font-semibold')"));
  EXPECT_EQ(value("document.querySelector('.office-app .pt-1 > button:nth-of-type(1)').classList.contains('font-semibold')"),
            support::Json(false));
  // The brackets of the class name are escaped for three readers: four backslashes in C++ become
  // two in the script's string and one in the selector.
  EXPECT_EQ(value("document.querySelector('.text-\\\\[11px\\\\] span:nth-of-type(2)').textContent"),
            support::Json("Tab: View"));
  // This button exists only in the View body, so finding it shows that the body changed along with
  // the tab.
  EXPECT_NE(value("document.querySelector('button[title=\"Zoom in\"]')"), support::Json(nullptr));

  // A real click on "Line" in the inspector turns the main chart into a line.
  EXPECT_EQ(value("document.querySelectorAll('#main-chart > svg polyline').length"), support::Json(0));
  click_on("div.w-72 button:nth-of-type(2)");
  // The child combinator keeps to the large chart. The small charts sit in a nested div, and one
  // of them is a line chart from the start, so a looser selector would find a polyline before the
  // click.
  ASSERT_TRUE(wait_for("document.querySelectorAll('#main-chart > svg polyline').length === 1"));
  EXPECT_EQ(value("document.querySelector('.text-\\\\[11px\\\\] span:nth-of-type(3)').textContent"),
            support::Json("Kind: Line"));

  // The dark palette: a status bar of its own blue, the text kept white.
  value("(document.documentElement.classList.add('dark'), 1)");
  // No wait is needed after adding the class, because getComputedStyle brings styles up to date
  // before it answers. #0d47a1 reads as 13, 71, 161.
  EXPECT_EQ(value("getComputedStyle(document.querySelector('.text-\\\\[11px\\\\]')).backgroundColor"),
            support::Json("rgb(13, 71, 161)"));
  EXPECT_EQ(value("getComputedStyle(document.querySelector('.text-\\\\[11px\\\\]')).color"),
            support::Json("rgb(255, 255, 255)"));
  const support::Json dark_field("rgb(233, 237, 239) on rgb(17, 27, 33)");
  // The same script runs again on the same five inputs; the dark ink of the light theme is now the
  // field colour.
  EXPECT_EQ(value(fields), support::Json::array({dark_field, dark_field, dark_field, dark_field, dark_field}));
  // The promise resolves inside the second animation frame, so a full frame in the dark palette
  // lies between the class change and that moment.
  value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("office-chrome-dark.png")));
}

}  // namespace

// The test brings its own main because the X server has to run before GTK connects to a display,
// and GTK has to be ready before a window opens. If either step fails the program returns 1
// without running a test.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Declared in main's own scope, so the server stays up until the tests have returned their
  // result.
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
