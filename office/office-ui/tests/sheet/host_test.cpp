// The spreadsheet app host in the in-memory DOM: set-up from each kind of
// content, the document bar and save flow, read-only mode, the status bar,
// when the document counts as unsaved, the focus moving between the grid
// and the formula bar, the window following the active cell, other
// people's files shown as text, and every class it renders compiled.
#include <fstream>
#include <set>
#include <sstream>

#include "office/archive.hpp"
#include "office_ui/chrome/palette.hpp"
#include "../../../../parlora-ui/tests/stylesheet_classes.hpp"
#include "sheet_kit.hpp"

namespace sheet_test {
namespace {

// Lets saved bytes be compared and printed as a string, embedded zero bytes included, since the
// length comes from the iterators.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Matched by a piece of the class text, so these two classes must stay next to each other and in
// this order. If they moved, the path would find nothing, and a test expecting no bar would still
// pass.
const std::string kDocBar = "//div[contains(@class,'bg-zv-header px-3')]";
const std::string kSave = "//button[@title='Save']";

// A package holding what the workbook cannot keep: two merged cells.
std::vector<std::uint8_t> merged_xlsx() {
  // The second namespace serves twice: as the r prefix in the workbook part and, with "/worksheet"
  // added, as the type of the relationship. The id rId1 ties the two together.
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return *office::archive::write_archive(
      {{"xl/workbook.xml", "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                               "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main_ns +
                                        "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>"
                                        "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>"}});
}

// The framework builds a new fixture for each test, so the log starts empty there. Within one test
// it is shared by each host made from props(), which is why tests with several hosts clear it or
// count on from earlier saves.
class SheetHost : public ::testing::Test {
 protected:
  std::shared_ptr<HostLog> log_ = std::make_shared<HostLog>();
  // Each call gives fresh props that report to the same log, so a test may change its copy without
  // touching the next one.
  os::SpreadsheetAppHostProps props() { return host_props(log_); }
  // The bar holds three spans: the mode (Ready or Edit), the message read here, and the
  // selection's figures with the zoom.
  std::string status(TestApp& app) { return app.text(kStatusBar + "/span[2]"); }
};

TEST_F(SheetHost, DemoWithoutFileNameSavesCsvOnControlS) {
  TestApp app(os::SpreadsheetAppHost, props());
  // Without a file name there is no document bar and so no Save button; the keyboard is the way to
  // save in this test.
  EXPECT_TRUE(app.find(kDocBar).empty());
  EXPECT_EQ(status(app), "Ready");
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Ready");
  EXPECT_EQ(app.text(kTabs + "/button[1]"), "Sales");
  EXPECT_NE(attr(app, kTabs + "/button[1]", "style").find("font-weight: 600"), std::string::npos);
  EXPECT_EQ(app.text(cell(1, 1)), "Region");
  EXPECT_EQ(prop(app, kNameBox, "value"), "A1");
  EXPECT_EQ(prop(app, kField, "value"), "Region");
  EXPECT_TRUE(app.dispatch(kGrid, "keydown", chord("s", true)));
  ASSERT_EQ(log_->saves.size(), 1u);
  // With no name to take a format from, the save falls back to CSV, and the bytes must equal a CSV
  // export of the seeded dashboard.
  EXPECT_EQ(bytes_text(log_->saves[0]), bytes_text(*ss::seed_sales_dashboard().export_as(ss::ExportFormat::Csv)));
  // A save reports false even when true was never reported before it.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{false}));
  EXPECT_EQ(status(app), "Saved");
  // The app's frame, the ribbon's label and the AI toggle.
  EXPECT_EQ(app.find("/uiroot/*").size(), 2u);
  EXPECT_EQ(app.text("/uiroot/style"), std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  EXPECT_EQ(open_tag(app, "/uiroot/div"), "<div class=\"flex h-full min-h-0\">");
  EXPECT_EQ(app.text("//span[contains(@class,'tracking-wider')]"), "Spreadsheet \u00B7 office");
  app.find_one("//button[@title='Show Verore VE']");
  app.click("//button[@title='Show Verore VE']");
  EXPECT_EQ(app.text("/uiroot/div/aside/p[1]"), "Verore VE");
  app.click("/uiroot/div/aside/button");
  EXPECT_TRUE(app.find("/uiroot/div/aside").empty());
}

TEST_F(SheetHost, StylesheetCarriesTheOfficeColours) {
  // Two rules, in order, with the custom properties and values of the
  // light and the dark palette.
  const std::string css(os::sheet_host_css());
  // Kept as ordered pairs, not a map, so a swapped or doubled declaration fails the comparison as
  // well as a wrong value.
  const std::vector<std::pair<std::string, std::string>> light = {
      {"--of-ribbon-bg", "#f0f2f5"}, {"--of-ribbon-border", "#e9edef"}, {"--of-accent", "#1565c0"},
      {"--of-accent-soft", "#e3f2fd"}, {"--of-tab-active", "#ffffff"}, {"--of-grid-line", "#e9edef"},
      {"--of-header-bg", "#f0f2f5"}, {"--of-selection", "rgba(25, 118, 210, 0.18)"},
      {"--of-selection-border", "#1976d2"}, {"--of-formula-bg", "#ffffff"}, {"--of-status-bg", "#1565c0"},
      {"--of-status-fg", "#ffffff"}, {"--of-surface", "#ffffff"}, {"--of-muted", "#54656f"}, {"--of-ink", "#111b21"},
      {"--of-desk", "#efeae2"}, {"font-family", "\"Segoe UI\", \"Calibri\", system-ui, sans-serif"}};
  // Leaves out --of-status-fg and the font family: an element matching this rule matches the light
  // one too, and keeps those two from there.
  const std::vector<std::pair<std::string, std::string>> dark = {
      {"--of-ribbon-bg", "#202c33"}, {"--of-ribbon-border", "#222d34"}, {"--of-accent", "#42a5f5"},
      {"--of-accent-soft", "#0d2137"}, {"--of-tab-active", "#111b21"}, {"--of-grid-line", "#222d34"},
      {"--of-header-bg", "#202c33"}, {"--of-selection", "rgba(66, 165, 245, 0.22)"},
      {"--of-selection-border", "#42a5f5"}, {"--of-formula-bg", "#111b21"}, {"--of-status-bg", "#0d47a1"},
      {"--of-surface", "#111b21"}, {"--of-muted", "#8696a0"}, {"--of-ink", "#e9edef"}, {"--of-desk", "#0b141a"},
      {"color-scheme", "dark"}};
  // Reads one rule starting at an offset and returns its declarations with the offset just past
  // its closing brace, to be handed to the next call. For ".a { x: 1; }" the head ".a " is trimmed
  // to ".a", the body gives the pair x and 1, and the offset is the text's length. It relies on
  // flat rules: a nested brace would end the body too early.
  auto rule = [&](std::size_t from, const std::string& selector) {
    const std::size_t open = css.find('{', from);
    const std::size_t close = css.find('}', open);
    std::string head = css.substr(from, open - from);
    head.erase(0, head.find_first_not_of(" \n"));
    // On a head of blanks only, the line before has already emptied the string; the search then
    // gives npos, and adding 1 wraps it to 0, so the erase is still valid.
    head.erase(head.find_last_not_of(" \n") + 1);
    EXPECT_EQ(head, selector);
    std::vector<std::pair<std::string, std::string>> decls;
    // Splitting at semicolons works as long as no value holds one itself.
    std::stringstream body(css.substr(open + 1, close - open - 1));
    std::string d;
    while (std::getline(body, d, ';')) {
      const auto colon = d.find(':');
      // The blanks between the last semicolon and the closing brace come out as a piece of their
      // own, without a colon; it is no declaration.
      if (colon == std::string::npos) continue;
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \n"));
        s.erase(s.find_last_not_of(" \n") + 1);
        return s;
      };
      // The cut is at the first colon, so a later colon would stay in the value.
      decls.emplace_back(trim(d.substr(0, colon)), trim(d.substr(colon + 1)));
    }
    return std::pair{decls, close + 1};
  };
  const auto [first, next] = rule(0, ".office-app");
  EXPECT_EQ(first, light);
  // Starting where the last rule ended is what checks the order: text between two rules would end
  // up in the head and fail the selector comparison.
  const auto [second, end] = rule(next, ".dark .office-app");
  EXPECT_EQ(second, dark);
  // After them: a select's open list in the theme, and paper for what a
  // document holds, in both themes.
  const auto [options, after_options] = rule(end, ".office-app select option");
  EXPECT_EQ(options, (std::vector<std::pair<std::string, std::string>>{{"background-color", "var(--of-surface)"},
                                                                       {"color", "var(--of-ink)"}}));
  const auto [paper, after_paper] = rule(after_options, ".office-app .of-paper");
  EXPECT_EQ(paper, (std::vector<std::pair<std::string, std::string>>{{"background-color", "#ffffff"}, {"color", "#111b21"}}));
  // No further opening brace, so a fifth rule added to the stylesheet has to be added here too.
  EXPECT_EQ(css.find('{', after_paper), std::string::npos);
}

TEST_F(SheetHost, SaveFormatFollowsTheLowerCasedName) {
  struct Case {
    std::string name;
    ss::ExportFormat format;
  };
  // The ending counts with its dot: ".json" alone is JSON while "json" is a plain name and saves
  // as CSV, as do unknown endings. The content is CSV in each case, so the format can come only
  // from the name.
  const std::vector<Case> cases = {{"Budget.XLSX", ss::ExportFormat::Xlsx}, {".json", ss::ExportFormat::Json},
                                   {"data.Json", ss::ExportFormat::Json},    {"json", ss::ExportFormat::Csv},
                                   {"noext", ss::ExportFormat::Csv},         {"a.txt", ss::ExportFormat::Csv},
                                   {"x.csv", ss::ExportFormat::Csv}};
  for (const Case& c : cases) {
    // The log is shared by the hosts of all cases; without this the count of one save below would
    // fail from the second case on.
    log_->saves.clear();
    auto p = props();
    p.initial_csv = "1,2\n3,4\n";
    p.file_name = c.name;
    TestApp app(os::SpreadsheetAppHost, p);
    // Lower-casing is for choosing the format only; the bar and the status show the name as given.
    EXPECT_EQ(app.text(kDocBar + "/span[1]"), c.name);
    EXPECT_EQ(status(app), "Opened " + c.name);
    app.click(kSave);
    ASSERT_EQ(log_->saves.size(), 1u) << c.name;
    // The expected bytes come from a second workbook filled with the same CSV, so the host must
    // add nothing of its own on the way from opening to saving.
    ss::SpreadsheetWorkbook expect;
    (void)expect.import_csv("1,2\n3,4\n");
    if (c.format == ss::ExportFormat::Xlsx) {
      // For XLSX only the two letters that begin a zip archive are checked, not the content of the
      // package.
      EXPECT_EQ(bytes_text(log_->saves[0]).substr(0, 2), "PK") << c.name;
    } else {
      EXPECT_EQ(bytes_text(log_->saves[0]), bytes_text(*expect.export_as(c.format))) << c.name;
    }
  }
}

// Pins the exact opening tags of the bar, then follows the unsaved flag through two commits and
// two saves.
TEST_F(SheetHost, DocumentBarMarkup) {
  auto p = props();
  p.file_name = "q.csv";
  TestApp app(os::SpreadsheetAppHost, p);
  EXPECT_EQ(open_tag(app, kDocBar),
            "<div class=\"flex flex-wrap items-center gap-2 border-b border-zv-border bg-zv-header px-3 py-1.5 "
            "dark:border-zv-border-dark dark:bg-zv-header-dark\">");
  EXPECT_EQ(open_tag(app, kDocBar + "/span[1]"), "<span class=\"truncate text-xs text-zv-muted dark:text-zv-muted-dark\">");
  EXPECT_EQ(open_tag(app, kSave),
            "<button type=\"button\" title=\"Save\" class=\"ml-auto inline-flex h-7 w-7 items-center justify-center "
            "rounded-md bg-sky-600 text-white hover:bg-sky-500\">");
  EXPECT_EQ(attr(app, kSave + "/*", "class"), "h-4 w-4");
  EXPECT_EQ(open_tag(app, "/uiroot/div/div"),
            "<div class=\"office-app flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border "
            "border-zv-border dark:border-zv-border-dark\">");
  // Commit: "Unsaved" between the name and the button, one dirty call.
  app.input(kField, "42");
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Edit");
  app.dispatch(kField, "keydown", chord("Enter", false));
  EXPECT_EQ(app.text(kDocBar + "/span[2]"), "Unsaved");
  EXPECT_EQ(open_tag(app, kDocBar + "/span[2]"), "<span class=\"text-[10px] font-semibold uppercase text-amber-600\">");
  EXPECT_EQ(app.text(cell(1, 1)), "42");
  EXPECT_EQ(status(app), "Ready");
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Ready");
  app.input(kField, "43");
  app.dispatch(kField, "keydown", chord("Enter", false));
  // The second commit finds the document already unsaved and reports nothing, so there is still
  // one call.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true}));
  app.click(kSave);
  app.click(kSave);
  EXPECT_EQ(log_->saves.size(), 2u);
  // True is reported on the change only, but false after each save: the second click has nothing
  // new to write and still saves and reports.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(status(app), "Saved");
  // Only the name is left: the "Unsaved" span is taken out of the bar, not emptied.
  EXPECT_EQ(app.find(kDocBar + "/span").size(), 1u);
}

// Opens each JSON text, compares the tabs, the message and the shown cells, then checks that Save
// hands bytes back only if the file opened.
TEST_F(SheetHost, JsonSetUpTable) {
  struct Case {
    std::string json;
    std::vector<std::string> sheets;
    std::string active;
    // Sheet name, row, column and the text shown, with rows and columns counted from 1.
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::string>> cells;
    std::string status = "Opened book.json";  // a file that did not open says so, and is not saved over
  };
  // Sheets come in the order of their sorted names, not of the text: "b" is written first, yet "a"
  // is the first tab. A value that is not a list, such as 5, still gives a sheet, an empty one.
  // Where opening fails the host shows a lone Sheet1 and puts the reason in the status bar.
  const std::vector<Case> cases = {
      // The first key names the first sheet; the first sheet is shown.
      {R"({"b":[["1"]],"a":[["x",2,true,null]]})", {"a", "b"}, "a",
       {{"a", 1, 1, "x"}, {"a", 1, 2, "2"}, {"a", 1, 3, "TRUE"}, {"a", 1, 4, ""}, {"b", 1, 1, "1"}}},
      {R"({"only":5})", {"only"}, "only", {{"only", 1, 1, ""}}},
      {R"([1,2])", {"Sheet1"}, "Sheet1", {}, "Could not open book.json: a JSON workbook is one object of sheets"},
      {"not json <b>", {"Sheet1"}, "Sheet1", {}, "Could not open book.json: expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto p = props();
    p.initial_json = c.json;
    p.file_name = "book.json";
    TestApp app(os::SpreadsheetAppHost, p);
    std::vector<std::string> tabs;
    // The button that adds a sheet has a title and the tabs have none, which is how the path
    // leaves it out.
    for (auto id : app.find(kTabs + "/button[not(@title)]")) tabs.push_back(app.dom().text_content(id));
    EXPECT_EQ(tabs, c.sheets) << c.json;
    EXPECT_EQ(status(app), c.status);
    for (const auto& [sheet, r, col, text] : c.cells) {
      // The grid shows one sheet at a time, so the sheet must be brought up before its cell is
      // read.
      app.click(kTabs + "/button[text()='" + sheet + "']");
      EXPECT_EQ(app.text(cell(r, col) + "/span"), text) << c.json;
    }
    // Saves are counted from here because the log keeps those of the earlier cases.
    const std::size_t before = log_->saves.size();
    app.click(kSave);
    EXPECT_EQ(log_->saves.size(), before + (c.status.starts_with("Opened") ? 1u : 0u)) << c.json;
  }
}

// Read-only stops the saving, not the editing: a commit still changes the cell and marks the
// document unsaved, but neither the keyboard nor a button can send bytes out.
TEST_F(SheetHost, ReadOnlyShowsItsBadgeAndNeverHandsBytesBack) {
  auto p = props();
  p.file_name = "shared.xlsx";
  p.read_only = true;
  TestApp app(os::SpreadsheetAppHost, p);
  EXPECT_EQ(app.text(kDocBar + "/span[2]"), "Read-only");
  EXPECT_EQ(open_tag(app, kDocBar + "/span[2]"),
            "<span class=\"text-[10px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark\">");
  EXPECT_TRUE(app.find(kSave).empty());
  // The chord gives the same result as in a writable document; only the save behind it is left
  // out.
  EXPECT_TRUE(app.dispatch(kGrid, "keydown", chord("s", true)));
  EXPECT_TRUE(log_->saves.empty());
  app.input(kField, "7");
  app.dispatch(kField, "keydown", chord("Enter", false));
  // The third span here, since the badge takes the second place after the name.
  EXPECT_EQ(app.text(kDocBar + "/span[3]"), "Unsaved");
  EXPECT_EQ(app.text(cell(1, 1)), "7");
  EXPECT_TRUE(log_->saves.empty());
}

TEST_F(SheetHost, StatusBarSummaryAndFailedCommit) {
  auto p = props();
  p.initial_csv = "x,2\ny,3\n";
  TestApp app(os::SpreadsheetAppHost, p);
  // The active cell A1 holds "x", and text is not counted. With nothing counted, Sum and Avg are
  // left blank while the gaps around them stay, hence the six spaces.
  EXPECT_EQ(app.text(kStatusBar + "/span[3]"), "Count: 0      Zoom: 100%");
  // A drag from B1 to B2: press, enter the next cell, release. It takes in 2 and 3, so the sum is
  // 5 and the average 2.5, and the active cell is the one where the drag ended.
  app.dispatch(cell(1, 2), "mousedown", ui_runtime::testing::mouse_at(), false);
  app.dispatch(cell(2, 2), "mouseenter", ui_runtime::testing::mouse_at(), false);
  app.dispatch(kGrid, "mouseup", ui_runtime::testing::mouse_at());
  EXPECT_EQ(app.text(kStatusBar + "/span[3]"), "Count: 2  Sum: 5  Avg: 2.5  Zoom: 100%");
  EXPECT_EQ(prop(app, kNameBox, "value"), "B2");
  // A commit refused by the protection: the text, and the edit stays open.
  app.click("//div[contains(@class,'pt-1')]/button[6]");
  app.click("//button[@title='Protect sheet']");
  EXPECT_EQ(status(app), "Sheet protected");
  app.input(kField, "9");
  app.dispatch(kField, "keydown", chord("Enter", false));
  EXPECT_EQ(status(app), "sheet is protected");
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Edit");
  // The typed text survives the refusal, so the user can still copy or correct it.
  EXPECT_EQ(prop(app, kField, "value"), "9");
  // Neither protecting the sheet nor the refused commit counts as a change.
  EXPECT_TRUE(log_->dirty.empty());
  // Escape ends it and shows the cell again.
  app.dispatch(kField, "keydown", chord("Escape", false));
  EXPECT_EQ(prop(app, kField, "value"), "3");
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Ready");
}

TEST_F(SheetHost, AddedSheetsAndTheEnginesLimit) {
  TestApp app(os::SpreadsheetAppHost, props());
  app.click(kTabs + "/button[@title='New sheet']");
  // The seeded workbook has two sheets, so the new one is the third, in its place and in its name.
  EXPECT_EQ(app.text(kTabs + "/button[3]"), "Sheet3");
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true}));

