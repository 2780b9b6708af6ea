// The presentation app host in the in-memory DOM: its tree, badges and
// status texts, the save flow with its failures, a file that did not open
// and one whose import left things out, the unsaved flag, comments, the
// rail's slide choice, the slideshow layout, the AI panel, props that
// compare equal, and every class it renders compiled.
#include <fstream>
#include <set>
#include <sstream>

#include "../../../../parlora-ui/tests/stylesheet_classes.hpp"
#include "office/archive.hpp"
#include "office_ui/chrome/palette.hpp"
#include "slides_kit.hpp"

namespace slides_test {
namespace {

// contains() matches the class attribute as plain text, so these two classes have to stay next to
// each other and in this order for the header to be found. Several tests take an empty result as
// proof that the header is gone.
const std::string kHeader = "//div[contains(@class,'bg-zv-header px-3')]";
const std::string kSave = "//button[@title='Save']";
const std::string kWork = "//div[contains(@class,'overflow-hidden relative')]";

class SlidesHost : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the log starts empty every time. Within one
  // test, the apps given props() all share it, and counts add up across them.
  std::shared_ptr<HostLog> log_ = std::make_shared<HostLog>();
  os::SlideDeckAppHostProps props() { return host_props(log_); }
  // The status bar's spans are told apart by position: the first holds the mode, the second the
  // message and the third the slide and zoom.
  static std::string left(TestApp& app) { return app.text(kStatusBar + "/span[2]"); }
  static std::string right(TestApp& app) { return app.text(kStatusBar + "/span[3]"); }
  static std::string mode(TestApp& app) { return app.text(kStatusBar + "/span[1]"); }
  static sl::Bytes sample() { return *sl::export_pptx(sl::seed_product_pitch()); }
};

// With neither bytes nor a name, the host falls back to the five-slide sample and leaves out the
// file header. The ribbon, rail, stage and inspector are still there, and saving works through the
// keyboard.
TEST_F(SlidesHost, NoBytesNoNameShowsTheSampleAndSavesAsDeck) {
  TestApp app(os::SlideDeckAppHost, props());
  app.start();
  // Two style elements and one div: the palette comes first, then the slides' own style text, then
  // the app.
  ASSERT_EQ(app.find("/uiroot/*").size(), 3u);
  EXPECT_EQ(app.text("/uiroot/style[1]"), std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  EXPECT_EQ(app.text("/uiroot/style[2]"), std::string(os::slides_style_css()));
  EXPECT_EQ(attr(app, "/uiroot/div", "class"), "flex h-full min-h-0");
  EXPECT_EQ(attr(app, "/uiroot/div/div", "class"),
            "office-app flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border border-zv-border "
            "dark:border-zv-border-dark");
  EXPECT_TRUE(app.find(kHeader).empty());
  EXPECT_FALSE(app.find("//button[text()='Home']").empty());
  EXPECT_FALSE(app.find("//button[text()='View']").empty());
  EXPECT_FALSE(app.find("//*[text()='Slide deck \u00B7 office']").empty());
  EXPECT_FALSE(app.find(button("Show Verore VE")).empty());
  // The work area's children are in a fixed order: rail, stage wrapper, inspector. The next two
  // checks pick the first two by index.
  ASSERT_EQ(app.find(kWork + "/*").size(), 3u);
  EXPECT_FALSE(app.find(kWork + "/div[1][contains(@class,'sd-rail')]").empty());
  EXPECT_FALSE(app.find(kWork + "/div[2]/div[contains(@class,'sd-pane')]").empty());
  EXPECT_EQ(app.find(kRail + "/button[contains(@class,'sd-thumb')]").size(), 5u);
  EXPECT_EQ(mode(app), "Edit");
  EXPECT_EQ(left(app), "Ready");
  EXPECT_EQ(right(app), "Slide 1 of 5  \u00B7  Zoom 100%");
  // Notes of the first slide in the inspector.
  EXPECT_EQ(prop(app, kInspector + "//textarea", "value"), "Welcome the room. Keep title brief.");

  EXPECT_TRUE(app.dispatch(kStage, "keydown", chord("s", true)));
  ASSERT_EQ(log_->saves.size(), 1u);
  // The saved bytes are read back through the importer, which shows that they form a whole deck
  // and not merely that the callback ran.
  auto back = sl::import_pptx(log_->saves[0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slides.size(), 5u);
  // A save reports false even though no edit came before it, so the list holds one entry and not
  // none.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{false}));
  EXPECT_EQ(left(app), "Saved");
}

// After a failed open the sample fills the screen while the name stays that of the user's file.
// Saving at that point would replace the file with the sample, so both the button and the key
// chord must be refused.
TEST_F(SlidesHost, AFileThatDoesNotOpenIsShownAsSampleAndNeverSavedOver) {
  auto p = props();
  p.initial_bytes = sl::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  p.file_name = "bad.pptx";
  TestApp app(os::SlideDeckAppHost, p);
  app.start();
  // The expected text comes from the same importer, so the test fixes how the host frames the
  // error and not the importer's wording. These bytes have to fail to import, or there is no error
  // to ask for.
  const std::string error = sl::import_pptx(*p.initial_bytes).error().text();
  EXPECT_EQ(left(app), "Could not open bad.pptx: " + error);
  EXPECT_EQ(app.text(kHeader + "/span[1]"), "bad.pptx");
  EXPECT_EQ(app.find(kRail + "/button[contains(@class,'sd-thumb')]").size(), 5u);
  app.click(kSave);
  EXPECT_EQ(left(app), "Not saved: the file did not open");
  app.dispatch(kStage, "keydown", chord("s", true));
  EXPECT_TRUE(log_->saves.empty());
  // A refused save must not report the file as clean either.
  EXPECT_TRUE(log_->dirty.empty());
}

// The lossy file is made by unpacking the sample, adding two elements to the first slide and
// packing it again. The loss text is then taken from the importer's own report and expected after
// opening and after saving.
TEST_F(SlidesHost, OpenedWithLossesNamesThemAndEverySaveRepeatsThem) {
  sl::Bytes bytes = sample();
  {
    auto ar = office::archive::Archive::open(bytes);
    ASSERT_TRUE(ar);
    std::vector<office::archive::Entry> entries;
    // Every entry is copied over under its own name, and only the first slide's content is
    // altered, so the package stays complete.
    for (const std::string& name : ar->entry_names()) {
      auto b = ar->read(name);
      ASSERT_TRUE(b);
      std::string content(b->begin(), b->end());
      if (name == "ppt/slides/slide1.xml") {
        const auto at = content.find("</p:spTree>");
        // Inserting at npos would throw, so a changed closing tag stops the test here with a clear
        // failure.
        ASSERT_NE(at, std::string::npos);
        // Placed right before the closing tag, the two elements become the last children of the
        // shape tree and leave the existing shapes untouched.
        content.insert(at, "<p:cxnSp/><p:cxnSp/>");
      }
      entries.push_back({name, content});
    }
    bytes = *office::archive::write_archive(entries);
  }
  const auto imported = sl::import_pptx_package(bytes);
  ASSERT_TRUE(imported);
  const std::string lost = imported->report.summary();
  // With an empty summary the checks below would compare against a bare "not kept: " and prove
  // nothing.
  ASSERT_FALSE(lost.empty());
  auto p = props();
  p.initial_bytes = bytes;
  p.file_name = "pitch.pptx";
  TestApp app(os::SlideDeckAppHost, p);
  app.start();
  EXPECT_EQ(left(app), "Opened pitch.pptx \u00B7 not kept: " + lost);
  app.click(kSave);
  EXPECT_EQ(left(app), "Saved \u00B7 not kept: " + lost);
  // Losses are a warning and not a failure: the bytes still reach the callback. The count is taken
  // here because the second app below writes to the same log.
  EXPECT_EQ(log_->saves.size(), 1u);

  // A file kept whole says only that it opened, and then "Saved".
  auto q = props();
  q.initial_bytes = sample();
  q.file_name = "pitch.pptx";
  TestApp whole(os::SlideDeckAppHost, q);
  whole.start();
  EXPECT_EQ(left(whole), "Opened pitch.pptx");
  whole.click(kSave);
  EXPECT_EQ(left(whole), "Saved");
}

// Three reasons for not saving: a read-only file has no Save button and ignores the chord, while a
// name of the wrong type or of an unknown one keeps the button but puts the reason in the status.
TEST_F(SlidesHost, ReadOnlyAndSaveErrors) {
  auto p = props();
  p.file_name = "talk.pptx";
  p.read_only = true;
  TestApp ro(os::SlideDeckAppHost, p);
  ro.start();
  EXPECT_EQ(ro.text(kHeader + "/span[2]"), "Read-only");
  EXPECT_TRUE(ro.find(kSave).empty());
  ro.dispatch(kStage, "keydown", chord("s", true));
  EXPECT_TRUE(log_->saves.empty());
  // Read-only alone does not bring up the header; it depends on the file name.
  p.file_name.reset();
  TestApp unnamed(os::SlideDeckAppHost, p);
  unnamed.start();
  EXPECT_TRUE(unnamed.find(kHeader).empty());

  const struct {
    const char* name;
    // Both names fail, but with different messages: ".txt" is reported as a mismatch with this
    // app, ".key" as having no app at all.
    const char* status;
  } errors[] = {{"notes.txt", "document type mismatch"}, {"deck.key", "no app for type: .key"}};
  for (const auto& c : errors) {
    auto q = props();
    q.file_name = c.name;
    TestApp app(os::SlideDeckAppHost, q);
    app.start();
    app.click(kSave);
    EXPECT_EQ(left(app), c.status) << c.name;
  }
  EXPECT_TRUE(log_->saves.empty());
  EXPECT_TRUE(log_->dirty.empty());
}

// The log records each switch of the flag, in order, so the expected vectors grow from {true} to
// {true, false} and then {true, false, true} as the test edits, saves and edits again.
TEST_F(SlidesHost, UnsavedFlagFollowsChangesAndSaves) {
  auto p = props();
  p.file_name = "pitch.pptx";
  TestApp app(os::SlideDeckAppHost, p);
  app.start();
  // Views and selection are no change.
  app.click("//button[text()='View']");
  app.click(button("Zoom 125"));
  app.click(card(2));
  EXPECT_EQ(right(app), "Slide 2 of 5  \u00B7  Zoom 125%");
  EXPECT_TRUE(log_->dirty.empty());
  EXPECT_TRUE(app.find("//span[text()='Unsaved']").empty());
  app.dispatch(kStage, "keydown", chord("ArrowLeft", false));  // nothing selected
  EXPECT_TRUE(log_->dirty.empty());
  app.click("//button[text()='Insert']");
  app.click(button("Rectangle"));
  app.click(button("Ellipse"));
  // Two shapes were inserted but only one true was reported: the callback runs when the flag
  // switches, not once per edit.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true}));
  EXPECT_EQ(app.find("//span[text()='Unsaved']").size(), 1u);
  app.click(kSave);
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false}));
  EXPECT_TRUE(app.find("//span[text()='Unsaved']").empty());
  // A comment changes the file too.
  app.click("//button[text()='Review']");
  app.click(button("Add comment"));
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(left(app), "Comment added");
}

