// The notes host in the in-memory DOM: what it opens and shows, the status
// texts, the save flow and read-only mode, the unsaved mark, the print
// preview, every ribbon control, hostile bundles, and the classes it
// renders against the compiled stylesheet.
#include <fstream>
#include <set>
#include <sstream>

#include "../../../../parlora-ui/tests/stylesheet_classes.hpp"
#include "notes_kit.hpp"
#include "office_ui/chrome/palette.hpp"

namespace notes_test {
namespace {

using BK = nm::BlockKind;

struct HostLog {
  std::vector<std::string> calls;  // "save N" and "dirty B", in order
  std::vector<std::vector<std::uint8_t>> saves;
};

on::NotePadAppHostProps host_props(const std::shared_ptr<HostLog>& log) {
  on::NotePadAppHostProps p;
  p.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([log](std::vector<std::uint8_t> b) {
    log->calls.push_back("save");
    log->saves.push_back(std::move(b));
  });
  p.on_dirty = ui_runtime::Callback<void(bool)>(
      [log](bool d) { log->calls.push_back(d ? "dirty true" : "dirty false"); });
  return p;
}

std::vector<std::uint8_t> bundle(const nm::NotesWorkspace& ws) { return *office::notes::io::export_note(ws); }

const std::string kStatusBar = "//div[contains(@style,'--of-status-bg')]";
const std::string kTabBar = "//div[contains(@class,'pt-1')]/button";
std::string status_left(TestApp& app) { return app.text(kStatusBar + "/span[2]"); }
std::string status_right(TestApp& app) { return app.text(kStatusBar + "/span[3]"); }

TEST(NotesHost, OpensShowsAndSaves) {
  auto log = std::make_shared<HostLog>();
  // No bytes, no name: the demo, no header, "Ready", Ctrl+S saves anyway.
  {
    TestApp app(on::NotePadAppHost, host_props(log));
    app.start();
    EXPECT_TRUE(app.find(titled("Save")).empty());
    EXPECT_EQ(status_left(app), "Ready");
    EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Edit");
    EXPECT_EQ(status_right(app), "Weekly standup  \u00B7  mod 1700000000001  \u00B7  Zoom 100%");
    EXPECT_EQ(app.text("//div[contains(@class,'np-title')]"), "Weekly standup");
    app.dispatch(kWrap, "keydown", chord("s", true));
    ASSERT_EQ(log->saves.size(), 1u);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"save", "dirty false"}));
    EXPECT_EQ(status_left(app), "Saved");
    auto back = office::notes::io::import_note(log->saves[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, office::notes::seed::seed_workspace());
  }
  // A bundle with a name: typed text marks it unsaved once; the Save
  // button saves, clears the mark and tells the shell in order.
  log = std::make_shared<HostLog>();
  auto p = host_props(log);
  p.initial_bytes = bundle(one_page({text_block(BK::Paragraph, "p", "abc")}));
  p.file_name = "mine.note";
  TestApp app(on::NotePadAppHost, p);
  app.start();
  EXPECT_EQ(status_left(app), "Opened mine.note");
  EXPECT_EQ(status_right(app), "Inbox  \u00B7  mod 5  \u00B7  Zoom 100%");
  EXPECT_EQ(app.text("//span[text()='mine.note']"), "mine.note");
  // Zoom, the pane's tab and the page shown are no edits.
  app.click(kTabBar + "[5]");
  app.click(titled("Zoom in"));
  app.click(titled("Zoom in"));
  EXPECT_EQ(status_right(app), "Inbox  \u00B7  mod 5  \u00B7  Zoom 120%");
  app.click(kPane + "/div[1]/button[2]");
  app.click(kTabBar + "[3]");
  app.click(titled("Draw mode"));
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Draw");
  app.click(titled("Draw mode"));
  EXPECT_TRUE(log->calls.empty());
  EXPECT_TRUE(app.find("//span[text()='Unsaved']").empty());
  app.click(kBody + "/div[1]");
  app.dispatch(kWrap, "keydown", chord("x", false));
  app.dispatch(kWrap, "keydown", chord("y", false));
  EXPECT_EQ(log->calls, (std::vector<std::string>{"dirty true"}));
  EXPECT_FALSE(app.find("//span[text()='Unsaved']").empty());
  app.click(titled("Save"));
  EXPECT_EQ(log->calls, (std::vector<std::string>{"dirty true", "save", "dirty false"}));
  EXPECT_TRUE(app.find("//span[text()='Unsaved']").empty());
  auto saved = office::notes::io::import_note(log->saves.back());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->active_page()->body[0].plain_text(), "xyabc");
  // Undo is an edit too.
  app.dispatch(kWrap, "keydown", chord("z", true));
  EXPECT_EQ(log->calls.back(), "dirty true");
}

