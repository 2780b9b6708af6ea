// The word processor host in the in-memory DOM: how it opens what it is
// mounted with, the document bar, the save flow and its order, when the
// document counts as unsaved, read-only mode, the status bar, the AI panel,
// a file that does not open, and every class it renders compiled.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "office/apps.hpp"
#include "office/archive.hpp"
#include "office/word/docx.hpp"
#include "office_ui/chrome/palette.hpp"
#include "../../../../parlora-ui/tests/stylesheet_classes.hpp"
#include "word_kit.hpp"

namespace word_test {
namespace {

const std::string kDocBar = "//div[contains(@class,'bg-zv-header px-3')]";
const std::string kSave = "//button[@title='Save']";

std::vector<std::uint8_t> docx_of(std::vector<std::string> texts) {
  return *office::docx::export_docx(editor_of(std::move(texts)).document, "");
}
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

class WordHost : public ::testing::Test {
 protected:
  std::shared_ptr<HostLog> log_ = std::make_shared<HostLog>();
  ow::WordAppHostProps props() { return host_props(log_); }
  std::string status(TestApp& app) { return app.text(kStatusBar + "/span[1]"); }
  bool unsaved(TestApp& app) { return !app.find(kDocBar + "/span[text()='Unsaved']").empty(); }
};

TEST_F(WordHost, SampleWithoutAnythingSavesAsDocumentTxt) {
  TestApp app(ow::WordAppHost, props());
  EXPECT_TRUE(app.find(kDocBar).empty());
  EXPECT_EQ(status(app), "Ready");
  const oe::Editor sample = oe::Editor::sample();
  EXPECT_EQ(app.text(kColumn + "/article[1]/div[2]"), sample.document.paragraphs[0].plain_text());
  const auto stats = sample.stats();
  EXPECT_EQ(app.text(kStatusBar + "/span[2]"), "\u00B6 " + std::to_string(stats.paragraphs) + "  Words " +
                                                   std::to_string(stats.words) + "  Chars " +
                                                   std::to_string(stats.characters));
  EXPECT_EQ(app.text(kStatusBar + "/span[3]"), sample.title + " \u00B7 Zoom 100%");
  EXPECT_TRUE(app.dispatch(kCanvas, "keydown", chord("s", true)));
  ASSERT_EQ(log_->saves.size(), 1u);
  const auto txt = office::apps::AppRegistry::builtin().save("document.txt", office::apps::OpenedDocument::word(sample));
  EXPECT_EQ(bytes_text(log_->saves[0]), bytes_text(*txt));
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"save " + std::to_string(txt->size()), "dirty false"}));
  EXPECT_EQ(status(app), "Saved");
  // The frame: the style block, then the row with the app frame.
  EXPECT_EQ(app.find("/uiroot/*").size(), 2u);
  EXPECT_EQ(app.text("/uiroot/style"), std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  EXPECT_EQ(attr(app, "/uiroot/div", "class"), "flex h-full min-h-0");
  EXPECT_EQ(attr(app, "/uiroot/div/div", "class"),
            "office-app flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border border-zv-border "
            "dark:border-zv-border-dark");
  EXPECT_EQ(app.text("//span[contains(@class,'tracking-wider')]"), "Word processor \u00B7 office");
}

TEST_F(WordHost, OpensDocxBeforeTextAndNamesTheFile) {
  auto p = props();
  p.initial_text = "# Not this\nbody";
  p.docx_bytes = docx_of({"From the DOCX"});
  p.file_name = "report.docx";
  TestApp app(ow::WordAppHost, p);
  EXPECT_EQ(app.text(kColumn + "/article[1]/div[2]"), "From the DOCX");
  EXPECT_EQ(app.text(kDocBar + "/span[1]"), "report.docx");
  EXPECT_EQ(status(app), "Opened report.docx");
  EXPECT_EQ(app.text(kStatusBar + "/span[3]"), " \u00B7 Zoom 100%");
  // Text alone: one paragraph per line, "#" lines as headings.
  auto t = props();
  t.initial_text = "# Head\nbody";
  TestApp text(ow::WordAppHost, t);
  EXPECT_EQ(text.text("//aside[contains(@class,'border-r')]/ul[1]/li"), "Head");
}