  // 1,024 members, the engine's most: the strip still works, a further
  // sheet refused without a word.
  auto members = [](int n) {
    // Names start at 100000 so that all have six digits, up to 199999 for the largest call, and
    // sort as text in the same order as their numbers. Member i holds i as text in A1, which tells
    // later which sheet is shown.
    std::string json = "{";
    for (int i = 0; i < n; ++i)
      json += (i ? ",\"" : "\"") + std::to_string(100000 + i) + "\":[[\"" + std::to_string(i) + "\"]]";
    return json + "}";
  };
  const std::string json = members(1024);
  // Drops the true reported by the first host, or the check for no report below would fail.
  log_->dirty.clear();
  auto p = props();
  p.initial_json = json;
  p.file_name = "many.json";
  TestApp many(os::SpreadsheetAppHost, p);
  // 1,024 tabs and the button that adds a sheet.
  EXPECT_EQ(many.find(kTabs + "/button").size(), 1025u);
  many.click(kTabs + "/button[@title='New sheet']");
  EXPECT_EQ(many.find(kTabs + "/button").size(), 1025u);
  EXPECT_EQ(status(many), "Opened many.json");
  EXPECT_TRUE(log_->dirty.empty());
  // Positions in the path count from 1, so the 1000th tab is member 999.
  many.click(kTabs + "/button[1000]");
  EXPECT_EQ(many.text(cell(1, 1)), "999");
  // 10^5 members: a file the workbook cannot hold whole is refused, not cut.
  p.initial_json = members(100000);
  TestApp too_many(os::SpreadsheetAppHost, p);
  EXPECT_EQ(status(too_many), "Could not open many.json: a workbook holds at most 1024 sheets");
}