TEST(NotesHost, FailuresAndReadOnly) {
  auto log = std::make_shared<HostLog>();
  // A name of the word app: the registry refuses.
  auto p = host_props(log);
  p.file_name = "notes.txt";
  {
    TestApp app(on::NotePadAppHost, p);
    app.click(titled("Save"));
    EXPECT_EQ(status_left(app), "document type mismatch");
    EXPECT_TRUE(log->saves.empty());
  }
  // Bytes that are no bundle: the demo shows, the status says why, and no
  // save writes the demo over the file.
  p.file_name = "broken.note";
  p.initial_bytes = std::vector<std::uint8_t>{};
  {
    TestApp app(on::NotePadAppHost, p);
    app.start();
    EXPECT_EQ(status_left(app).rfind("Could not open broken.note: ", 0), 0u) << status_left(app);
    EXPECT_EQ(app.text("//div[contains(@class,'np-title')]"), "Weekly standup");
    app.click(titled("Save"));
    app.dispatch(kWrap, "keydown", chord("s", true));
    EXPECT_EQ(status_left(app), "Not saved: the file did not open");
    EXPECT_TRUE(log->saves.empty());
  }
  // Read-only: the badge, no Save button, Ctrl+S calls nothing; edits stay
  // in memory.
  p.initial_bytes.reset();
  p.file_name = "ro.note";
  p.read_only = true;
  TestApp app(on::NotePadAppHost, p);
  app.start();
  EXPECT_FALSE(app.find("//span[text()='Read-only']").empty());
  EXPECT_TRUE(app.find(titled("Save")).empty());
  app.dispatch(kWrap, "keydown", chord("s", true));
  EXPECT_TRUE(log->saves.empty());
  EXPECT_EQ(status_left(app), "Opened ro.note");
}

TEST(NotesHost, FileMessagesExportsAndReload) {
  auto log = std::make_shared<HostLog>();
  auto p = host_props(log);
  p.file_name = "x.note";
  TestApp app(on::NotePadAppHost, p);
  app.click(kTabBar + "[2]");
  app.click(titled("Download .note"));
  const std::string left = status_left(app);
  EXPECT_EQ(left.rfind("Exported .note (", 0), 0u) << left;
  const auto scripts = app.document().evaluations();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0]->script().find("workspace.note"), std::string::npos);
  app.click(titled("Export Markdown"));
  EXPECT_EQ(status_left(app), "Markdown exported");
  EXPECT_NE(app.document().evaluations().back()->script().find("notes.md"), std::string::npos);
  app.click(titled("Export HTML"));
  EXPECT_EQ(status_left(app), "HTML exported");
  app.click(titled("Export plain"));
  EXPECT_EQ(status_left(app), "Plain text exported");
  // Later status texts stay behind the File message.
  app.dispatch(kWrap, "keydown", chord("s", true));
  EXPECT_EQ(status_left(app), "Plain text exported");

  // Reload: the same workspace, a fresh editor (no undo, zoom 100, pen).
  app.click(kTabBar + "[5]");
  app.click(titled("Zoom in"));
  app.click(kTabBar + "[3]");
  app.click(titled("Eraser"));
  app.click(kTabBar + "[2]");
  app.click(titled("Divider"));
  app.click(titled("Paste base64 not supported \u2014 use Import seed"));
  EXPECT_EQ(status_left(app), "Reloaded via .note round-trip");
  EXPECT_EQ(status_right(app).substr(status_right(app).size() - 9), "Zoom 100%");
  EXPECT_EQ(app.text(kStatusBar + "/span[1]"), "Edit");
  const std::size_t blocks = app.find(kBody + "/div").size();
  app.click(kTabBar + "[1]");
  app.click(titled("Undo"));
  EXPECT_EQ(app.find(kBody + "/div").size(), blocks) << "nothing to undo after a reload";
}