// Covers the status after an export, then the notes and comment fields, which hold text of their
// own beside the deck and must be kept in step with it.
TEST_F(SlidesHost, ExportNoteStaysAndCommentsNotesAndRail) {
  TestApp app(os::SlideDeckAppHost, props());
  app.start();
  app.click(button("Export presentation"));
  const std::string note = left(app);
  EXPECT_TRUE(note.starts_with("PPTX ready \u00B7 ")) << note;
  app.dispatch(kStage, "keydown", chord("s", true));
  // Outside an export the same chord leaves "Saved" in the status; here the export note has to
  // survive the save.
  EXPECT_EQ(left(app), note);

  // The rail loads the chosen slide's notes; an index past the end keeps
  // the slide and reloads its notes.
  app.click(card(3));
  EXPECT_EQ(right(app), "Slide 3 of 5  \u00B7  Zoom 100%");
  const sl::Deck d = sl::seed_product_pitch();
  EXPECT_EQ(prop(app, kInspector + "//textarea", "value"), d.slides[2].notes);
  app.input(kInspector + "//textarea", "Changed notes");
  // Choosing the slide that is already current loads its notes again. Seeing the typed text
  // afterwards shows that it went into the deck and not just into the field.
  app.click(card(3));
  EXPECT_EQ(prop(app, kInspector + "//textarea", "value"), "Changed notes");

  // Comments: blank ones are not added; others exactly as typed.
  app.click(kInspector + "/div[1]/button[3]");
  // The first div of the comments tab is the entry row, so comment cards start at the second; the
  // emptiness check below relies on that.
  const std::string field = kInspector + "/div[2]/div[1]/input";
  app.input(field, "   ");
  app.click(kInspector + "/div[2]/div[1]/button");
  EXPECT_TRUE(app.find(kInspector + "/div[2]/div[2]").empty());
  app.input(field, "  word  ");
  app.click(kInspector + "/div[2]/div[1]/button");
  EXPECT_EQ(app.text(kInspector + "/div[2]/div[2]/p[2]"), "  word  ");
  // Adding the comment clears the draft, so a second click would not add it again.
  EXPECT_EQ(prop(app, field, "value"), "");
}