// A shell that renders the host again with another file name on a click.
struct ShellProps {
  os::SpreadsheetAppHostProps host;
  friend bool operator==(const ShellProps&, const ShellProps&) = default;
};
Element Shell(const ShellProps& p) {
  // Reading the signal while rendering ties the shell to it: a click sets the name, the shell
  // renders again, and the host gets new props while staying the same component in the same place.
  const auto name = ui_runtime::use_signal(std::string("first.csv"));
  os::SpreadsheetAppHostProps host = p.host;
  host.file_name = name.read();
  return h("div")
      .child(h("button").attr("id", "rename").on("click", [name](ui_runtime::Event&) { name.set("second.json"); }))
      .child(ui_runtime::component(os::SpreadsheetAppHost, host));
}

TEST_F(SheetHost, NewPropsKeepTheStateAndEqualChildrenStayPut) {
  auto p = props();
  p.initial_csv = "1\n2\n";
  TestApp app(Shell, ShellProps{p});
  app.input(kField, "5");
  app.dispatch(kField, "keydown", chord("Enter", false));
  EXPECT_EQ(app.text(cell(1, 1)), "5");
  // Counts are taken after the commit, so what follows measures the arrow key alone: it moves the
  // active cell, which the formula bar and the grid show and the tabs do not.
  const auto tabs = app.renders("SheetTabs"), bar = app.renders("FormulaBar"), grid = app.renders("GridPane");
  app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
  EXPECT_EQ(app.renders("SheetTabs"), tabs);
  EXPECT_EQ(app.renders("FormulaBar"), bar + 1);
  EXPECT_EQ(app.renders("GridPane"), grid + 1);
  // Another name: shown and used for the next save; the workbook, the
  // status and the unsaved flag stay.
  app.click("//button[@id='rename']");
  EXPECT_EQ(app.text(kDocBar + "/span[1]"), "second.json");
  EXPECT_EQ(app.text(cell(1, 1)), "5");
  EXPECT_EQ(app.text(kDocBar + "/span[2]"), "Unsaved");
  // Had the host been set up anew, this would be the message for an opened file and the cell would
  // be back at 1.
  EXPECT_EQ(status(app), "Ready");
  app.click(kSave);
  ASSERT_EQ(log_->saves.size(), 1u);
  // The opening brace shows JSON: the format is taken from the name at the time of the save, not
  // from the one the file was opened with.
  EXPECT_EQ(bytes_text(log_->saves[0]).substr(0, 1), "{");
}

