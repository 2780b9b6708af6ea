// The spreadsheet's pieces in the in-memory DOM: the formula bar, tabs,
// side panel and sparkline markup, the grid's cell styles, window and
// chart dragging, the grid keys and the ribbon's controls.
#include <cmath>
#include <limits>

#include <parlora_ui/components/icon.hpp>

#include "sheet_kit.hpp"

namespace sheet_test {
namespace {

// Puts the workbook builder into a shared slot that goes to Harness through its props. The test
// keeps its own pointer to the same slot, so after an event it can read the live workbook, status
// or logs there. Whatever the harness takes from the slot at the start, such as the tab, has to be
// set before the first call on the TestApp.
std::shared_ptr<Slot> slot_of(std::function<ss::SpreadsheetWorkbook()> make) {
  auto s = std::make_shared<Slot>();
  s->make = std::move(make);
  return s;
}

// ---- components -----------------------------------------------------------

TEST(SheetComponents, SparkPointsTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    std::string points;
  };
  // The drawing box is 48 wide and 16 high with y growing downwards, so the smallest value lies at
  // 16 and the largest at 0. For 1, 3, 2 the x step is 48 / 2 = 24, and 2 lies halfway up at 8. In
  // the second row the step is 48 / 7 = 6.857, printed 6.9, and 10 in the range 9 to 18 gives 16 -
  // 16 / 9 = 14.2. One value or a flat row has no range to divide by and stays on the bottom. A
  // NaN leaves the scale of its neighbours alone and is printed as NaN.
  const std::vector<Case> cases = {
      {{1, 3, 2}, "0.0,16.0 24.0,0.0 48.0,8.0"},
      {{10, 12, 9, 14, 13, 16, 15, 18}, "0.0,14.2 6.9,10.7 13.7,16.0 20.6,7.1 27.4,8.9 34.3,3.6 41.1,5.3 48.0,0.0"},
      {{7}, "0.0,16.0"},
      {{4, 4, 4}, "0.0,16.0 24.0,16.0 48.0,16.0"},
      {{1, nan, 3}, "0.0,16.0 24.0,NaN 48.0,0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::spark_points(c.values), c.points);
}

// Carries the sparkline's props through the root component. The defaulted comparison goes member
// by member, so it needs os::SparkSvgProps to be comparable too.
struct SparkHostProps {
  os::SparkSvgProps spark;
  friend bool operator==(const SparkHostProps&, const SparkHostProps&) = default;
};
// Wraps the sparkline in a div, so that html() shows exactly what the component itself renders
// inside a known parent, whether that is a drawing or a plain span.
Element SparkHost(const SparkHostProps& p) { return h("div").child(ui_runtime::component(os::SparkSvg, p.spark)); }

TEST(SheetComponents, SparkSvgDrawsOnePolylineOrAnEmptySpan) {
  TestApp app(SparkHost, SparkHostProps{{{1, 3, 2}, "#1976d2"}});
  // The whole markup is compared, attribute order included. The points are those of the first row
  // in the table above, and the stroke is the colour given in the props.
  EXPECT_EQ(app.html(),
            "<div><svg:svg width=\"48\" height=\"16\" viewBox=\"0 0 48 16\"><svg:polyline points=\"0.0,16.0 24.0,0.0 "
            "48.0,8.0\" fill=\"none\" stroke=\"#1976d2\" stroke-width=\"1.5\"></svg:polyline></svg:svg></div>");
  // Without values there is nothing to scale, so an empty span takes the place of the drawing and
  // the colour appears nowhere.
  TestApp none(SparkHost, SparkHostProps{{{}, "red"}});
  EXPECT_EQ(none.html(), "<div><span></span></div>");
}

// Collects the callbacks of the bar and the tabs in the order they arrive, each as one text. A
// test clears it between steps so that a comparison covers the latest step alone.
struct BarLog {
  std::vector<std::string> calls;
};
// The log is compared as a pointer, so two props with the same log stay equal however many calls
// have been recorded in it. Recording a call therefore does not make the props differ.
struct BarHostProps {
  std::string cell_ref, edit_text;
  std::vector<std::string> tabs;
  std::string active;
  std::shared_ptr<BarLog> log;
  friend bool operator==(const BarHostProps&, const BarHostProps&) = default;
};
// Renders the formula bar and the sheet tabs as siblings under one div, with handlers that do
// nothing but record. They capture a copy of the shared pointer and not the props, so the log
// stays alive as long as a handler does. Since no handler changes the cell text or the active tab,
// the tests see what the components report and not the effect of it.
Element BarHost(const BarHostProps& p) {
  auto log = p.log;
  return h("div")
      .child(ui_runtime::component(
          os::FormulaBar,
          os::FormulaBarProps{p.cell_ref, p.edit_text,
                              [log](std::string t) { log->calls.push_back("input " + t); },
                              [log] { log->calls.push_back("commit"); }, [log] { log->calls.push_back("cancel"); }, {}}))
      .child(ui_runtime::component(
          os::SheetTabs, os::SheetTabsProps{p.tabs, p.active, [log](std::string n) { log->calls.push_back("tab " + n); },
                                            [log] { log->calls.push_back("add"); }}));
}

// Checks the bar's markup first, then what its two inputs report. The name box shows the cell
// reference and is inert, while the field passes on typing, Enter and Escape.
TEST(SheetComponents, FormulaBarMarkupAndKeys) {
  auto log = std::make_shared<BarLog>();
  TestApp app(BarHost, BarHostProps{"B4", "=SUM(B1:B3)", {}, "", log});
  EXPECT_EQ(open_tag(app, kFormulaBar),
            "<div class=\"flex shrink-0 items-center gap-2 border-b px-2 py-1\" style=\"background: "
            "var(--of-formula-bg); border-color: var(--of-ribbon-border);\">");
  EXPECT_EQ(open_tag(app, kNameBox),
            "<input class=\"w-16 rounded border px-1 py-0.5 text-center text-xs font-semibold\" style=\"border-color: "
            "var(--of-ribbon-border);\" readonly=\"\">");
  EXPECT_EQ(prop(app, kNameBox, "value"), "B4");
  // Read-only markup alone would still let a key handler run, so the absence of listeners is
  // checked as well. The Enter sent to this box at the end of the test confirms it from the
  // outside.
  EXPECT_TRUE(app.dom().node(app.find_one(kNameBox))->listeners.empty());
  EXPECT_EQ(open_tag(app, kFormulaBar + "/span"),
            "<span class=\"text-xs font-bold\" style=\"color: var(--of-accent);\">");
  EXPECT_EQ(app.text(kFormulaBar + "/span"), "\u0192x");
  EXPECT_EQ(open_tag(app, kField),
            "<input class=\"min-w-0 flex-1 rounded border px-2 py-1 text-sm\" style=\"border-color: "
            "var(--of-ribbon-border); background: var(--of-surface);\">");
  EXPECT_EQ(prop(app, kField, "value"), "=SUM(B1:B3)");

  struct Key {
    ui_runtime::KeyboardData key;
    std::vector<std::string> calls;
  };
  // The flags of chord after the key are ctrl, shift, meta and alt, in that order. Shift+Enter
  // commits just as Enter does, while Tab and plain characters report nothing through keydown.
  // Characters reach the log through the input event instead.
  const std::vector<Key> keys = {
      {chord("Enter", false), {"commit"}},
      {chord("Enter", false, true), {"commit"}},
      {chord("Escape", false), {"cancel"}},
      {chord("a", false), {}},
      {chord("Tab", false), {}},
  };
  for (const Key& k : keys) {
    log->calls.clear();
    // dispatch answers whether the default action was prevented. It must be false for these keys,
    // the handled Enter and Escape included, so the bar leaves the field's own key handling in
    // place.
    EXPECT_FALSE(app.dispatch(kField, "keydown", k.key));
    EXPECT_EQ(log->calls, k.calls) << k.key.key;
  }
  log->calls.clear();
  // Each input event reports the full text of the field and not the added character. Unfinished
  // formulas such as an open bracket pass through unchanged, because nothing is parsed at this
  // point.
  app.input(kField, "=SUM(B1");
  app.input(kField, "=SUM(B1:");
  EXPECT_EQ(log->calls, (std::vector<std::string>{"input =SUM(B1", "input =SUM(B1:"}));
  log->calls.clear();
  app.dispatch(kNameBox, "keydown", chord("Enter", false));
  EXPECT_TRUE(log->calls.empty());
}

// The names differ in case alone, or look like markup, so that a loose comparison or unescaped
// output would show. The three tabs are buttons 1 to 3, and the add button follows them as button
// 4.
TEST(SheetComponents, SheetTabsMarkActiveByExactNameAndReportClicks) {
  auto log = std::make_shared<BarLog>();
  TestApp app(BarHost, BarHostProps{"A1", "", {"Sales", "sales", "<b>x</b>"}, "Sales", log});
  EXPECT_EQ(open_tag(app, kTabs),
            "<div class=\"flex shrink-0 items-center gap-1 border-t px-2 py-1\" style=\"background: var(--of-ribbon-bg); "
            "border-color: var(--of-ribbon-border);\">");
  const std::string active =
      "<button class=\"rounded-t px-3 py-1 text-xs\" style=\"background: var(--of-tab-active); border: 1px solid "
      "var(--of-ribbon-border); border-bottom: none; font-weight: 600; color: var(--of-accent);\">";
  const std::string other = "<button class=\"rounded-t px-3 py-1 text-xs\" style=\"color: var(--of-muted);\">";
  EXPECT_EQ(open_tag(app, kTabs + "/button[1]"), active);
  EXPECT_EQ(open_tag(app, kTabs + "/button[2]"), other);
  EXPECT_EQ(open_tag(app, kTabs + "/button[3]"), other);
  EXPECT_EQ(app.text(kTabs + "/button[3]"), "<b>x</b>");
  // The third name has to stay text. If it were put in as markup, a b element would turn up here
  // and the button's text would shrink to x.
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_EQ(open_tag(app, kTabs + "/button[4]"),
            "<button class=\"px-2 text-sm font-bold\" style=\"color: var(--of-accent);\" title=\"New sheet\">");
  EXPECT_EQ(app.text(kTabs + "/button[4]"), "+");
  // Clicking the tab that is already active is reported as well, so a receiver has to cope with a
  // tab being chosen again. The host never changes the active name, which keeps Sales marked
  // throughout.
  app.click(kTabs + "/button[1]");
  app.click(kTabs + "/button[2]");
  app.click(kTabs + "/button[4]");
  EXPECT_EQ(log->calls, (std::vector<std::string>{"tab Sales", "tab sales", "add"}));

  // With no sheets the add button is still there, and it is the single button in the row.
  TestApp empty(BarHost, BarHostProps{"A1", "", {}, "", log});
  EXPECT_EQ(empty.find(kTabs + "/button").size(), 1u);
}

// Walks the panel in document order: the charts with their caption, the named ranges, then the
// pivots. The paragraphs are found by position among the aside's direct children, so a new
// paragraph anywhere shifts the numbers used below.
TEST(SheetComponents, SidePanelOfTheDemoWorkbook) {
  auto slot = slot_of([] { return ss::seed_sales_dashboard(); });
  TestApp app(Harness, HarnessProps{slot});
  const std::string aside = "//div[@id='harness']/aside";
  EXPECT_EQ(open_tag(app, aside),
            "<aside class=\"hidden w-64 shrink-0 overflow-y-auto border-l p-2 text-xs md:block\" style=\"background: "
            "var(--of-surface); border-color: var(--of-ribbon-border);\">");
  EXPECT_EQ(app.text(aside + "/p[1]"), "Charts");
  // Each chart card is a direct div child of the aside, so this count is the number of charts. The
  // caption and the headings are paragraphs and do not disturb it.
  EXPECT_EQ(app.find(aside + "/div").size(), 1u);
  EXPECT_EQ(open_tag(app, aside + "/div"),
            "<div class=\"mb-3 rounded border p-2\" style=\"border-color: var(--of-ribbon-border);\">");
  EXPECT_EQ(attr(app, aside + "/div/*[1]", "height"), "140");
  EXPECT_EQ(open_tag(app, aside + "/p[2]"), "<p class=\"mb-1 text-[10px]\" style=\"color: var(--of-muted);\">");
  EXPECT_EQ(app.text(aside + "/p[2]"), "Floating at (40, 280) \u00B7 360\u00D7220");
  EXPECT_EQ(app.text(aside + "/p[3]"), "Named ranges");
  EXPECT_EQ(app.text(aside + "/ul[1]/li"), "SalesData \u2192 Sales!A1:G7");
  EXPECT_EQ(app.text(aside + "/p[4]"), "Pivots");
  EXPECT_EQ(app.text(aside + "/ul[2]/li"), "Pivot 1: Sum of Total by Region");

  // A title typed in the card's settings reaches the stored chart.
  app.input("(" + aside + "/div//input)[1]", "Reps");
  EXPECT_EQ(slot->workbook->peek().charts.front().model.title, "Reps");
}

// Feeds the panel values that the demo workbook does not have: sizes that are no usable numbers, a
// pivot without row fields and a name for a single cell. The panel has to print something definite
// for each.
TEST(SheetComponents, SidePanelCaptionsTheFirstOfTwoChartsAndUnnamedPivotRows) {
  auto slot = slot_of([] {
    ss::SpreadsheetWorkbook wb = ss::seed_sales_dashboard();
    wb.add_chart(office::chart::model::ChartKind::Line, "Second");
    wb.set_chart_rect("chart-1", 12.5f, -3, std::numeric_limits<float>::quiet_NaN(), 1e12f);
    // Written straight to the field, so that the width is NaN when the panel reads it, whatever
    // set_chart_rect made of the one passed in the call before.
    wb.charts.front().w = std::numeric_limits<float>::quiet_NaN();
    wb.pivots.front().row_fields.clear();
    // Addresses are row first, then column, so {2, 7} is G2. Both corners being equal makes it a
    // range of one cell, which the panel prints as Sales!G2 without a colon.
    wb.names["Totals"] = ss::NamedRange{"Sales", ss::RangeAddr{{2, 7}, {2, 7}}, {}};
    return wb;
  });
  TestApp app(Harness, HarnessProps{slot});
  const std::string aside = "//div[@id='harness']/aside";
  EXPECT_EQ(app.find(aside + "/div").size(), 2u);
  // The caption stands after both cards.
  EXPECT_EQ(app.find(aside + "/div[2]/following-sibling::p[1][contains(.,'Floating')]").size(), 1u);
  // Positions keep their fraction and sign. The sizes are turned into whole numbers that cannot go
  // out of range: NaN becomes 0, and 1e12 stops at 2147483647, the largest 32-bit signed value.
  // The numbers are those of the first chart although a second card is shown.
  EXPECT_EQ(app.text(aside + "/p[2]"), "Floating at (12.5, -3) \u00B7 0\u00D72147483647");
  EXPECT_EQ(app.text(aside + "/ul[1]/li[1]"), "SalesData \u2192 Sales!A1:G7");
  EXPECT_EQ(app.text(aside + "/ul[1]/li[2]"), "Totals \u2192 Sales!G2");
  // With its row fields cleared the pivot has no name to print after "by", and a question mark
  // fills the place.
  EXPECT_EQ(app.text(aside + "/ul[2]/li"), "Pivot 1: Sum of Total by ?");
}

// ---- grid -----------------------------------------------------------------

TEST(SheetGrid, NewWorkbookWindowHeadersAndZoom) {
  // Covers the visible window and the scale together. The expected scale is the zoom divided by
  // 100 without trailing zeros, so 125 gives 1.25 and 90 gives 0.9. The row with top_row and
  // left_col at 0 must show the same headers as the ones at 1, since rows and columns count from
  // 1.
  struct Case {
    std::uint32_t zoom, top_row, left_col;
    std::string scale;
  };
  for (const Case& c : std::vector<Case>{{100, 1, 1, "1"}, {125, 0, 0, "1.25"}, {90, 1, 1, "0.9"}, {110, 1, 1, "1.1"}}) {
    auto slot = slot_of([c] {
      ss::SpreadsheetWorkbook wb;
      wb.zoom = c.zoom;
      wb.top_row = c.top_row;
      wb.left_col = c.left_col;
      return wb;
    });
    TestApp app(Harness, HarnessProps{slot});
    EXPECT_EQ(open_tag(app, kGrid),
              "<div class=\"relative min-h-0 flex-1 overflow-auto outline-none\" style=\"background: var(--of-desk);\" "
              "tabindex=\"0\">");
    EXPECT_EQ(open_tag(app, kGrid + "/div"), "<div class=\"relative inline-block min-w-full p-2\" style=\"transform-origin: "
                                             "top left; transform: scale(" + c.scale + ");\">");
    EXPECT_EQ(open_tag(app, kGrid + "/div/table"),
              "<table class=\"of-paper border-collapse bg-white text-xs shadow\" style=\"border: 1px solid var(--of-grid-line);\">");
    std::vector<std::string> letters;
    for (auto id : app.find("//thead/tr/th")) letters.push_back(app.dom().text_content(id));
    // The first header is the empty corner above the row numbers, which makes 13 cells for the
    // twelve columns A to L.
    EXPECT_EQ(letters, (std::vector<std::string>{"", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}));
    EXPECT_EQ(open_tag(app, "//thead/tr/th[1]"),
              "<th class=\"sticky left-0 z-20 w-10 border p-0\" style=\"background: var(--of-header-bg); border-color: "
              "var(--of-grid-line);\">");
    EXPECT_EQ(open_tag(app, "//thead/tr/th[2]"),
              "<th class=\"border px-1 py-0.5 text-center font-semibold\" style=\"background: var(--of-header-bg); "
              "border-color: var(--of-grid-line); min-width: 64px; color: var(--of-muted);\">");
    EXPECT_EQ(app.find("//tbody/tr").size(), 24u);
    // 24 rows of 12 cells make 288. The row numbers are th elements and are not counted here.
    EXPECT_EQ(app.find("//tbody/tr/td").size(), 288u);
    EXPECT_EQ(app.text("//tbody/tr[24]/th"), "24");
    EXPECT_EQ(open_tag(app, "//tbody/tr[1]/th"),
              "<th class=\"sticky left-0 z-10 border px-1 text-center font-semibold\" style=\"background: "
              "var(--of-header-bg); border-color: var(--of-grid-line); height: 20px; color: var(--of-muted);\">");
  }
}

// Calls cell_css directly on a workbook, without rendering, and compares whole style texts. The
// workbook is built up step by step, so later expectations depend on the fills, freezes and
// selection set before them.
TEST(SheetGrid, CellCssTable) {
  ss::SpreadsheetWorkbook wb;
  const std::string s = wb.active_sheet;
  // The second column gives the alignment that a cell without an own one gets from its text, so
  // "right" stands for a text that looks numeric. The whole text must be a number: a percent sign,
  // a thousands comma or a blank at either end makes it text. A leading plus, an exponent and INF
  // still count, but an exponent without digits or a lone point does not.
  const std::vector<std::pair<std::string, std::string>> general = {
      {"12.5", "right"}, {"-7", "right"}, {"+3", "right"}, {"1e3", "right"}, {".5", "right"}, {"INF", "right"},
      {"12%", "left"},   {"1,000", "left"}, {" 5", "left"}, {"abc", "left"}, {"", "left"},    {"1e", "left"},
      {".", "left"},     {"5 ", "left"}};
  for (const auto& [t, align] : general) {
    EXPECT_EQ(os::looks_numeric(t), align == "right") << t;
  }
  (void)wb.set_text(s, 2, 1, "abc");
  (void)wb.set_text(s, 2, 2, "12.5");
  // A3 gets a fill from its style here and another from the conditional rule below, so the check
  // on it can tell which of the two is used.
  wb.styles[s][ss::CellAddr{3, 1}].fill = "#FFF2CC";
  wb.cond_rules.push_back(ss::CondRule{s, "#C6EFCE", ss::RangeAddr{{3, 1}, {3, 1}}, -1});
  (void)wb.set_text(s, 3, 1, "5");
  // Sets every style property that the expected text of D4 covers, each border in a colour of its
  // own so that swapped sides would show. Column 4 and row 4 also get sizes of their own, which
  // replace the usual 64px and 20px.
  ss::CellStyle boxed;
  boxed.bold = true;
  boxed.align = ss::HAlign::Center;
  boxed.font_family = "Arial";
  boxed.font_size = 13.5f;
  boxed.font_color = "#C00000";
  boxed.border_top = {"#111", 1};
  boxed.border_bottom = {"#222", 1};
  boxed.border_left = {"#333", 1};
  boxed.border_right = {"#444", 1};
  wb.styles[s][ss::CellAddr{4, 4}] = boxed;
  wb.metas.front().col_widths[4] = 90.5f;
  wb.metas.front().row_heights[4] = 30;
  // The common ending for cells with default size and font. It closes with a blank, and the
  // borders or outlines of a cell are appended directly after it, which is why the outline texts
  // further down are checked after "px; ".
  const std::string tail = "; min-width: 64px; height: 20px; font-family: 'Calibri', sans-serif; font-size: 11px; ";
  EXPECT_EQ(os::cell_css(wb, 2, 1),
            "border-color: var(--of-grid-line); background: #ffffff; font-weight: 400; color: #000000; "
            "text-align: left" + tail);
  EXPECT_EQ(os::cell_css(wb, 2, 2),
            "border-color: var(--of-grid-line); background: #ffffff; font-weight: 400; color: #000000; "
            "text-align: right" + tail);
  // The conditional fill wins over the style's.
  EXPECT_EQ(os::cell_css(wb, 3, 1),
            "border-color: var(--of-grid-line); background: #C6EFCE; font-weight: 400; color: #000000; text-align: "
            "right" + tail);
  EXPECT_EQ(os::cell_css(wb, 4, 4),
            "border-color: var(--of-grid-line); background: #ffffff; font-weight: 700; color: #C00000; "
            "text-align: center; min-width: 90.5px; height: 30px; font-family: 'Arial', sans-serif; font-size: "
            "13.5px; border-top: 1px solid #111;border-bottom: 1px solid #222;border-left: 1px solid "
            "#333;border-right: 1px solid #444;");
  // Freezing two rows tints rows 1 and 2. Row 2 shows the tint, row 3 is already past the frozen
  // part and keeps its conditional fill, and row 5 stays white.
  wb.freeze_rows = 2;
  EXPECT_NE(os::cell_css(wb, 2, 1).find("background: #f0f2f5;"), std::string::npos);
  EXPECT_NE(os::cell_css(wb, 3, 1).find("background: #C6EFCE;"), std::string::npos);
  EXPECT_NE(os::cell_css(wb, 5, 1).find("background: #ffffff;"), std::string::npos);

  // Outlines: the active corner gets both, in order; the range the 1px one.
  wb.selection.anchor = {2, 2};
  // The selection now runs from B2 to C3. C3 is the active corner, B2 and C3's left and upper
  // neighbours are plain members, and the cells at row 4 and row 1 lie just outside and must end
  // without an outline.
  wb.selection.active = {3, 3};
  const std::string one = " outline: 1px solid var(--of-selection-border); background-blend-mode: multiply;";
  const std::string two = " outline: 2px solid var(--of-selection-border); z-index: 1;";
  // Both outlines are present in the text. In CSS the later declaration of the same property wins,
  // so the 2px outline is the visible one and the order of the two parts matters.
  EXPECT_TRUE(os::cell_css(wb, 3, 3).ends_with("px; " + one + two));
  EXPECT_TRUE(os::cell_css(wb, 2, 2).ends_with("px; " + one));
  EXPECT_TRUE(os::cell_css(wb, 2, 3).ends_with("px; " + one));
  EXPECT_TRUE(os::cell_css(wb, 4, 3).ends_with("px; "));
  EXPECT_TRUE(os::cell_css(wb, 1, 2).ends_with("px; "));
}

// Prepares a cell that has a sparkline and a comment at once, and a chart on each of two sheets,
// then looks at how the grid layers them.
TEST(SheetGrid, SparklineCommentMarkAndChartsOfEverySheet) {
  auto slot = slot_of([] {
    ss::SpreadsheetWorkbook wb = ss::seed_sales_dashboard();
    // set_comment works on the active cell, so I3 is selected for it. The selection goes back to
    // A1 before the sheets are switched, which leaves I3 without a selection outline.
    wb.selection.active = wb.selection.anchor = {3, 9};
    wb.set_comment("Reviewer", "Check");
    wb.selection.active = wb.selection.anchor = {1, 1};
    (void)wb.activate_sheet("Summary");
    wb.add_chart(office::chart::model::ChartKind::Pie, "Chart");
    (void)wb.activate_sheet("Sales");
    return wb;
  });
  TestApp app(Harness, HarnessProps{slot});
  const std::string i3 = cell(3, 9);
  EXPECT_EQ(open_tag(app, i3 + "/*[1]"), "<svg width=\"48\" height=\"16\" viewBox=\"0 0 48 16\">");
  // These are the same points as in the eight-value row of SparkPointsTable, so the grid draws its
  // sparklines on the same 48 by 16 scale.
  EXPECT_EQ(attr(app, i3 + "/*[1]/*", "points"),
            "0.0,14.2 6.9,10.7 13.7,16.0 20.6,7.1 27.4,8.9 34.3,3.6 41.1,5.3 48.0,0.0");
  EXPECT_EQ(open_tag(app, i3 + "/span"),
            "<span class=\"absolute right-0 top-0 h-0 w-0 border-l-4 border-t-4 border-l-transparent "
            "border-t-red-500\">");
  // The sparkline and the comment mark take the place of any text, so the cell reads as empty. An
  // ordinary cell such as A1 has its text in a span.
  EXPECT_EQ(app.text(i3), "");
  EXPECT_EQ(app.text(cell(1, 1) + "/span"), "Region");
  // Compares the fixed start of the tag, 40 characters up to the opening quote of the style. The
  // style itself depends on the selection and is covered by the css table.
  EXPECT_EQ(open_tag(app, cell(1, 1)).substr(0, 40), "<td class=\"relative border px-1\" style=\"");
  // Both charts, the Summary sheet's one too, float over the Sales sheet.
  const std::string boxes = kGrid + "/div/div[contains(@class,'cursor-move')]";
  ASSERT_EQ(app.find(boxes).size(), 2u);
  EXPECT_EQ(open_tag(app, boxes + "[1]"),
            "<div class=\"absolute z-30 cursor-move rounded border bg-white shadow-md\" style=\"left: 40px; top: 280px; "
            "width: 360px; height: 220px; border-color: var(--of-ribbon-border);\">");
  EXPECT_EQ(open_tag(app, boxes + "[1]/div"),
            "<div class=\"absolute bottom-0 right-0 h-3 w-3 cursor-se-resize bg-blue-700/40\">");
  // The added chart lies 16 to the right of and 12 below the first one, at 40 + 16 = 56 and 280 +
  // 12 = 292, so it does not cover it completely.
  EXPECT_EQ(attr(app, boxes + "[2]", "style").substr(0, 28), "left: 56px; top: 292px; widt");
}

// Runs one move and one resize on the same chart, each from press to release. The expected
// rectangles build on each other, so a step cannot be taken out or reordered alone.
TEST(SheetGrid, ChartMoveResizeAndReleases) {
  auto slot = slot_of([] { return ss::seed_sales_dashboard(); });
  TestApp app(Harness, HarnessProps{slot});
  const std::string box = kGrid + "/div/div[contains(@class,'cursor-move')]";
  const std::string grip = box + "/div";
  // Reads the stored chart afresh at every call and returns x, y, width and height. What is
  // compared is therefore the workbook's state and not the markup.
  auto rect = [&] {
    const ss::ChartObject& c = slot->workbook->peek().charts.front();
    return std::vector<float>{c.x, c.y, c.w, c.h};
  };
  using ui_runtime::testing::mouse_at;
  // Move: grabbed 10 px into the box, dragged by (30, 20).
  app.dispatch(box, "mousedown", mouse_at(50, 290));
  app.dispatch(box, "mousemove", mouse_at(80, 310));
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 360, 220}));
  // The release goes to the grid pane and not to the box, because that is where a drag ends. The
  // far move after it must leave the chart alone, or the box would stick to the pointer.
  app.dispatch(kGrid, "mouseup", mouse_at(80, 310));
  app.dispatch(box, "mousemove", mouse_at(500, 500));
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 360, 220}));
  // Resize: (+30, +20), then (-10, 0) from there.
  app.dispatch(grip, "mousedown", mouse_at(420, 510));
  app.dispatch(grip, "mousemove", mouse_at(450, 530));
  // The grip lies inside the box, yet x and y stay at 70 and 300: a press on it resizes and must
  // not start a move as well. The width is 360 + 30 and the height 220 + 20.
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 390, 240}));
  app.dispatch(grip, "mousemove", mouse_at(440, 530));
  // The pointer is now 20 to the right of and 20 below the press at (420, 510), so the size is 360
  // + 20 by 220 + 20.
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 380, 240}));
  // Not a pointer position: nothing moves or grows.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  app.dispatch(grip, "mousemove", mouse_at(nan, 5));
  app.dispatch(grip, "mousemove", mouse_at(1e300, 1e300));
  // The two unusable positions are dropped without ending the drag. The next move, with an
  // ordinary position, still resizes.
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 380, 240}));
  // Shrinking past the minimum stops at 80 by 60.
  app.dispatch(grip, "mousemove", mouse_at(-1000, -1000));
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 80, 60}));
  app.dispatch(kGrid, "mouseup", mouse_at(0, 0));
  app.dispatch(grip, "mousemove", mouse_at(2000, 2000));
  EXPECT_EQ(rect(), (std::vector<float>{70, 300, 80, 60}));
  // The rendered box has to agree with the stored rectangle after all the steps, including the
  // minimum size.
  EXPECT_EQ(attr(app, box, "style"),
            "left: 70px; top: 300px; width: 80px; height: 60px; border-color: var(--of-ribbon-border);");
}