TEST(NotesHost, PrintPreviewShowsTheDocumentAsText) {
  auto log = std::make_shared<HostLog>();
  auto p = host_props(log);
  p.file_name = "x.note";
  p.initial_bytes = bundle(one_page({text_block(BK::Paragraph, "p", "<script>parent.hacked=1</script>"),
                                     text_block(BK::Paragraph, "q", "<img src=x onerror=alert(1)></iframe>")}));
  TestApp app(on::NotePadAppHost, p);
  std::vector<std::string> printed;
  app.provide_root_context(on::DocumentPrinter{[&printed](std::string html, ui_runtime::Sender<std::string> done) {
    printed.push_back(std::move(html));
    done.send("");
  }});
  app.click(kTabBar + "[2]");
  EXPECT_TRUE(app.find("//div[contains(@class,'np-print-overlay')]").empty());
  app.click(titled("Print / PDF"));
  const std::string doc = attr(app, "//iframe", "srcdoc");
  EXPECT_EQ(doc, office::notes::io::export_print_html(*office::notes::io::import_note(*p.initial_bytes)));
  EXPECT_EQ(doc.find("<script>"), std::string::npos);
  EXPECT_EQ(doc.find("<img"), std::string::npos);
  EXPECT_EQ(doc.find("</iframe>"), std::string::npos);
  EXPECT_NE(doc.find("&lt;script&gt;"), std::string::npos);
  app.click("//button[text()='Print / Save PDF']");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], doc);
  EXPECT_EQ(status_left(app), "Printed");
  app.click("//button[text()='Close']");
  EXPECT_TRUE(app.find("//div[contains(@class,'np-print-overlay')]").empty());
  // Without a printer the button says so.
  TestApp bare(on::NotePadAppHost, p);
  bare.click(kTabBar + "[2]");
  bare.click(titled("Print / PDF"));
  bare.click("//button[text()='Print / Save PDF']");
  EXPECT_EQ(status_left(bare), "Not printed: printing is not available here");
}