// ---- mends ----------------------------------------------------------------

// On a busy machine the focus reaches the formula bar a moment after the
// first character: what is typed meanwhile still lands at the grid, and
// joins the edit instead of being dropped; Enter there commits it.
TEST_F(SheetHost, KeysTypedBeforeTheFocusMovesJoinTheEdit) {
  auto p = props();
  p.initial_csv = "1\n2\n3";
  TestApp app(os::SpreadsheetAppHost, p);
  app.start();
  // A4 is the first empty cell below the data, outside the range the formula adds up.
  app.click(cell(4, 1));
  for (const char* k : {"=", "S", "U", "M", "(", "A", "1", ":", "A", "3", ")"})
    EXPECT_TRUE(app.dispatch(kGrid, "keydown", chord(k, false))) << k;
  EXPECT_EQ(prop(app, kField, "value"), "=SUM(A1:A3)");
  app.dispatch(kGrid, "keydown", chord("Enter", false));
  // The cell shows the result, 1 + 2 + 3, while the field keeps the formula; the whole run of keys
  // is one commit and one report.
  EXPECT_EQ(app.text(cell(4, 1)), "6");
  EXPECT_EQ(log_->dirty, std::vector<bool>{true});
  // Escape at the grid gives the pending edit up.
  app.dispatch(kGrid, "keydown", chord("x", false));
  app.dispatch(kGrid, "keydown", chord("y", false));
  EXPECT_EQ(prop(app, kField, "value"), "xy");
  app.dispatch(kGrid, "keydown", chord("Escape", false));
  EXPECT_EQ(app.text(cell(4, 1)), "6");
  EXPECT_EQ(prop(app, kField, "value"), "=SUM(A1:A3)");
}