// A press sets the anchor and the active cell, entering other cells while the button is down moves
// the active one alone, and a release on the pane stops that.
TEST(SheetGrid, CellPressDragAndAReleaseOutsideThePane) {
  auto slot = slot_of([] { return ss::SpreadsheetWorkbook(); });
  TestApp app(Harness, HarnessProps{slot});
  using ui_runtime::testing::mouse_at;
  app.dispatch(cell(2, 2), "mousedown", mouse_at(), false);
  app.dispatch(cell(4, 3), "mouseenter", mouse_at(), false);
  // Fetches the selection again at each use, so the checks after an event do not look at a value
  // taken before it.
  const auto& sel = [&]() -> const ss::Selection& { return slot->workbook->peek().selection; };
  EXPECT_EQ(sel().anchor, (ss::CellAddr{2, 2}));
  EXPECT_EQ(sel().active, (ss::CellAddr{4, 3}));
  // The press on B2 is the one entry. Cells reached by dragging extend the selection but are not
  // reported as selected.
  EXPECT_EQ(slot->selects, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 2}}));
  // The 2px outline follows the pointer.
  EXPECT_TRUE(attr(app, cell(4, 3), "style").ends_with("z-index: 1;"));
  // Released outside the pane: the drag goes on.
  app.dispatch(cell(5, 5), "mouseenter", mouse_at(), false);
  EXPECT_EQ(sel().active, (ss::CellAddr{5, 5}));
  app.dispatch(kGrid, "mouseup", mouse_at());
  app.dispatch(cell(6, 6), "mouseenter", mouse_at(), false);
  EXPECT_EQ(sel().active, (ss::CellAddr{5, 5}));
  app.click(cell(7, 1));
  EXPECT_EQ(sel().active, (ss::CellAddr{7, 1}));
  // A plain click brings the anchor along, so the range from B2 to E5 collapses to the single cell
  // A7.
  EXPECT_EQ(sel().anchor, (ss::CellAddr{7, 1}));
}