// The show replaces the header, ribbon, rail and inspector while the stage stays in the tree. Both
// layouts work on the same editor, so a step made in the show is still there after leaving it.
TEST_F(SlidesHost, SlideshowSwapsTheLayoutAndTheAiPanelToggles) {
  auto p = props();
  p.file_name = "pitch.pptx";
  TestApp app(os::SlideDeckAppHost, p);
  app.start();
  app.click("//button[text()='Slideshow']");
  app.click(button("Slideshow from current"));
  EXPECT_TRUE(app.find(kHeader).empty());
  EXPECT_TRUE(app.find("//button[text()='Home']").empty());
  EXPECT_TRUE(app.find(kRail).empty());
  EXPECT_TRUE(app.find(kInspector).empty());
  EXPECT_EQ(app.find(kShow).size(), 1u);
  EXPECT_EQ(app.find(kStage).size(), 1u);
  EXPECT_EQ(mode(app), "Show");
  app.key_down(kShow, "ArrowRight");
  app.key_down(kShow, "Escape");
  EXPECT_EQ(mode(app), "Edit");
  EXPECT_EQ(left(app), "Ready");
  // The ArrowRight pressed during the show moved the editor's own current slide from 1 to 2.
  EXPECT_EQ(right(app), "Slide 2 of 5  \u00B7  Zoom 100%");
  EXPECT_FALSE(app.find(kHeader).empty());
  // The tab stays where it was.
  EXPECT_FALSE(app.find(button("Slideshow from first")).empty());

  app.click(button("Show Verore VE"));
  EXPECT_EQ(app.find("//aside").size(), 1u);
  // The panel is a direct child of the outer row, beside the office app and not inside it.
  EXPECT_EQ(attr(app, "//aside/..", "class"), "flex h-full min-h-0");
  app.click(button("Hide Verore VE"));
  EXPECT_TRUE(app.find("//aside").empty());
  app.click(button("Show Verore VE"));
  app.click("//aside/button");
  EXPECT_TRUE(app.find("//aside").empty());
}