TEST_F(WordHost, SaveOrderAndTheUnsavedBadge) {
  auto p = props();
  p.docx_bytes = docx_of({"one", "two"});
  p.file_name = "report.docx";
  TestApp app(ow::WordAppHost, p);
  EXPECT_FALSE(unsaved(app));
  // The first key marks the document once, whatever the key.
  EXPECT_TRUE(app.dispatch(kCanvas, "keydown", chord("ArrowRight", false)));
  EXPECT_TRUE(unsaved(app));
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"dirty true"}));
  app.dispatch(kCanvas, "keydown", chord("x", false));
  app.dispatch(kCanvas, "keydown", chord("Shift", false, true));
  EXPECT_EQ(log_->calls.size(), 1u);
  app.click(kSave);
  ASSERT_EQ(log_->saves.size(), 1u);
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"dirty true", "save " + std::to_string(log_->saves[0].size()),
                                                   "dirty false"}));
  EXPECT_EQ(status(app), "Saved");
  EXPECT_FALSE(unsaved(app));
  const auto saved = office::docx::import_docx(log_->saves[0]);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->paragraphs[0].plain_text(), "oxne");
  // After a save the next key marks it again.
  app.dispatch(kCanvas, "keydown", chord("ArrowLeft", false));
  EXPECT_EQ(log_->calls.back(), "dirty true");
}

// A file that held what the document cannot keep says so at opening and
// at each save, and its first save asks: a copy under a new name, offered
// first, keeps the original; replacing it says what it loses.
TEST_F(WordHost, AFileWithLossesIsFirstSavedUnderANewName) {
  const std::string table =
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:r><w:drawing><a:graphic xmlns:a="a"><a:graphicData uri="x/picture"/></a:graphic></w:drawing></w:r></w:p>)"
      R"(<w:sectPr><w:headerReference w:id="rId9"/></w:sectPr>)";
  const auto foreign = [&] {
    const std::string doc =
        R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
        table + "</w:body></w:document>";
    return *office::archive::write_archive({{"word/document.xml", doc}});
  }();
  std::vector<std::pair<std::string, std::size_t>> copies;
  auto p = props();
  p.docx_bytes = foreign;
  p.file_name = "Demo/brief.docx";
  p.on_save_as = ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)>(
      [&copies](std::string name, std::vector<std::uint8_t> b) { copies.emplace_back(name, b.size()); });
  const std::string losses = "1 table's layout, 1 picture, headers and footers";
  const std::string dialog = "//div[@role='dialog']";
  {
    TestApp app(ow::WordAppHost, p);
    EXPECT_EQ(status(app), "Opened Demo/brief.docx \u00B7 not kept: " + losses);
    // The table's text is there to edit.
    EXPECT_EQ(app.text(kColumn + "/article[1]/div[2]"), "cell");
    app.dispatch(kCanvas, "keydown", chord("x", false));
    app.dispatch(kCanvas, "keydown", chord("s", true));
    EXPECT_TRUE(log_->saves.empty());
    ASSERT_FALSE(app.find(dialog).empty());
    EXPECT_NE(app.text(dialog).find("brief.docx held what this word processor cannot keep: " + losses),
              std::string::npos);
    EXPECT_EQ(prop(app, dialog + "//input", "value"), "brief (edited).docx");
    // Cancel writes nothing.
    app.click(dialog + "//button[text()='Cancel']");
    EXPECT_TRUE(app.find(dialog).empty());
    EXPECT_TRUE(log_->saves.empty() && copies.empty());
    EXPECT_EQ(status(app), "Not saved");
    // The copy under the name offered; the original is not written.
    app.click(kSave);
    app.click(dialog + "//button[text()='Save as new file']");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].first, "brief (edited).docx");
    EXPECT_TRUE(log_->saves.empty());
    EXPECT_EQ(status(app), "Saved as brief (edited).docx \u00B7 not kept: " + losses);
    EXPECT_FALSE(unsaved(app));
    // Later saves go where the first went, and still say what is left out.
    app.dispatch(kCanvas, "keydown", chord("y", false));
    app.click(kSave);
    EXPECT_TRUE(app.find(dialog).empty());
    EXPECT_EQ(log_->saves.size(), 1u);
    EXPECT_EQ(status(app), "Saved \u00B7 not kept: " + losses);
  }
  {
    // Replacing is offered in words that say what goes; a name typed
    // without an extension takes the original's; the copy needs a name of
    // its own.
    copies.clear();
    log_->saves.clear();
    TestApp app(ow::WordAppHost, p);
    app.click(kSave);
    EXPECT_EQ(app.text(dialog + "//button[starts-with(text(),'Replace')]"), "Replace brief.docx (loses " + losses + ")");
    app.input(dialog + "//input", "brief.docx");
    app.click(dialog + "//button[text()='Save as new file']");
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(status(app), "Not saved: give the copy a name of its own");
    app.input(dialog + "//input", " notes ");
    app.click(dialog + "//button[text()='Save as new file']");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].first, "notes.docx");
    TestApp again(ow::WordAppHost, p);
    again.click(kSave);
    again.click(dialog + "//button[starts-with(text(),'Replace')]");
    EXPECT_EQ(log_->saves.size(), 1u);
    EXPECT_EQ(status(again), "Saved \u00B7 not kept: " + losses);
  }
  // Without a way to save a copy, only replacing and cancelling are
  // offered.
  auto bare = p;
  bare.on_save_as = {};
  TestApp app(ow::WordAppHost, bare);
  app.click(kSave);
  EXPECT_TRUE(app.find(dialog + "//button[text()='Save as new file']").empty());
  EXPECT_FALSE(app.find(dialog + "//button[text()='Cancel']").empty());
}