// Follows the list of focus calls through the test: grid at opening, field on the first key, grid
// after Enter, field on the second Enter, grid after Escape. Each entry pairs an element with the
// value passed to the call.
TEST_F(SheetHost, TypingAtTheGridGoesOnInTheFormulaBar) {
  auto p = props();
  p.initial_csv = "";
  TestApp app(os::SpreadsheetAppHost, p);
  app.start();
  const std::uint64_t grid = app.find_one(kGrid), field = app.find_one(kField);
  // The opened file's grid has the keyboard from the start.
  ASSERT_EQ(app.elements().focus_calls().size(), 1u);
  EXPECT_EQ(app.elements().focus_calls()[0], (std::pair<std::uint64_t, bool>{grid, true}));
  EXPECT_TRUE(app.dispatch(kGrid, "keydown", chord("1", false)));
  EXPECT_EQ(prop(app, kField, "value"), "1");
  ASSERT_EQ(app.elements().focus_calls().size(), 2u);
  EXPECT_EQ(app.elements().focus_calls()[1], (std::pair<std::uint64_t, bool>{field, true}));
  ASSERT_FALSE(app.document().evaluations().empty());
  // Equal start and end make a caret and no selection; if the first character were selected, the
  // next one typed would replace it.
  EXPECT_NE(app.document().evaluations().back()->script().find("setSelectionRange(n, n)"), std::string::npos);
  // The next characters reach the field, as the page types them there.
  app.input(kField, "12");
  app.input(kField, "123");
  app.dispatch(kField, "keydown", chord("Enter", false));
  EXPECT_EQ(app.text(cell(1, 1)), "123");
  // Still only one call more: typing in the field asks for no focus.
  ASSERT_EQ(app.elements().focus_calls().size(), 3u);
  EXPECT_EQ(app.elements().focus_calls()[2], (std::pair<std::uint64_t, bool>{grid, true}));
  // Enter starts from the cell's text; Escape gives the grid back too.
  app.dispatch(kGrid, "keydown", chord("Enter", false));
  // The commit left A1 active, so Enter on the grid opens the same cell again, this time with its
  // text and not empty.
  EXPECT_EQ(prop(app, kField, "value"), "123");
  EXPECT_EQ(app.elements().focus_calls().size(), 4u);
  app.dispatch(kField, "keydown", chord("Escape", false));
  EXPECT_EQ(app.elements().focus_calls().back(), (std::pair<std::uint64_t, bool>{grid, true}));
  // Moves keep the focus where it is.
  app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
  // Five as before the arrow key, so a plain move adds no call.
  EXPECT_EQ(app.elements().focus_calls().size(), 5u);
}