// A parent that renders the host with fresh closures on every render.
struct ParentState {
  // The component hands its signal out here so that the test can force a render from outside. Each
  // entry in saves pairs the number of the render whose callback ran with the size of the saved
  // bytes.
  ui_runtime::Signal<int> render;
  std::vector<std::pair<int, std::size_t>> saves;
};
struct ParentProps {
  std::shared_ptr<ParentState> state;
  // The default comparison looks at the shared_ptr itself, so two props are equal when they point
  // to the same state, whatever that state holds.
  friend bool operator==(const ParentProps&, const ParentProps&) = default;
};
Element Parent(const ParentProps& p) {
  auto render = ui_runtime::use_signal(0);
  p.state->render = render;
  // Reading the signal makes the parent render again on each set. The number is captured by value
  // below, so every on_save closure remembers the render that made it.
  const int n = render.read();
  auto st = p.state;
  os::SlideDeckAppHostProps props;
  props.file_name = "pitch.pptx";
  props.on_save = [st, n](std::vector<std::uint8_t> b) { st->saves.emplace_back(n, b.size()); };
  props.on_dirty = [](bool) {};
  return h("div").child(ui_runtime::component(os::SlideDeckAppHost, props));
}

// The parent renders three times, with 0, 1 and 2, while the host's render count stays put. The
// save must still arrive as 2; a 0 would mean that the host kept the closure from its only render.
TEST_F(SlidesHost, EqualPropsRenderNothingAndCallbacksReachTheNewest) {
  auto st = std::make_shared<ParentState>();
  TestApp app(Parent, ParentProps{st});
  app.start();
  const auto renders = app.renders("SlideDeckAppHost");
  st->render.set(1);
  app.settle();
  st->render.set(2);
  app.settle();
  EXPECT_EQ(app.renders("SlideDeckAppHost"), renders);
  app.click(kSave);
  ASSERT_EQ(st->saves.size(), 1u);
  EXPECT_EQ(st->saves[0].first, 2);
}