TEST_F(WordHost, RibbonAndPaneEditsMarkTheDocumentOnce) {
  auto p = props();
  p.file_name = "a.docx";
  p.docx_bytes = docx_of({"one"});
  TestApp app(ow::WordAppHost, p);
  // Zoom, footer, comments and notes leave the document saved.
  app.click("//div[contains(@class,'pt-1')]/button[6]");
  app.click("//button[@title='Zoom in']");
  app.click("//div[contains(@class,'pt-1')]/button[2]");
  app.click("//button[@title='Set footer']");
  app.click("//div[contains(@class,'pt-1')]/button[5]");
  app.click("//button[@title='Comment']");
  app.click("//button[@title='Add revision note']");
  EXPECT_TRUE(log_->calls.empty());
  EXPECT_FALSE(unsaved(app));
  EXPECT_EQ(app.text(kStatusBar + "/span[3]"), " \u00B7 Zoom 110%");
  // The header text marks it.
  app.click("//div[contains(@class,'pt-1')]/button[2]");
  app.click("//button[@title='Set header']");
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"dirty true"}));
  EXPECT_TRUE(unsaved(app));
  app.click(kSave);
  EXPECT_FALSE(unsaved(app));
  // A paragraph change from the format pane and then the ribbon: once.
  app.click("//button[@title='Tab']");
  app.click("//div[contains(@class,'pt-1')]/button[1]");
  app.click("//button[@title='Center']");
  EXPECT_EQ(log_->calls.back(), "dirty true");
  EXPECT_EQ(std::count(log_->calls.begin(), log_->calls.end(), "dirty true"), 2);
  EXPECT_TRUE(unsaved(app));
  // The mouse moves the caret only.
  app.click(kSave);
  app.dispatch(text_box(1, 1), "mousedown", press_at(4));
  app.dispatch(kCanvas, "dblclick", press_at(0));
  EXPECT_FALSE(unsaved(app));
  EXPECT_EQ(attr(app, kCanvas, "class"), "min-h-0 flex-1 overflow-auto p-4 outline-none ring-2 ring-offset-1");
}

TEST_F(WordHost, ReadOnlyShowsTheBadgeAndNeverSaves) {
  auto p = props();
  p.file_name = "locked.docx";
  p.docx_bytes = docx_of({"x"});
  p.read_only = true;
  TestApp app(ow::WordAppHost, p);
  EXPECT_EQ(app.text(kDocBar + "/span[2]"), "Read-only");
  EXPECT_TRUE(app.find(kSave).empty());
  EXPECT_TRUE(app.dispatch(kCanvas, "keydown", chord("s", true)));
  EXPECT_TRUE(log_->saves.empty());
  EXPECT_TRUE(unsaved(app));
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"dirty true"}));
}