// ---- keys -----------------------------------------------------------------

TEST(SheetKeys, KeyTable) {
  // One row is a key sequence and the state after its last key, starting from A1 in a fresh
  // workbook. A buffer without a value differs from an empty text: editing can be on with no typed
  // buffer, as after Enter on a formula. The name is more than a label, because the loop below
  // compares it to choose the starting text of two rows.
  struct Case {
    std::string name;
    std::vector<ui_runtime::KeyboardData> keys;
    bool prevented;  // of the last key
    bool answer;     // of the last key
    ss::CellAddr anchor, active;
    bool editing;
    std::optional<std::string> buffer;
    std::string edit_text;
  };
  using ui_runtime::KeyboardData;
  const auto k = [](std::string key, bool shift = false) { return chord(std::move(key), false, shift); };
  KeyboardData composing = k("a");
  composing.is_composing = true;
  // For the row "then down", two Shift+Down take the active cell from A1 to A3 with the anchor
  // held. The plain Down then goes to row 4 from the active cell and brings the anchor along. The
  // edit text becomes the formula itself, not its result. Once a character has started an edit,
  // further keys are left to the editor: "8" is not prevented here and the buffer stays "7".
  const std::vector<Case> cases = {
      {"up at row 1", {k("ArrowUp")}, true, false, {1, 1}, {1, 1}, false, std::nullopt, "x"},
      {"left at A", {k("ArrowLeft")}, true, false, {1, 1}, {1, 1}, false, std::nullopt, "x"},
      {"shift up at row 1", {k("ArrowRight"), k("ArrowUp", true)}, true, false, {1, 2}, {1, 2}, false, std::nullopt, ""},
      {"shift down twice", {k("ArrowDown", true), k("ArrowDown", true)}, true, false, {1, 1}, {3, 1}, false, std::nullopt, "3"},
      {"then down", {k("ArrowDown", true), k("ArrowDown", true), k("ArrowDown")}, true, false, {4, 1}, {4, 1}, false,
       std::nullopt, "=SUM(A1:A3)"},
      {"tab", {k("Tab")}, true, false, {1, 2}, {1, 2}, false, std::nullopt, ""},
      {"shift tab extends right", {k("Tab", true)}, true, false, {1, 1}, {1, 2}, false, std::nullopt, ""},
      {"ctrl right moves", {chord("ArrowRight", true)}, true, false, {1, 2}, {1, 2}, false, std::nullopt, ""},
      {"meta down moves", {chord("ArrowDown", false, false, true)}, true, false, {2, 1}, {2, 1}, false, std::nullopt, "2"},
      {"typing 7", {k("7")}, true, false, {1, 1}, {1, 1}, true, "7", "7"},
      {"then 8 changes nothing", {k("7"), k("8")}, false, false, {1, 1}, {1, 1}, true, "7", "7"},
      {"alt character edits", {chord("\u00e9", false, false, false, true)}, true, false, {1, 1}, {1, 1}, true, "\u00e9",
       "\u00e9"},
      {"line feed ignored", {k("\n")}, false, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"tab character ignored", {k("\t")}, false, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"C1 control ignored", {k("\u0085")}, false, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"composing starts nothing", {composing}, false, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"enter on a formula", {k("ArrowDown"), k("ArrowDown"), k("ArrowDown"), k("Enter")}, true, false, {4, 1}, {4, 1}, true,
       std::nullopt, "=SUM(A1:A3)"},
      {"escape", {k("Escape")}, false, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"delete while editing", {k("7"), k("Delete")}, false, false, {1, 1}, {1, 1}, true, "7", "7"},
      {"backspace", {k("Backspace")}, false, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"ctrl a", {chord("a", true)}, true, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"ctrl f", {chord("F", true)}, true, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"meta p", {chord("p", false, false, true)}, true, false, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"ctrl s", {chord("s", true)}, true, true, {1, 1}, {1, 1}, false, std::nullopt, ""},
      {"ctrl shift S while editing", {k("7"), chord("S", true, true)}, true, true, {1, 1}, {1, 1}, true, "7", "7"},
  };
  for (const Case& c : cases) {
    auto slot = slot_of([] {
      ss::SpreadsheetWorkbook wb;
      (void)wb.set_text(wb.active_sheet, 1, 1, "1");
      (void)wb.set_text(wb.active_sheet, 2, 1, "2");
      (void)wb.set_text(wb.active_sheet, 3, 1, "3");
      (void)wb.set_text(wb.active_sheet, 4, 1, "=SUM(A1:A3)");
      return wb;
    });
    TestApp app(Harness, HarnessProps{slot});
    // This test writes to the edit text before it sends an event or looks up an element, so the
    // app has to be started explicitly for the slot to hold it.
    app.start();
    // The stale "x" shows that a move blocked at the edge still refreshes the text: it must turn
    // into "1", the content of A1. In the other rows the text starts empty, so a key that
    // refreshes nothing leaves it empty.
    slot->edit_text->set(c.name == "up at row 1" || c.name == "left at A" ? "x" : "");
    app.settle();
    bool prevented = false;
    // The result is overwritten by each key, so what remains is the answer for the last one. This
    // is why a row can begin with keys that are prevented and still expect false.
    for (const auto& key : c.keys) prevented = app.dispatch(kGrid, "keydown", key);
    const ss::SpreadsheetWorkbook& wb = slot->workbook->peek();
    EXPECT_EQ(prevented, c.prevented) << c.name;
    EXPECT_EQ(slot->saves.back(), c.answer) << c.name;
    EXPECT_EQ(wb.selection.anchor, c.anchor) << c.name;
    EXPECT_EQ(wb.selection.active, c.active) << c.name;
    EXPECT_EQ(wb.editing, c.editing) << c.name;
    EXPECT_EQ(wb.edit_buffer, c.buffer) << c.name;
    // Moves refresh the edit text; a blocked move refreshes it too.
    const std::string expected_text = c.name == "up at row 1" || c.name == "left at A" ? "1" : c.edit_text;
    EXPECT_EQ(slot->edit_text->peek(), expected_text) << c.name;
    // No sequence may change A1 itself. Typing fills the buffer without committing it, and
    // Backspace does not clear the cell.
    EXPECT_EQ(wb.display_value(1, 1), "1") << c.name;
  }
}