// Every ribbon control, in the harness: what each changes.
TEST(NotesRibbon, EveryControl) {
  Mounted m([] { return one_page({text_block(BK::Paragraph, "p", "abc")}); });
  const auto click = [&](const std::string& t) { m.app->click(titled(t)); };
  const auto kinds = [&] {
    std::string out;
    for (const auto& b : m.page().body) out += std::to_string(static_cast<int>(b.kind)) + ",";
    return out;
  };
  // Home.
  click("Copy");
  click("Paste");
  EXPECT_EQ(m.page().body[0].plain_text(), "abcabc");
  click("Cut");
  EXPECT_EQ(m.page().body[0].plain_text(), "ababc");
  click("Bold");
  EXPECT_TRUE(m.ed().typing_style.bold);
  const std::string pressed = attr(*m.app, titled("Bold"), "style");
  EXPECT_NE(pressed, attr(*m.app, titled("Italic"), "style")) << "the toggle shows the flag";
  click("Italic");
  click("Underline");
  click("Bold");
  EXPECT_EQ((std::vector<bool>{m.ed().typing_style.bold, m.ed().typing_style.italic, m.ed().typing_style.underline}),
            (std::vector<bool>{false, true, true}));
  for (const auto& [t, k] : std::vector<std::pair<std::string, BK>>{
           {"Bullet", BK::Bullet}, {"Numbered", BK::Numbered}, {"To Do", BK::Todo}, {"Heading 1", BK::Heading}}) {
    click(t);
    EXPECT_EQ(m.page().body[0].kind, k) << t;
  }
  click("Heading 2");
  EXPECT_EQ(m.page().body[0].level, 2);
  click("Undo");
  EXPECT_EQ(m.page().body[0].level, 1);
  click("Redo");
  EXPECT_EQ(m.page().body[0].level, 2);
  for (const auto& [t, title] : std::vector<std::pair<std::string, std::string>>{
           {"Meeting template", "Meeting"}, {"Todo template", "Tasks"}, {"Lecture template", "Lecture"},
           {"Add subpage", "Subpage"}, {"New blank page", "Untitled"}}) {
    m.slot->status->set("-");
    click(t);
    EXPECT_EQ(m.page().title, title) << t;
    EXPECT_EQ(m.slot->status->peek(), t == "New blank page" ? "Page added" : "-") << t;
  }

  // Insert.
  m.tab(1);
  click("Insert table");
  ASSERT_EQ(m.page().body.size(), 2u);
  EXPECT_EQ(m.page().body[1].table, (nm::NoteTable{3, std::vector<std::string>(9)}));
  m.edit([](NotesEditor& e) { e.caret_block = 1; });
  click("Divider");
  click("Chart block");
  click("Attachment");
  click("Record ~2s via browser mic into .note");
  EXPECT_EQ(m.slot->status->peek(), "Desktop: inserted stub WAV (mic needs web)");
  EXPECT_EQ(kinds(), "0,5,12,10,7,8,");
  EXPECT_EQ(m.page().body[5].label, "Desktop stub");
  const nm::Bytes* att = m.ed().workspace.assets.get(m.page().body[4].asset_id);
  ASSERT_NE(att, nullptr);
  EXPECT_EQ(std::string(att->begin(), att->end()), "hello from note pad");
  m.app->input("//input[contains(@class,'font-mono')]", "a^2");
  click("Insert equation");
  EXPECT_EQ(m.page().body[6].latex, "a^2");
  m.app->input("//input[contains(@class,'w-28')]", "Untitled");
  click("Insert page link");
  EXPECT_EQ(m.page().body[7].kind, BK::PageLink);
  EXPECT_TRUE(m.page().body[7].page_id.has_value());
  click("Text container");
  click("Shape");
  click("Floating chart");
  EXPECT_EQ(m.page().objects.size(), 3u);
  EXPECT_EQ(m.ed().pane_tab, 3);
  EXPECT_EQ(m.slot->status->peek(), "Chart inserted \u2014 drag to move, edit in Format");
  m.edit([](NotesEditor& e) { e.selected_objects = {e.page()->objects[0].meta.id}; });
  click("Bring to front");
  EXPECT_GT(m.page().objects[0].meta.z, m.page().objects[2].meta.z);
  click("Delete objects");
  EXPECT_EQ(m.page().objects.size(), 2u);
  click("Print / PDF");
  EXPECT_EQ(m.slot->print_html->peek(), office::notes::io::export_print_html(m.ed().workspace));

  // Draw.
  m.tab(2);
  click("Highlighter");
  EXPECT_EQ((std::tuple{m.ed().ink_tool, m.ed().ink_color, m.ed().ink_width, m.ed().ink_mode}),
            (std::tuple{nm::InkTool::Highlighter, std::string("#FFE066"), 12.0f, true}));
  click("Draw mode");
  click("Draw mode");
  EXPECT_EQ(m.ed().ink_tool, nm::InkTool::Highlighter);
  click("Pen");
  EXPECT_EQ(m.ed().ink_color, "#FFE066");
  EXPECT_EQ(prop(*m.app, "//input[@type='range']", "value"), "12");
  m.app->input("//input[@type='range']", "");
  EXPECT_EQ(m.ed().ink_width, 12.0f);
  m.app->input("//input[@type='range']", "30.5");
  EXPECT_EQ(m.ed().ink_width, 30.5f);
  m.app->input("//input[@type='color']", "#00ff00");
  EXPECT_EQ(m.ed().ink_color, "#00ff00");
  click("Eraser");
  click("Draw mode");
  EXPECT_FALSE(m.ed().ink_mode);
  EXPECT_EQ(m.ed().ink_tool, nm::InkTool::Eraser);
  m.edit([](NotesEditor& e) { e.workspace.active_page_mut()->ink.push_back(stroke("ink-9", {{1, 1}, {2, 2}})); });
  click("Clear all strokes");
  EXPECT_TRUE(m.page().ink.empty());
  m.app->dispatch(kWrap, "keydown", chord("z", true));
  EXPECT_EQ(m.page().ink.size(), 1u);

  // Review.
  m.tab(3);
  m.edit([](NotesEditor& e) { e.caret_block = 0; });
  for (const char* t : {"To Do", "Important", "Question", "Idea", "Critical"}) click(std::string("Tag block: ") + t);
  EXPECT_EQ(m.page().body[0].tags.size(), 5u);
  const std::size_t page_tags = m.page().tags.size();
  click("Important on page");
  EXPECT_EQ(m.page().tags.size(), page_tags + 1);
  click("Show comments");
  EXPECT_EQ(m.ed().pane_tab, 2);
  click("Tag summary");
  EXPECT_EQ(m.ed().pane_tab, 1);

  // View: zoom in steps of 10 between 50 and 200; any tab past 4 is View.
  m.tab(7);
  for (int i = 0; i < 12; ++i) click("Zoom in");
  EXPECT_EQ(m.ed().zoom, 200u);
  for (int i = 0; i < 20; ++i) click("Zoom out");
  EXPECT_EQ(m.ed().zoom, 50u);
  click("Reset zoom");
  EXPECT_EQ(m.ed().zoom, 100u);
  const std::size_t books = m.ed().workspace.notebooks.size();
  click("Add notebook");
  click("Add section");
  click("Add section group");
  ASSERT_EQ(m.ed().workspace.notebooks.size(), books + 1);
  EXPECT_EQ(m.ed().workspace.notebooks.back().title, "New notebook");
  EXPECT_EQ(m.ed().workspace.notebooks.back().root.size(), 3u);

  // Reload through the bundle: the same workspace in a fresh editor.
  m.tab(1);
  m.edit([](NotesEditor& e) {
    e.zoom = 150;
    e.ink_tool = nm::InkTool::Eraser;
    e.pane_tab = 2;
  });
  const nm::NotesWorkspace before = m.ed().workspace;
  click("Paste base64 not supported \u2014 use Import seed");
  EXPECT_EQ(m.ed().workspace, before);
  EXPECT_TRUE(m.ed().undo_stack.empty());
  EXPECT_EQ((std::tuple{m.ed().zoom, m.ed().ink_tool, m.ed().pane_tab}), (std::tuple{100u, nm::InkTool::Pen, std::uint8_t{0}}));
  EXPECT_EQ(m.slot->file_status->peek(), "Reloaded via .note round-trip");
}