// Runs each action on a fresh host with the same three rows and expects either exactly one report
// of true or none at all.
TEST_F(SheetHost, EditsASaveWouldWriteMarkTheDocumentUnsaved) {
  struct Case {
    std::string name;
    std::function<void(TestApp&)> act;
    bool dirty;
  };
  // The tab is counted from 0 here and from 1 in the path, so 4 opens the fifth tab. The values
  // are captured by copy because the returned function runs after this call has ended.
  const auto ribbon = [](std::size_t tab, std::string title) {
    return [tab, title](TestApp& app) {
      app.click("//div[contains(@class,'pt-1')]/button[" + std::to_string(tab + 1) + "]");
      app.click("//button[@title='" + title + "']");
    };
  };
  const auto keys = [](std::vector<ui_runtime::KeyboardData> ks) {
    return [ks](TestApp& app) {
      for (const auto& k : ks) app.dispatch(kGrid, "keydown", k);
    };
  };
  // The extra argument makes the arrow extend the selection: once for A1 to A2, twice for A1 to
  // A3. The sort needs it, as 3 above 1 is out of order and so really changes.
  const auto down = chord("ArrowDown", false, true);
  const std::vector<Case> cases = {
      {"paste", keys({chord("c", true), chord("ArrowDown", false), chord("v", true)}), true},
      {"cut", keys({chord("x", true)}), true},
      {"fill down", [&](TestApp& app) {
         keys({down, down})(app);
         ribbon(0, "Fill down")(app);
       }, true},
      {"sort", [&](TestApp& app) {
         keys({down})(app);
         ribbon(4, "Sort selection")(app);
       }, true},
      {"undo and redo", [&](TestApp& app) {
         app.input(kField, "9");
         app.dispatch(kField, "keydown", chord("Enter", false));
         app.click(kSave);
         // The edit and the save have already reported true and false. Clearing them leaves only
         // what the undo reports: it takes the workbook away from what was just saved, so the
         // document is unsaved again.
         log_->dirty.clear();
         keys({chord("z", true)})(app);
       }, true},
      {"redo", [&](TestApp& app) {
         app.input(kField, "9");
         app.dispatch(kField, "keydown", chord("Enter", false));
         keys({chord("z", true)})(app);
         // Saving after the undo makes the saved state the one without the edit, so that the redo
         // is what departs from it.
         app.click(kSave);
         log_->dirty.clear();
         ribbon(0, "Redo")(app);
       }, true},
      {"pivot refresh", ribbon(1, "Refresh pivots"), true},
      {"added sheet", [](TestApp& app) { app.click(kTabs + "/button[@title='New sheet']"); }, true},
      {"nothing to undo", keys({chord("z", true)}), false},
      {"yellow fill", ribbon(0, "Yellow fill"), false},
      {"zoom", ribbon(6, "Zoom in"), false},
      {"chart", ribbon(1, "Insert pie chart"), false},
      {"copy", keys({chord("c", true)}), false},
  };
  for (const Case& c : cases) {
    log_->dirty.clear();
    auto p = props();
    p.initial_csv = "3\n1\n2\n";
    p.file_name = "t.csv";
    TestApp app(os::SpreadsheetAppHost, p);
    c.act(app);
    // The whole list is compared, so a second true for one action fails too.
    EXPECT_EQ(log_->dirty, c.dirty ? std::vector<bool>{true} : std::vector<bool>{}) << c.name;
    // The bar must agree with the callback; the file name in the props is needed here, since
    // without one there is no bar to look in.
    EXPECT_EQ(app.find(kDocBar + "/span[text()='Unsaved']").size(), c.dirty ? 1u : 0u) << c.name;
  }
}

// With the grid measured, the window follows the active cell within what
// fits of it: eight columns and twelve rows of the default size here.
TEST_F(SheetHost, TheWindowFollowsTheActiveCellWithinWhatFits) {
  auto p = props();
  p.initial_csv = "";
  TestApp app(os::SpreadsheetAppHost, p);
  app.start();
  // 40 + 16 of headers and padding, 8 columns of 64 and 12 rows of 20.
  app.elements().set(app.find_one(kGrid), {ui_runtime::Rect{0, 0, 40 + 16 + 8 * 64 + 10, 22 + 16 + 12 * 20 + 5}, {}, {}});
  // The new size is taken up on this event, not by setting it; settling comes before the first key
  // so that the moves use the measured window.
  app.dispatch(kGrid, "resize", ui_runtime::ResizeData{});
  app.settle();
  for (int i = 0; i < 40; ++i) app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
  for (int i = 0; i < 14; ++i) app.dispatch(kGrid, "keydown", chord("ArrowRight", false));
  // Forty steps down from row 1 give row 41, fourteen to the right of A give column 15, O.
  EXPECT_EQ(prop(app, kNameBox, "value"), "O41");
  // O is the eighth column shown, 41 the twelfth row.
  EXPECT_EQ(app.text("//thead/tr/th[2]"), "H");
  EXPECT_EQ(app.text("//tbody/tr[1]/th"), "30");
  for (int i = 0; i < 3; ++i) app.dispatch(kGrid, "keydown", chord("ArrowLeft", false));
  EXPECT_EQ(app.text("//thead/tr/th[2]"), "H");  // still in view: nothing moves
}