// Drives one workbook through copy, paste, undo, redo and bold, with Ctrl and Meta both in use.
// Each step relies on the state left by the one before.
TEST(SheetKeys, ClipboardUndoRedoAndBoldChords) {
  auto slot = slot_of([] {
    ss::SpreadsheetWorkbook wb;
    (void)wb.set_text(wb.active_sheet, 1, 1, "5");
    // Forgets the edit that prepared A1, so that the paste is the first step that can be undone.
    wb.clear_history();
    return wb;
  });
  TestApp app(Harness, HarnessProps{slot});
  const auto& wb = [&]() -> const ss::SpreadsheetWorkbook& { return slot->workbook->peek(); };
  EXPECT_TRUE(app.dispatch(kGrid, "keydown", chord("c", true)));
  app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
  EXPECT_TRUE(app.dispatch(kGrid, "keydown", chord("v", false, false, true)));
  EXPECT_EQ(wb().display_value(2, 1), "5");
  // A capital Z with Shift held still undoes and is not taken for redo, which is on Ctrl+Y. The
  // pasted 5 in A2 disappears and comes back with the redo below.
  app.dispatch(kGrid, "keydown", chord("Z", true, true));
  EXPECT_EQ(wb().display_value(2, 1), "");
  app.dispatch(kGrid, "keydown", chord("y", true));
  EXPECT_EQ(wb().display_value(2, 1), "5");
  app.dispatch(kGrid, "keydown", chord("b", true));
  EXPECT_TRUE(wb().cell_style(2, 1).bold);
  // Nothing left to redo: ignored, nothing shown.
  app.dispatch(kGrid, "keydown", chord("y", true));
  EXPECT_EQ(slot->status->peek(), "Ready");
  // A refused paste shows why.
  app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
  // The clipboard still holds A1 from the first step, so the protection is what stops the paste
  // into A3, not a lack of content. Unlike the empty redo, this refusal has to reach the status.
  slot->workbook->with_mut([](ss::SpreadsheetWorkbook& w) { w.protect_sheet(std::nullopt); });
  app.dispatch(kGrid, "keydown", chord("v", true));
  EXPECT_EQ(slot->status->peek(), "sheet is protected");
  EXPECT_EQ(wb().display_value(3, 1), "");
}