// Text comes from the canvas's hidden field: what is typed outside a
// composition, each composition's result once, control characters left
// out; the composition shows at the caret while it lasts, and keys of an
// input method or a dead key are left to the field.
TEST_F(WordHost, TheFieldTypesTextAndShowsTheComposition) {
  const std::string field = "//input[@data-ui-takes-text]";
  const std::string composing = kColumn + "//span[@data-composition]";
  auto p = props();
  p.initial_text = "ab";
  p.file_name = "a.docx";
  TestApp app(ow::WordAppHost, p);
  app.dispatch(text_box(1, 1), "mousedown", press_at(1e9));
  const auto text = [&] { return app.text(text_box(1, 1)); };
  ui_runtime::KeyboardData dead = chord("Dead", false);
  ui_runtime::KeyboardData enter = chord("Enter", false);
  enter.is_composing = true;
  ui_runtime::KeyboardData process = chord("Process", false);
  for (const auto& k : {dead, enter, process}) EXPECT_FALSE(app.dispatch(field, "keydown", k)) << k.key;
  EXPECT_EQ(text(), "ab");

  app.dispatch(field, "compositionstart", ui_runtime::CompositionData{});
  EXPECT_TRUE(app.find(composing).empty());
  app.dispatch(field, "compositionupdate", ui_runtime::CompositionData{"\u306b"});
  EXPECT_EQ(app.text(composing), "\u306b");
  app.dispatch(field, "compositionupdate", ui_runtime::CompositionData{"\u306b\u307b"});
  EXPECT_EQ(app.text(composing), "\u306b\u307b");
  EXPECT_EQ(text(), "ab\u306b\u307b");  // drawn over the line, not in it
  app.dispatch(field, "compositionend", ui_runtime::CompositionData{"\u65e5\u672c"});
  EXPECT_TRUE(app.find(composing).empty());
  EXPECT_EQ(text(), "ab\u65e5\u672c");
  EXPECT_TRUE(unsaved(app));
  // An end with nothing (a dead key's preview withdrawn) types nothing.
  app.dispatch(field, "compositionend", ui_runtime::CompositionData{});
  app.input(field, "\u00e9");
  app.input(field, "x\ty\x7F\xC2\x85z");
  EXPECT_EQ(text(), "ab\u65e5\u672c\u00e9xyz");
  // A plain key still types from its key-down, and Backspace still acts.
  EXPECT_TRUE(app.dispatch(field, "keydown", chord("q", false)));
  EXPECT_TRUE(app.dispatch(field, "keydown", chord("Backspace", false)));
  EXPECT_EQ(text(), "ab\u65e5\u672c\u00e9xyz");
}

TEST_F(WordHost, AFailedSaveShowsTheRegistryError) {
  auto p = props();
  p.file_name = "report.xyz";
  TestApp app(ow::WordAppHost, p);
  app.dispatch(kCanvas, "keydown", chord("a", false));
  app.click(kSave);
  EXPECT_EQ(status(app), "no app for type: .xyz");
  EXPECT_TRUE(log_->saves.empty());
  EXPECT_TRUE(unsaved(app));
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"dirty true"}));
}

TEST_F(WordHost, AFileThatDidNotOpenIsNeverWrittenOver) {
  auto p = props();
  p.file_name = "broken.docx";
  p.docx_bytes = std::vector<std::uint8_t>{'n', 'o', 'p', 'e'};
  TestApp app(ow::WordAppHost, p);
  EXPECT_EQ(status(app), "Could not open broken.docx: not a ZIP/DOCX");
  // The sample shows, but neither the button nor Ctrl+S saves it.
  EXPECT_EQ(app.text(kColumn + "/article[1]/div[2]"), oe::Editor::sample().document.paragraphs[0].plain_text());
  app.dispatch(kCanvas, "keydown", chord("q", false));
  app.click(kSave);
  EXPECT_EQ(status(app), "Not saved: the file did not open");
  app.dispatch(kCanvas, "keydown", chord("s", true));
  EXPECT_TRUE(log_->saves.empty());
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"dirty true"}));
}