// The grid is not measured here, so the window keeps its default of 24 rows by 12 columns. It
// moves only as far as needed to keep the active cell in view.
TEST_F(SheetHost, TheWindowFollowsTheActiveCell) {
  auto p = props();
  p.initial_csv = "";
  TestApp app(os::SpreadsheetAppHost, p);
  const auto first_row = [&] { return app.text("//tbody/tr[1]/th"); };
  const auto last_row = [&] { return app.text("//tbody/tr[24]/th"); };
  // The active cell is known by its outline; exactly one must be drawn, so a window that lost it
  // fails at the step where that happens.
  const auto active_in_view = [&] {
    return app.find("//tbody/tr/td[contains(@style,'outline: 2px')]").size() == 1;
  };
  for (int i = 0; i < 40; ++i) {
    app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
    ASSERT_TRUE(active_in_view()) << i;
  }
  // Row 41 is the last of 24, so the first is 41 - 24 + 1 = 18.
  EXPECT_EQ(first_row(), "18");
  EXPECT_EQ(last_row(), "41");
  EXPECT_EQ(prop(app, kNameBox, "value"), "A41");
  for (int i = 0; i < 20; ++i) app.dispatch(kGrid, "keydown", chord("ArrowUp", false));
  // Twenty steps up reach row 21, still inside 18 to 41, so the window stays.
  EXPECT_EQ(first_row(), "18");
  for (int i = 0; i < 5; ++i) app.dispatch(kGrid, "keydown", chord("ArrowUp", false));
  // Five more reach row 16, above the window, which then starts at that very row.
  EXPECT_EQ(first_row(), "16");
  for (int i = 0; i < 15; ++i) app.dispatch(kGrid, "keydown", chord("Tab", false));
  // Fifteen tabs lead from column A to P, the 16th; with twelve columns shown the first is 16 - 12
  // + 1 = 5, E.
  EXPECT_EQ(app.text("//thead/tr/th[2]"), "E");
  EXPECT_EQ(app.text("//thead/tr/th[13]"), "P");
  EXPECT_TRUE(active_in_view());
  // A sheet tab shows A1 of that sheet again; the window stays 288 cells.
  app.click(kTabs + "/button[1]");
  EXPECT_EQ(first_row(), "1");
  EXPECT_EQ(app.text("//thead/tr/th[2]"), "A");
  EXPECT_EQ(app.find("//tbody/tr/td").size(), 288u);
}

// ---- outside input --------------------------------------------------------

TEST_F(SheetHost, OtherPeoplesTextsStayText) {
  const std::string hostile = "<b>x</b></style><script>alert(1)</script>\"'\n&amp;";
  std::string big(1 << 20, 'a');
  // Replaces as many characters as it puts in, so the text keeps its length of 1,048,576.
  big.replace(0, hostile.size(), hostile);
  // The texts go out through the XLSX export and come back through the host's opening, so they
  // must survive the file format as well as the page.
  ss::SpreadsheetWorkbook source;
  (void)source.rename_sheet(source.active_sheet, "<i>s\"x");
  (void)source.set_text("<i>s\"x", 1, 1, hostile);
  (void)source.set_text("<i>s\"x", 1, 2, big);
  auto p = props();
  p.initial_xlsx = *source.export_as(ss::ExportFormat::Xlsx);
  p.file_name = hostile + ".xlsx";
  TestApp app(os::SpreadsheetAppHost, p);
  EXPECT_EQ(app.text(kDocBar + "/span[1]"), hostile + ".xlsx");
  // Equal to the character: "&amp;" must stay five characters and the line break must be kept.
  EXPECT_EQ(app.text(cell(1, 1) + "/span"), hostile);
  EXPECT_EQ(app.text(cell(1, 2) + "/span").size(), big.size());
  EXPECT_EQ(app.text(kTabs + "/button[1]"), "<i>s\"x");
  EXPECT_TRUE(app.find("//b | //i | //script").empty());
  // A sheet name refused by the engine never reaches the page either.
  EXPECT_EQ(app.find("//style").size(), 1u);
  app.click(cell(1, 1));
  EXPECT_EQ(prop(app, kField, "value"), hostile);
  // Composing keys start no edit.
  ui_runtime::KeyboardData k = chord("a", false);
  // The same key without this flag would begin an edit; while an input method is composing, the
  // key belongs to it and the host stays in Ready.
  k.is_composing = true;
  EXPECT_FALSE(app.dispatch(kGrid, "keydown", k));
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Ready");
}

TEST_F(SheetHost, ATallSheetRendersItsWindowOnly) {
  std::string csv;
  csv.reserve(4'000'000);
  for (int i = 1; i <= 1'000'000; ++i) csv += std::to_string(i) + "\n";
  auto p = props();
  p.initial_csv = csv;
  TestApp app(os::SpreadsheetAppHost, p);
  // 24 rows by 12 columns, the same as for an empty sheet, however many rows the file has.
  EXPECT_EQ(app.find("//tbody/tr/td").size(), 288u);
  EXPECT_EQ(app.text(cell(24, 1)), "24");
  app.dispatch(kGrid, "keydown", chord("ArrowDown", false));
  // Row 2 is already in view, so the window has not moved.
  EXPECT_EQ(app.text(cell(24, 1)), "24");
}