// ---- ribbon ---------------------------------------------------------------

struct IconHostProps {
  parlora_ui::IconKind kind;
  friend bool operator==(const IconHostProps&, const IconHostProps&) = default;
};
// Renders an icon with the size classes used in the ribbon, inside a div, to give the reference
// markup that a button's content is compared with.
Element IconHost(const IconHostProps& p) {
  return h("div").child(ui_runtime::component(parlora_ui::components::Icon, parlora_ui::components::IconProps{p.kind, "h-4 w-4"}));
}

TEST(SheetRibbon, ThirtyEightControlsByTabGroupTitleAndIcon) {
  struct Control {
    std::string group, title;
    int icon;
  };
  // One row for each tab index, with the controls in the order of their buttons. The number is a
  // value of IconKind and is cast back below, so renumbering that enumeration changes this table.
  // Controls of one group must stand next to each other, because the group labels are derived from
  // neighbouring entries.
  const std::vector<std::vector<Control>> tabs = {
      {{"Clipboard", "Cut", 59}, {"Clipboard", "Copy", 40}, {"Clipboard", "Paste", 60}, {"Font", "Bold", 61},
       {"Font", "Yellow fill", 80}, {"Font", "Red text", 81}, {"Font", "Toggle wrap", 83}, {"Font", "All borders", 82},
       {"Alignment", "Align left", 66}, {"Alignment", "Center", 67}, {"Alignment", "Align right", 68},
       {"Number", "Number", 137}, {"Number", "Percent", 105}, {"Editing", "Fill down", 106}, {"Editing", "Undo", 64},
       {"Editing", "Redo", 65}},
      {{"Charts", "Insert column chart", 76}, {"Charts", "Insert line chart", 77}, {"Charts", "Insert pie chart", 78},
       {"Charts", "Insert bar chart", 76}, {"Charts", "Insert scatter chart", 79},
       {"Sparklines", "Sparkline at active from selection", 77}, {"Sparklines", "Column sparkline", 76},
       {"Tables", "Refresh pivots", 140}},
      {{"Page Setup", "Freeze panes at active cell", 107}},
      {{"Calculation", "Recalculate", 47}, {"Calculation", "Define name for selection", 108}},
      {{"Sort & Filter", "Sort selection", 85}, {"Sort & Filter", "AutoFilter", 84},
       {"Data Tools", "List validation Yes/No", 109}, {"Data Tools", "Export CSV to status", 39},
       {"Data Tools", "Export JSON", 137}},
      {{"Comments", "Comment on active cell", 23}, {"Protection", "Protect sheet", 48}, {"Protection", "Unprotect sheet", 49}},
      {{"Show", "Zoom in", 73}, {"Show", "Zoom out", 74}, {"Show", "Freeze panes", 107}},
  };
  std::size_t total = 0;
  for (std::size_t tab : {0, 1, 2, 3, 4, 5, 6, 7, 100}) {
    // Tab 7 and the far index 100 are expected to show the same controls as tab 6, so any index
    // past the last row falls back to it.
    const auto& want = tabs[std::min<std::size_t>(tab, 6)];
    auto slot = slot_of([] { return ss::SpreadsheetWorkbook(); });
    slot->tab = tab;
    TestApp app(Harness, HarnessProps{slot});
    std::vector<std::string> labels;
    // Reduces the controls to one label per group by skipping a label equal to the one before. The
    // first tab's 16 controls give Clipboard, Font, Alignment, Number and Editing.
    for (const Control& c : want)
      if (labels.empty() || labels.back() != c.group) labels.push_back(c.group);
    const std::string groups = "//div[@id='ribbon']/div[@class='flex flex-col gap-1']";
    ASSERT_EQ(app.find(groups).size(), labels.size()) << tab;
    std::size_t at = 0;
    for (std::size_t g = 0; g < labels.size(); ++g) {
      // The brackets make the index count over all matches of the path in document order, instead
      // of among the siblings of each parent.
      const std::string gx = "(" + groups + ")[" + std::to_string(g + 1) + "]";
      EXPECT_EQ(app.text(gx + "/span"), labels[g]);
      const auto buttons = app.find(gx + "/div/button");
      // The index into the expected controls runs on across the groups, while the button number
      // starts again in each. The assertion inside stops an extra button from reading past the
      // table, and the check after the loops finds a missing one.
      for (std::size_t b = 0; b < buttons.size(); ++b, ++at) {
        ASSERT_LT(at, want.size());
        const std::string bx = gx + "/div/button[" + std::to_string(b + 1) + "]";
        EXPECT_EQ(want[at].group, labels[g]);
        EXPECT_EQ(attr(app, bx, "title"), want[at].title);
        TestApp icon(IconHost, IconHostProps{static_cast<parlora_ui::IconKind>(want[at].icon)});
        // Serializing the button yields its inner markup, so wrapping it in a div makes it
        // comparable with the icon host's output. The button must hold the icon and nothing else.
        EXPECT_EQ("<div>" + app.dom().serialize(app.find_one(bx)) + "</div>", icon.html()) << want[at].title;
      }
    }
    EXPECT_EQ(at, want.size()) << tab;
    if (tab <= 6) total += at;
  }
  // Tabs 7 and 100 repeat tab 6 and are left out of the sum: 16 + 8 + 1 + 2 + 5 + 3 + 3 = 38.
  EXPECT_EQ(total, 38u);
}