// Hostile bundles: each opens to a clear state, renders, and takes a click
// on every tab.
TEST(NotesHost, HostileBundles) {
  // A table claiming more columns than a table may hold is refused with
  // the bundle, in the reader's words; one at the bound draws them all.
  nm::Block wide;
  wide.kind = BK::Table;
  wide.table = nm::NoteTable{std::uint64_t{1} << 32, {"only"}};
  {
    auto log = std::make_shared<HostLog>();
    auto p = host_props(log);
    p.initial_bytes = *office::notes::io::export_note(one_page({wide}, {}));
    p.file_name = "wide.note";
    TestApp app(on::NotePadAppHost, p);
    app.start();
    EXPECT_EQ(status_left(app).rfind("Could not open wide.note: json: invalid value: integer `4294967296`, expected at "
                                      "most 1000 columns", 0),
              0u)
        << status_left(app);
  }
  wide.table.cols = nm::kMaxTableColumns;
  nm::Block ghost;
  ghost.kind = BK::Image;
  ghost.asset_id = "asset-404";
  ghost.alt = "gone";
  nm::Block link;
  link.kind = BK::PageLink;
  link.page_id = "page-404";
  link.title = "Nowhere";
  nm::Block big;
  big.kind = BK::Image;
  big.asset_id = "asset-big";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  nm::NotesWorkspace ws = one_page(
      {wide, ghost, link, big, text_block(BK::Paragraph, "dup", "<script>x</script>"), text_block(BK::Paragraph, "dup", "b")},
      {text_object("obj-1", {nan, nan, nan, nan}), text_object("obj-1", {1e30f, -1e30f, 3e38f, 1e9f})});
  ws.assets.insert("asset-big", "image/png", "big.png", nm::Bytes(64u << 20, 7));
  auto bytes = office::notes::io::export_note(ws);
  ASSERT_TRUE(bytes);
  auto log = std::make_shared<HostLog>();
  auto p = host_props(log);
  p.initial_bytes = *bytes;
  p.file_name = "hostile.note";
  TestApp app(on::NotePadAppHost, p);
  app.start();
  EXPECT_EQ(status_left(app), "Opened hostile.note");
  EXPECT_EQ(app.find(kBody + "/div[1]/table/tr/td").size(), 1000u);
  EXPECT_EQ(app.text(kBody + "/div[2]"), "[image: gone]");
  app.click(kBody + "/div[3]/button");
  EXPECT_EQ(app.text("//div[contains(@class,'np-title')]"), "Inbox");
  EXPECT_EQ(attr(app, kBody + "/div[4]//img", "src").size(), 22 + (std::size_t{64} << 20) / 3 * 4 + 4);
  EXPECT_EQ(app.text(kBody + "/div[5]"), "<script>x</script>");
  for (int t = 1; t <= 5; ++t) app.click(kTabBar + "[" + std::to_string(t) + "]");
  app.click("//div[contains(@class,'np-freeform')]/div[1]");
  app.dispatch("//div[contains(@class,'np-freeform')]/div[1]", "mousedown", held(0, 0));
  app.dispatch(kWrap, "mousemove", held(5, 5));
  app.dispatch(kWrap, "mouseup", held(5, 5));
  app.click(titled("Save"));
  EXPECT_EQ(log->saves.size(), 1u);

}