// Gathers the class names from many screen states and looks each one up in the compiled stylesheet
// plus the two style texts the host adds itself. A class missing from all three would have no
// styling.
TEST_F(SlidesHost, EveryClassItRendersIsCompiled) {
  std::ifstream in(OFFICE_UI_APP_CSS);
  ASSERT_TRUE(in) << OFFICE_UI_APP_CSS;
  std::stringstream css;
  css << in.rdbuf();
  std::set<std::string> known = parlora_ui::test::stylesheet_classes(css.str());
  for (const auto& c : parlora_ui::test::stylesheet_classes(std::string(office_ui::chrome::OFFICE_PALETTE_CSS)))
    known.insert(c);
  for (const auto& c : parlora_ui::test::stylesheet_classes(std::string(os::slides_style_css()))) known.insert(c);
  std::set<std::string> used;
  // Adds to one set across calls, splitting each attribute at white space. It sees only what is in
  // the tree at that moment, so it has to run again after every change of state.
  auto collect = [&](TestApp& app) {
    for (auto id : app.find("//*[@class]")) {
      std::stringstream words(*app.dom().attribute(id, "class"));
      std::string w;
      while (words >> w) used.insert(w);
    }
  };
  auto p = props();
  p.file_name = "pitch.pptx";
  p.ai_open = true;
  TestApp app(os::SlideDeckAppHost, p);
  app.start();
  collect(app);
  for (const char* tab : os::kSlidesTabs) {
    app.click(std::string("//button[text()='") + tab + "']");
    collect(app);
  }
  // Every inspector tab, a selection with handles, text editing, a marquee
  // and a section header.
  app.click(card(2));
  app.dispatch(kStage, "dblclick", mouse(60, 40));
  collect(app);
  for (int t = 1; t <= 3; ++t) {
    app.click(kInspector + "/div[1]/button[" + std::to_string(t) + "]");
    collect(app);
  }
  app.click("//button[text()='Review']");
  app.click(button("Add comment"));
  app.click(button("Section at current"));
  // The marquee exists only during the drag, so the classes are collected before the mouseup.
  app.dispatch(kStage, "mousedown", mouse(790, 440));
  app.dispatch(kStage, "mousemove", mouse(700, 400));
  collect(app);
  app.dispatch(kStage, "mouseup", mouse(700, 400));
  app.click("//button[text()='Insert']");
  app.click(button("Column chart"));
  collect(app);
  // The show comes last for this app because it takes the ribbon away, and the steps above need
  // its tabs and buttons.
  app.click("//button[text()='Slideshow']");
  app.click(button("Slideshow from first"));
  collect(app);
  p.read_only = true;
  TestApp ro(os::SlideDeckAppHost, p);
  ro.start();
  collect(ro);
  // The slides' own classes are markers the style text names in part
  // (animations, the rail) and the tests find the pieces by.
  for (const std::string& w : used) {
    if (w.starts_with("sd-")) continue;
    EXPECT_TRUE(known.count(w)) << w;
  }
}

}  // namespace
}  // namespace slides_test