// One control clicked on a prepared workbook: what the status and the
// workbook show afterwards.
struct Click {
  // The workbook is prepared before the app is built, then the control with the given title on the
  // given tab is clicked the given number of times. A status holding a question mark is a
  // placeholder that the loop replaces, found by the row's name. The last field is the expected
  // count in the slot's change counter and is 0 unless a row states it.
  std::string name;
  std::function<void(ss::SpreadsheetWorkbook&)> prepare;
  std::size_t tab;
  std::string title;
  int times;
  std::string status;
  std::function<void(const ss::SpreadsheetWorkbook&)> check;
  std::size_t changes = 0;
};

TEST(SheetRibbon, ClickTable) {
  const auto none = [](ss::SpreadsheetWorkbook&) {};
  const auto at = [](std::uint32_t r, std::uint32_t c) {
    return [r, c](ss::SpreadsheetWorkbook& w) { w.selection.active = w.selection.anchor = {r, c}; };
  };
  const auto zoom_from = [](std::uint32_t z) { return [z](ss::SpreadsheetWorkbook& w) { w.zoom = z; }; };
  const auto zoom_is = [](std::uint32_t z) {
    return [z](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.zoom, z); };
  };
  const auto frozen = [](std::uint32_t r, std::uint32_t c) {
    return [r, c](const ss::SpreadsheetWorkbook& w) {
      EXPECT_EQ(w.freeze_rows, r);
      EXPECT_EQ(w.freeze_cols, c);
    };
  };
  // The order matters: the text is set and copied while the sheet is still open, and protecting
  // comes last. It leaves A1 on the clipboard and the empty A2 active, ready for a paste that must
  // be refused.
  const auto protected_locked = [](ss::SpreadsheetWorkbook& w) {
    (void)w.set_text(w.active_sheet, 1, 1, "9");
    w.copy(false);
    w.selection.active = w.selection.anchor = {2, 1};
    w.protect_sheet(std::nullopt);
  };
  // The zoom rows pin the limits 50 and 200 from both sides. Starting at 5 checks that the
  // unsigned value does not wrap below zero but lands on 50. Freezing takes what lies above and to
  // the left of the active cell: C5 is {5, 3} and freezes 4 rows and 2 columns, and A1 freezes
  // none, which clears an earlier freeze.
  const std::vector<Click> clicks = {
      {"zoom in 195", zoom_from(195), 6, "Zoom in", 1, "Ready", zoom_is(200)},
      {"zoom in 200", zoom_from(200), 7, "Zoom in", 1, "Ready", zoom_is(200)},
      {"zoom out 55", zoom_from(55), 6, "Zoom out", 1, "Ready", zoom_is(50)},
      {"zoom out 50", zoom_from(50), 100, "Zoom out", 1, "Ready", zoom_is(50)},
      {"zoom out 30", zoom_from(30), 6, "Zoom out", 1, "Ready", zoom_is(50)},
      {"zoom out 5", zoom_from(5), 6, "Zoom out", 1, "Ready", zoom_is(50)},
      {"freeze C5", at(5, 3), 2, "Freeze panes at active cell", 1, "Ready", frozen(4, 2)},
      {"freeze A3", at(3, 1), 6, "Freeze panes", 1, "Ready", frozen(2, 0)},
      {"freeze A1", [](ss::SpreadsheetWorkbook& w) { w.freeze_rows = 3; w.freeze_cols = 3; }, 6, "Freeze panes", 1, "Ready",
       frozen(0, 0)},
      {"number on 3x2",
       [](ss::SpreadsheetWorkbook& w) {
         // A1 is bold beforehand, so the check can tell whether the number format is merged into
         // an existing style or replaces it.
         w.styles[w.active_sheet][ss::CellAddr{1, 1}].bold = true;
         w.selection.anchor = {1, 1};
         w.selection.active = {3, 2};
       },
       0, "Number", 1, "Ready",
       [](const ss::SpreadsheetWorkbook& w) {
         // The selection A1 to B3 has 3 x 2 = 6 cells, and each gets an entry. The loop then
         // compares whole styles, so any property changed besides the format would fail.
         EXPECT_EQ(w.styles.at(w.active_sheet).size(), 6u);
         for (const auto& [a, s] : w.styles.at(w.active_sheet)) {
           ss::CellStyle want;
           want.number_format = "0.00";
           want.bold = a == ss::CellAddr{1, 1};
           EXPECT_EQ(s, want) << a.text();
         }
       }},
      {"percent", none, 0, "Percent", 1, "Ready",
       [](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.cell_style(1, 1).number_format, "0%"); }},
      {"bar chart", none, 1, "Insert bar chart", 1, "Ready",
       [](const ss::SpreadsheetWorkbook& w) {
         // An assertion in a lambda leaves the lambda alone. It guards the index below it, while
         // the rest of the row and the following rows still run.
         ASSERT_EQ(w.charts.size(), 1u);
         EXPECT_EQ(w.charts[0].model.kind, office::chart::model::ChartKind::Bar);
         EXPECT_EQ(w.charts[0].model.title, "Chart");
       }},
      {"export csv", [](ss::SpreadsheetWorkbook& w) { (void)w.set_text(w.active_sheet, 1, 1, "x"); }, 4,
       "Export CSV to status", 1, "CSV ?", [](const ss::SpreadsheetWorkbook&) {}},
      {"export json", [](ss::SpreadsheetWorkbook& w) { (void)w.set_text(w.active_sheet, 1, 1, "x"); }, 4, "Export JSON", 1,
       "JSON ?", [](const ss::SpreadsheetWorkbook&) {}},
      {"define twice", none, 3, "Define name for selection", 2, "Named range 'Selection'",
       [](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.names.count("Selection"), 1u); }},
      {"pivots without pivots", none, 1, "Refresh pivots", 1, "Pivot refreshed", [](const ss::SpreadsheetWorkbook&) {}, 1},
      {"recalculate", none, 3, "Recalculate", 1, "Calculated", [](const ss::SpreadsheetWorkbook&) {}},
      {"autofilter", none, 4, "AutoFilter", 1, "AutoFilter on",
       [](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.autofilters.count(w.active_sheet), 1u); }},
      {"comment", at(2, 2), 5, "Comment on active cell", 1, "Comment added",
       [](const ss::SpreadsheetWorkbook& w) {
         auto c = w.comments.get(w.active_sheet, 2, 2);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->author, "Reviewer");
         EXPECT_EQ(c->text, "Please verify this figure.");
       }},
      {"protect", none, 5, "Protect sheet", 1, "Sheet protected", [](const ss::SpreadsheetWorkbook&) {}},
      {"unprotect unprotected", none, 5, "Unprotect sheet", 1, "Sheet unprotected", [](const ss::SpreadsheetWorkbook&) {}},
      {"unprotect with password", [](ss::SpreadsheetWorkbook& w) { w.protect_sheet("pw"); }, 5, "Unprotect sheet", 1,
       "incorrect password", [](const ss::SpreadsheetWorkbook&) {}},
      {"paste onto locked", protected_locked, 0, "Paste", 1, "sheet is protected",
       [](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.display_value(2, 1), ""); }, 1},
      {"yellow fill on locked", protected_locked, 0, "Yellow fill", 1, "Ready",
       [](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.cell_style(2, 1).fill, "#FFF2CC"); }},
      {"undo nothing", none, 0, "Undo", 1, "?", [](const ss::SpreadsheetWorkbook&) {}},
      {"cut", none, 0, "Cut", 1, "Ready", [](const ss::SpreadsheetWorkbook& w) { EXPECT_TRUE(w.clipboard->cut); }, 1},
      {"sort", [](ss::SpreadsheetWorkbook& w) {
         (void)w.set_text(w.active_sheet, 1, 1, "Name");
         (void)w.set_text(w.active_sheet, 2, 1, "b");
         (void)w.set_text(w.active_sheet, 3, 1, "a");
         // Before the sort A2 holds b and A3 holds a, so an "a" in A2 afterwards shows that the
         // rows were reordered.
         w.selection.anchor = {1, 1};
         w.selection.active = {3, 1};
       }, 4, "Sort selection", 1, "Ready", [](const ss::SpreadsheetWorkbook& w) { EXPECT_EQ(w.display_value(2, 1), "a"); }, 1},
      {"sparkline", [](ss::SpreadsheetWorkbook& w) {
         // A1 to C1 is selected with C1 active. The sparkline takes the whole selection as its
         // source and the active cell as its target, which here is the last cell of the source.
         w.selection.anchor = {1, 1};
         w.selection.active = {1, 3};
       }, 1, "Column sparkline", 1, "Ready", [](const ss::SpreadsheetWorkbook& w) {
         const auto& items = w.sparklines.at(w.active_sheet).items;
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0].source, (ss::RangeAddr{{1, 1}, {1, 3}}));
         EXPECT_EQ(items[0].target, (ss::CellAddr{1, 3}));
         EXPECT_TRUE(items[0].is_column);
       }},
  };
  for (const Click& c : clicks) {
    auto prepare = c.prepare;
    auto slot = slot_of([prepare] {
      ss::SpreadsheetWorkbook wb;
      prepare(wb);
      return wb;
    });
    slot->tab = c.tab;
    TestApp app(Harness, HarnessProps{slot});
    for (int i = 0; i < c.times; ++i) app.click("//div[@id='ribbon']//button[@title='" + c.title + "']");
    std::string want = c.status;
    // The byte count depends on the exporter, so the expected text is computed from the same
    // workbook instead of being fixed in the table. The export is asserted to have succeeded
    // before its size is read.
    if (c.name == "export csv" || c.name == "export json") {
      const auto bytes = slot->workbook->peek().export_as(c.name == "export csv" ? ss::ExportFormat::Csv
                                                                                 : ss::ExportFormat::Json);
      ASSERT_TRUE(bytes);
      want = c.name == "export csv" ? "CSV " + std::to_string(bytes->size()) + " bytes (download via host)"
                                    : "JSON " + std::to_string(bytes->size()) + " bytes";
    }
    // Takes the wording from a fresh workbook's failed undo, so the test checks that the ribbon
    // passes the error text on and does not repeat it.
    if (c.name == "undo nothing") want = ss::SpreadsheetWorkbook().undo().error().text();
    EXPECT_EQ(slot->status->peek(), want) << c.name;
    c.check(slot->workbook->peek());
    EXPECT_EQ(slot->changes, c.changes) << c.name;
  }
}