// The host keeps drawings across object moves and strokes: whatever edit
// follows them still shows.
TEST(NotesHost, DrawingsFollowEveryEditAfterQuietOnes) {
  auto log = std::make_shared<HostLog>();
  auto p = host_props(log);
  nm::NotesWorkspace ws = one_page({text_block(BK::Paragraph, "p", "abc")}, {text_object("obj-1", {80, 120, 240, 120})});
  nm::SectionGroup g{"g-1", "Group", {nm::NavNode{nm::Section{"s-2", "Inner", "#123456", {nm::Page::blank("p2", "Inside", 1)}}}}, false};
  ws.notebooks[0].root.push_back(nm::NavNode{std::move(g)});
  p.initial_bytes = bundle(ws);
  TestApp app(on::NotePadAppHost, p);
  app.start();
  const std::string box = "//div[contains(@class,'np-freeform')]/div[1]";
  app.dispatch(box, "mousedown", held(0, 0));
  app.dispatch(kWrap, "mousemove", held(10, 0));
  app.dispatch(kWrap, "mousemove", held(20, 0));
  app.dispatch(kWrap, "mouseup", held(20, 0));
  EXPECT_NE(attr(app, box, "style").find("left:100px"), std::string::npos);
  // A fold of the group between quiet edits shows.
  app.click("//div[contains(@class,'np-sec-rail')]/div[3]/button");
  EXPECT_TRUE(app.find("//div[contains(@class,'np-sec-rail')]/div[3]/div").empty());
  app.click(kBody + "/div[1]");
  app.dispatch(kWrap, "keydown", chord("z", false));
  EXPECT_EQ(app.text(kBody + "/div[1]"), "zabc");
  app.click(kTabBar + "[3]");
  app.click(titled("Pen"));
  app.dispatch(kSheet, "mousedown", held(10, 10));
  app.dispatch(kWrap, "mousemove", held(30, 30));
  app.dispatch(kWrap, "mouseup", held(30, 30));
  EXPECT_EQ(app.find(kInk + "/*[local-name()='path']").size(), 1u);
  app.dispatch(kWrap, "keydown", chord("z", true));
  EXPECT_TRUE(app.find(kInk + "/*[local-name()='path']").empty());
  app.dispatch(kWrap, "keydown", chord("z", true));
  EXPECT_EQ(app.text(kBody + "/div[1]"), "abc");
  app.dispatch(kWrap, "keydown", chord("z", true));
  EXPECT_NE(attr(app, box, "style").find("left:80px"), std::string::npos);
  // The right pane's Format fields follow a drag.
  app.click(titled("Draw mode"));
  app.dispatch(box, "mousedown", held(0, 0));
  app.dispatch(kWrap, "mousemove", held(5, 0));
  app.dispatch(kWrap, "mouseup", held(5, 0));
  EXPECT_EQ(prop(app, kPane + "//label[1]/input", "value"), "85");
}