TEST_F(WordHost, LongLinesAndPipesShowAsText) {
  // A line of one 1 MiB word, a long line of words, ten thousand pipes and
  // markup, laid out with the page's measure.
  std::string word(1 << 20, 'w');
  std::string words;
  while (words.size() < (1u << 16)) words += "lorem ipsum dolor ";
  auto p = props();
  p.initial_text = word + "\n" + words + "\n" + std::string(10000, '|') + "\n<b>x</b> & </style>";
  TestApp app(ow::WordAppHost, p);
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_EQ(app.find("//table/tr/td").size(), 1u);
  EXPECT_FALSE(app.find("//span[text()='</style>']").empty());
  const auto stats_text = app.text(kStatusBar + "/span[2]");
  EXPECT_TRUE(stats_text.starts_with("\u00B6 4  Words ")) << stats_text;
  // A press far right of a line and keys at the end of the document stay
  // inside it.
  app.dispatch(line_at(1, 1), "mousedown", press_at(1e9));
  app.dispatch(kCanvas, "keydown", chord("ArrowRight", false));
  app.dispatch(kCanvas, "keydown", chord("x", false));
  EXPECT_FALSE(app.find(kCaret).empty());
}

TEST_F(WordHost, TheAiPanelIsBoundToTheEditor) {
  auto p = props();
  p.ai_open = true;
  TestApp app(ow::WordAppHost, p);
  EXPECT_EQ(app.text("/uiroot/div/aside/p[1]"), "Verore VE");
  app.find_one("//button[@title='Hide Verore VE']");
  app.click("/uiroot/div/aside/button");
  EXPECT_TRUE(app.find("/uiroot/div/aside").empty());
  app.click("//button[@title='Show Verore VE']");
  EXPECT_FALSE(app.find("/uiroot/div/aside").empty());
}

TEST_F(WordHost, EveryClassItRendersIsCompiled) {
  std::ifstream in(OFFICE_UI_APP_CSS);
  ASSERT_TRUE(in) << OFFICE_UI_APP_CSS;
  std::stringstream css;
  css << in.rdbuf();
  std::set<std::string> known = parlora_ui::test::stylesheet_classes(css.str());
  for (const auto& c : parlora_ui::test::stylesheet_classes(std::string(office_ui::chrome::OFFICE_PALETTE_CSS)))
    known.insert(c);
  std::set<std::string> used;
  auto collect = [&](TestApp& app) {
    for (auto id : app.find("//*[@class]")) {
      std::stringstream words(*app.dom().attribute(id, "class"));
      std::string w;
      while (words >> w) used.insert(w);
    }
  };
  auto p = props();
  p.file_name = "demo.docx";
  p.ai_open = true;
  TestApp app(ow::WordAppHost, p);
  app.dispatch(kCanvas, "keydown", chord("a", false));
  app.dispatch(kCanvas, "focus", ui_runtime::FocusData{}, false);
  for (int tab = 1; tab <= 6; ++tab) {
    app.click("//div[contains(@class,'pt-1')]/button[" + std::to_string(tab) + "]");
    if (tab == 2) {
      app.click("//button[@title='Insert table']");
      app.click("//button[@title='Insert image placeholder']");
    }
    if (tab == 5) app.click("//button[@title='Comment']");
    collect(app);
  }
  p.read_only = true;
  TestApp ro(ow::WordAppHost, p);
  collect(ro);
  // The save question of a file with losses.
  auto lossy = props();
  lossy.file_name = "t.docx";
  lossy.docx_bytes = *office::archive::write_archive(
      {{"word/document.xml",
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:tbl/></w:body></w:document>)"}});
  lossy.on_save_as = ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)>([](std::string, std::vector<std::uint8_t>) {});
  TestApp asking(ow::WordAppHost, lossy);
  asking.click(kSave);
  ASSERT_FALSE(asking.find("//div[@role='dialog']").empty());
  collect(asking);
  EXPECT_TRUE(used.count("[&>span]:pointer-events-none"));
  for (const auto& c : used) EXPECT_TRUE(known.count(c)) << "class not in the stylesheet: " << c;
}

}  // namespace
}  // namespace word_test