// The anchor A1 is plain and the active cell A2 is bold, so the button's highlight shows which of
// the two it follows.
TEST(SheetRibbon, BoldToggleFollowsTheActiveCellAlone) {
  auto slot = slot_of([] {
    ss::SpreadsheetWorkbook wb;
    wb.styles[wb.active_sheet][ss::CellAddr{2, 1}].bold = true;
    wb.selection.anchor = {1, 1};
    wb.selection.active = {2, 1};
    return wb;
  });
  TestApp app(Harness, HarnessProps{slot});
  const std::string bold = "//div[@id='ribbon']//button[@title='Bold']";
  EXPECT_NE(attr(app, bold, "style").find("var(--of-accent-soft)"), std::string::npos);
  app.click(bold);
  // toggle_bold_selection: A1 was not bold, so the whole range becomes bold.
  EXPECT_TRUE(slot->workbook->peek().cell_style(1, 1).bold);
  // Compares the highlight with the active cell's present state rather than with a fixed value, so
  // it holds whichever way the toggle leaves A2.
  const bool now = slot->workbook->peek().cell_style(2, 1).bold;
  EXPECT_EQ(attr(app, bold, "style").find("var(--of-accent-soft)") != std::string::npos, now);
}

}  // namespace
}  // namespace sheet_test