TEST(NotesHost, EveryClassItRendersIsCompiledAndBothEdgesScroll) {
  std::ifstream in(OFFICE_UI_APP_CSS);
  ASSERT_TRUE(in) << OFFICE_UI_APP_CSS;
  std::stringstream css;
  css << in.rdbuf();
  std::set<std::string> known = parlora_ui::test::stylesheet_classes(css.str());
  for (const auto& c : parlora_ui::test::stylesheet_classes(std::string(office_ui::chrome::OFFICE_PALETTE_CSS))) known.insert(c);
  for (const auto& c : parlora_ui::test::stylesheet_classes(std::string(on::notes_css()))) known.insert(c);
  // The hooks the screen's parts are found by; no rule styles them.
  for (const char* c : {"np-app", "np-canvas-wrap", "np-title", "np-body", "np-freeform", "np-ink", "np-right",
                        "np-nb-rail", "np-sec-rail", "np-print-overlay"})
    known.insert(c);
  std::set<std::string> used;
  const auto collect = [&](TestApp& app) {
    for (auto id : app.find("//*[@class]")) {
      std::stringstream words(*app.dom().attribute(id, "class"));
      std::string w;
      while (words >> w) used.insert(w);
    }
  };
  auto log = std::make_shared<HostLog>();
  auto p = host_props(log);
  p.file_name = "all.note";
  TestApp app(on::NotePadAppHost, p);
  app.start();
  app.click(kBody + "/div[1]");
  app.dispatch(kWrap, "keydown", chord("x", false));
  for (int t = 1; t <= 5; ++t) {
    app.click(kTabBar + "[" + std::to_string(t) + "]");
    collect(app);
  }
  for (int t = 1; t <= 4; ++t) {
    app.click(kPane + "/div[1]/button[" + std::to_string(t) + "]");
    collect(app);
  }
  app.click(kTabBar + "[2]");
  for (const char* t : {"Insert table", "Divider", "Chart block", "Demo image asset", "Attachment", "Insert demo WAV clip",
                        "Insert equation", "Insert page link", "Text container", "Shape", "Floating chart"})
    app.click(titled(t));
  app.dispatch("//div[contains(@class,'np-freeform')]/div[1]", "mousedown", held(0, 0));
  app.click(kTabBar + "[1]");
  app.click(titled("To Do"));
  app.click(titled("Bullet"));
  collect(app);
  app.click(kTabBar + "[2]");
  app.click(titled("Print / PDF"));
  collect(app);
  // The other notebook, its chart page, and a collapsed group.
  app.click("//div[contains(@class,'np-nb-rail')]/button[2]");
  collect(app);
  app.click("//div[contains(@class,'np-nb-rail')]/button[1]");
  app.click("//div[contains(@class,'np-sec-rail')]/div[2]/button");
  collect(app);
  p.read_only = true;
  TestApp ro(on::NotePadAppHost, p);
  collect(ro);
  for (const std::string& w : used) EXPECT_TRUE(known.count(w)) << w;

  // At 200 % the zoom box is twice the sheet's width, so the scaled sheet's
  // left and right edges both lie inside the scrolled area.
  app.click(kTabBar + "[5]");
  for (int i = 0; i < 10; ++i) app.click(titled("Zoom in"));
  EXPECT_EQ(status_right(app).substr(status_right(app).size() - 4), "200%");
  const std::string box = attr(app, "//div[@data-zoom-box]", "style");
  EXPECT_EQ(box.rfind("width: 1440px;", 0), 0u) << box;
}

}  // namespace
}  // namespace notes_test