// What a file held that the workbook cannot keep is named at opening and
// at each save; the first save goes to a copy unless the user replaces the
// original; a file that did not open is never written over.
TEST_F(SheetHost, LossesAreNamedAndTheFirstSaveOffersACopy) {
  // Declared before the props and the hosts because the callback below holds a reference to it.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> copies;
  auto p = props();
  p.file_name = "report.xlsx";
  p.initial_xlsx = merged_xlsx();
  p.on_save_as = ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)>(
      [&copies](std::string name, std::vector<std::uint8_t> b) { copies.emplace_back(std::move(name), std::move(b)); });
  {
    TestApp app(os::SpreadsheetAppHost, p);
    EXPECT_EQ(status(app), "Opened report.xlsx \u00B7 not kept: merged cells");
    app.click(kSave);
    // The first click hands out nothing: it opens a dialog, which offers the old name with "
    // (edited)" put before the ending.
    EXPECT_TRUE(log_->saves.empty());
    EXPECT_EQ(prop(app, "//input[@aria-label='New file name']", "value"), "report (edited).xlsx");
    app.click("//div[@role='dialog']//button[text()='Save as new file']");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].first, "report (edited).xlsx");
    ss::SpreadsheetWorkbook copy;
    // Opening the copy again shows that it is a whole workbook with the cell's value kept, though
    // the merge is gone.
    ASSERT_TRUE(copy.import_xlsx(copies[0].second));
    EXPECT_EQ(copy.raw_value_string("S", 1, 1), "5");
    EXPECT_EQ(status(app), "Saved as report (edited).xlsx \u00B7 not kept: merged cells");
    EXPECT_TRUE(app.find("//div[@role='dialog']").empty());
    // Once chosen, later saves go where the drive now has the document.
    app.click(kSave);
    EXPECT_EQ(log_->saves.size(), 1u);
    EXPECT_EQ(status(app), "Saved \u00B7 not kept: merged cells");
  }
  {
    // A new host on the same file asks again, as the choice is not remembered between hosts. The
    // log and the copies go on from the block above, with one of each.
    TestApp app(os::SpreadsheetAppHost, p);
    app.click(kSave);
    // Without its ending the name still counts as the original's, so the copy is refused. The
    // dialog stays open, and the next click is made in it.
    app.input("//input[@aria-label='New file name']", "report");
    app.click("//div[@role='dialog']//button[text()='Save as new file']");
    EXPECT_EQ(status(app), "Not saved: give the copy a name of its own");
    app.click("//div[@role='dialog']//button[text()='Replace report.xlsx (loses merged cells)']");
    // Replacing goes through the ordinary save, hence a second save and still one copy.
    EXPECT_EQ(log_->saves.size(), 2u);
    EXPECT_EQ(copies.size(), 1u);
  }
  {
    auto bad = props();
    bad.file_name = "broken.xlsx";
    // Begins like a zip archive and breaks off at once, so opening fails with a reason that the
    // status must carry.
    bad.initial_xlsx = std::vector<std::uint8_t>{'P', 'K', 3, 4, 0};
    TestApp app(os::SpreadsheetAppHost, bad);
    EXPECT_TRUE(status(app).starts_with("Could not open broken.xlsx: ")) << status(app);
    app.click(kSave);
    EXPECT_EQ(status(app), "Not saved: the file did not open");
    // The count has not moved: the refused save is told in the status bar and hands out no bytes.
    EXPECT_EQ(log_->saves.size(), 2u);
  }
}

TEST_F(SheetHost, EveryClassItRendersIsCompiled) {
  std::ifstream in(OFFICE_UI_APP_CSS);
  // Stops at once if the stylesheet cannot be read; going on would report nearly each class as
  // missing.
  ASSERT_TRUE(in) << OFFICE_UI_APP_CSS;
  std::stringstream ss_;
  ss_ << in.rdbuf();
  std::set<std::string> known = parlora_ui::test::stylesheet_classes(ss_.str());
  // The palette's own classes are in a style element the host renders, not in the compiled file,
  // so both sets are joined.
  for (const auto& c : parlora_ui::test::stylesheet_classes(std::string(office_ui::chrome::OFFICE_PALETTE_CSS)))
    known.insert(c);
  std::set<std::string> used;
  // Sees only what is in the page at the moment, so it has to be called again in each state that
  // shows other elements.
  auto collect = [&](TestApp& app) {
    for (auto id : app.find("//*[@class]")) {
      std::stringstream words(*app.dom().attribute(id, "class"));
      std::string w;
      while (words >> w) used.insert(w);
    }
  };
  auto p = props();
  p.file_name = "demo.xlsx";
  p.ai_panel = true;
  TestApp app(os::SpreadsheetAppHost, p);
  // Each ribbon tab brings its own buttons; positions in the path run from 1 to 7.
  for (int tab = 1; tab <= 7; ++tab) {
    app.click("//div[contains(@class,'pt-1')]/button[" + std::to_string(tab) + "]");
    collect(app);
  }
  // An edit brings up the "Unsaved" mark, whose classes appear in no earlier state.
  app.input(kField, "1");
  app.dispatch(kField, "keydown", chord("Enter", false));
  collect(app);
  auto lossy = props();
  lossy.file_name = "report.xlsx";
  lossy.initial_xlsx = merged_xlsx();
  TestApp asking(os::SpreadsheetAppHost, lossy);
  // With a lossy file the click opens the dialog for the copy, so that its classes are collected
  // too.
  asking.click(kSave);
  collect(asking);
  p.read_only = true;
  TestApp ro(os::SpreadsheetAppHost, p);
  collect(ro);
  // Checked in one direction: classes that are compiled but not seen here are no failure. Each
  // missing one is reported by name, without stopping at the first.
  for (const std::string& w : used) EXPECT_TRUE(known.count(w)) << w;
}

}  // namespace
}  // namespace sheet_test
