// The word processor in a real WebKitGTK window under an X server of the
// test's own, driven by real clicks and keys (xdotool): a DOCX python-docx
// wrote, opened through the shell's mount, clicked, typed in, formatted,
// saved and read back by python-docx and LibreOffice; the layout's measured
// widths against the widths the page draws; the zoom's scroll reach and
// the find box. Screenshots stay in the build folder for a reviewer.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office/word/docx.hpp"
#include "office/word/edit.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/hosts/mount.hpp"
#include "office_ui/hosts/word/canvas.hpp"
#include "office_ui/hosts/word/host.hpp"
#include "office_window.hpp"
#include "quarn_test_skip.hpp"
#include "snapshot.hpp"
#include "word/word_oracle.hpp"
#include "xvfb.hpp"

namespace support {
// GoogleTest finds this by the argument's namespace, so it has to stand in support; with it a
// failed comparison prints the JSON text instead of raw bytes.
inline void PrintTo(const Json& j, std::ostream* os) { *os << j.dump(); }
}  // namespace support

namespace fs = std::filesystem;
namespace ow = office_ui::hosts::word;
namespace oe = office::edit;
namespace om = office::model;
using support::Json;

namespace {

// Registered while statics are set up, so it is in place before RUN_ALL_TESTS, which sets it up
// ahead of the first test. GoogleTest owns the object and deletes it.
const auto* const kWordEnvironment = ::testing::AddGlobalTestEnvironment(new word_oracle::Environment);

struct Log {
  std::vector<std::vector<std::uint8_t>> saves;
  std::vector<bool> dirty;
};

// The page as the program's shell gives it: the text colour of each theme
// on the body.
constexpr const char* kHead =
    "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\"><style>html, body, #main { height: 100%; margin: 0; }"
    "body { color: rgb(17 27 33); } .dark body { color: rgb(233 237 239); background: rgb(11 20 26); }</style>";

// Class tokens no stylesheet rule names.
const std::string kUncompiledClasses = office_ui_window_test::uncompiled_classes_script();

// The text box of the line whose text begins with `prefix`: the page
// rectangle of its character `index` as [left, right, middle y], or null.
std::string char_rect(const std::string& prefix, int index) {
  // Walks the box's spans, taking each span's length off n until n falls inside one. With spans
  // "The " and "quick", index 6 leaves 2 after the first and finds the i of "quick". The caret's
  // own span is passed over, so it does not shift the count. Lengths count code points while a
  // Range counts UTF-16 units; the two agree for the characters these tests use.
  return "(() => { const box = [...document.querySelectorAll('.office-app article div.inline-flex')]"
         ".find((b) => b.textContent.startsWith(" + support::quote_json_string(prefix) + ")); if (!box) return null;"
         "let n = " + std::to_string(index) + ";"
         "for (const s of box.children) { if (s.classList.contains('animate-pulse')) continue;"
         "  const t = s.firstChild; if (!t) continue; const len = [...t.data].length;"
         "  if (n < len) { const r = document.createRange(); r.setStart(t, n); r.setEnd(t, n + 1);"
         "    const q = r.getBoundingClientRect(); return [q.left, q.right, q.top + q.height / 2]; }"
         "  n -= len; } return null; })()";
}

constexpr const char* kCaretLeft =
    "(() => { const c = document.querySelector('.office-app .animate-pulse'); if (!c) return null;"
    "return c.getBoundingClientRect().left; })()";

// Fixture that adds to the window real mouse and key input, readers of the page and the log the
// callbacks write to. Page positions come from scripts in CSS pixels and are turned into screen
// positions for xdotool, so what is tested takes the whole way from the X server to the DOM.
class WordWindow : public office_ui_window_test::OfficeWindow {
 protected:
  fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "screenshots";
    fs::create_directories(dir);
    return dir / name;
  }
  void snapshot(const std::string& name) {
    // The second frame callback runs after the first frame has been produced, so the picture holds
    // the changes made just before the call.
    value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
    ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot(name)));
  }
  std::string text_of(const std::string& selector) {
    const Json v = value("document.querySelector(" + support::quote_json_string(selector) + ").textContent");
    return v.is_string() ? v.as_string() : "<none>";
  }
  std::string status() { return text_of("div[style*='--of-status-bg'] span:nth-of-type(1)"); }
  int xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return webview_host_test::run_child(args);
  }
  std::pair<int, int> screen_point(double x, double y) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    // Three offsets add up: the toplevel's origin on the screen, the view's place within the
    // toplevel and the point within the page. The page point is added unscaled, so one CSS pixel
    // is taken as one GTK pixel.
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + wx + static_cast<int>(std::lround(x)), oy + wy + static_cast<int>(std::lround(y))};
  }
  void shift_click_at(double x, double y) {
    const auto [sx, sy] = screen_point(x, y);
    // One xdotool run holds Shift down around the click and lets it go again, so no later key is
    // typed with Shift.
    EXPECT_EQ(xdo({"mousemove", std::to_string(sx), std::to_string(sy), "keydown", "shift", "click", "1", "keyup",
                   "shift"}),
              0);
  }
  void double_click_at(double x, double y) {
    const auto [sx, sy] = screen_point(x, y);
    // Both clicks come from one run, 60 ms apart, so that they count as a double click.
    EXPECT_EQ(xdo({"mousemove", std::to_string(sx), std::to_string(sy), "click", "--repeat", "2", "--delay", "60", "1"}),
              0);
  }
  // Clicks the middle of character `index` of the line beginning with
  // `prefix`; the caret then lands within a character and is drawn within
  // 2 px of that character's edge. The offset it landed at (`index` or the
  // next), -1 on failure.
  int click_char_and_check_caret(const std::string& prefix, int index) {
    // ASSERT macros return without a value and so need a void function: check_caret carries them
    // and reports through landed, which stays -1 when one of them leaves early.
    int landed = -1;
    check_caret(prefix, index, landed);
    return landed;
  }
  void check_caret(const std::string& prefix, int index, int& landed) {
    const Json r = value(char_rect(prefix, index));
    ASSERT_TRUE(r.is_array()) << prefix;
    const double left = r.items()[0].as_float(), right = r.items()[1].as_float(), y = r.items()[2].as_float();
    click_at((left + right) / 2, y);
    // The caret has to be in the clicked line before its position means anything; an older caret
    // may still be drawn elsewhere.
    ASSERT_TRUE(wait_for("(() => { const c = document.querySelector('.office-app .animate-pulse');"
                         "return !!c && c.parentElement.textContent.startsWith(" +
                         support::quote_json_string(prefix) + "); })()"))
        << prefix;
    // The caret and the character are read again until the page has drawn
    // the click's last batch: on a busy machine the first reading can fall
    // between two of them (20 s as a hang guard only; it takes a frame).
    double x = 0, now_left = left, now_right = right;
    // The first pass reads at once, later ones wait 100 ms. The loop ends quietly even without a
    // match, and the EXPECT below judges the last reading.
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Json caret = value(kCaretLeft);
      const Json now = value(char_rect(prefix, index));
      ASSERT_TRUE(caret.is_number());
      ASSERT_TRUE(now.is_array()) << prefix;
      x = caret.as_float();
      now_left = now.items()[0].as_float();
      now_right = now.items()[1].as_float();
      if (std::min(std::fabs(x - now_left), std::fabs(x - now_right)) <= 2.0) break;
    }
    EXPECT_LE(std::min(std::fabs(x - now_left), std::fabs(x - now_right)), 2.0)
        << prefix << ": caret at " << x << ", character from " << now_left << " to " << now_right
        << " (clicked at " << (left + right) / 2 << ")";
    // The nearer edge tells the offset: at the left edge the caret stands before the character, at
    // the right edge after it. For index 6 that is 6 or 7, and a tie gives 6.
    landed = std::fabs(x - now_left) <= std::fabs(x - now_right) ? index : index + 1;
  }
  // A failure here leaves this helper and not the calling test, which goes on with its next line.
  void wait_text(const std::string& js_condition) { ASSERT_TRUE(wait_for(js_condition)) << js_condition; }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

Json para(const std::string& style, std::vector<Json> runs, const std::string& align = "") {
  auto p = Json::object();
  p.push("style", style);
  if (!align.empty()) p.push("align", align);
  auto rs = Json::array();
  for (auto& r : runs) rs.push_back(std::move(r));
  p.push("runs", std::move(rs));
  return p;
}
Json run(const std::string& text, bool bold = false, bool italic = false) {
  auto r = Json::object();
  r.push("text", text);
  if (bold) r.push("bold", true);
  if (italic) r.push("italic", true);
  return r;
}

const std::string kAnyBox = "[...document.querySelectorAll('.office-app article div.inline-flex')]";

// Follows one document through the app: python-docx writes it, the window opens it, keys and
// clicks change it, Control+S hands it back and two other programs read the result. The steps
// build on one another, since the text and formats typed early are what the saved file is checked
// against.
TEST_F(WordWindow, OpenedDocxIsClickedTypedFormattedAndSaved) {
  REQUIRE_WORD_ORACLE();
  auto paragraphs = Json::array();
  paragraphs.push_back(para("Title", {run("Staff Handbook")}));
  paragraphs.push_back(para("Normal", {run("The "), run("quick", true), run(" brown "), run("fox", false, true),
                                       run(" jumps over the lazy dog.")}));
  paragraphs.push_back(para("Heading 1", {run("Getting started")}));
  paragraphs.push_back(para("Normal", {run("Centred welcome line")}, "center"));
  paragraphs.push_back(para("Heading 2", {run("Tools")}));
  paragraphs.push_back(para("Heading 3", {run("Laptops")}));
  paragraphs.push_back(para("Normal", {run("Ask the desk for help.")}));
  const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "word";
  fs::create_directories(dir);
  const fs::path made = dir / "word-made.docx";
  word_oracle::ask("docx_write", {{"paragraphs", paragraphs}, {"out", Json(made.string())}});
  std::ifstream in(made, std::ios::binary);
  std::vector<std::uint8_t> docx((std::istreambuf_iterator<char>(in)), {});
  // A file that could not be opened reads as an empty vector, so this also catches a failed write.
  ASSERT_GT(docx.size(), 1000u);

  office_ui::hosts::MountPreparedAppProps props;
  props.prepared = office_ui::hosts::PreparedOpen{office_ui::hosts::DocxPayload{docx}};
  props.file_name = "handbook.docx";
  props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>(
      [log = log_](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); });
  props.on_dirty = ui_runtime::Callback<void(bool)>([log = log_](bool d) { log->dirty.push_back(d); });
  open(std::make_unique<ui_runtime::VirtualDom>(office_ui::hosts::MountPreparedApp, std::move(props)), {1400, 900},
       kHead);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article').length === 1"));
  EXPECT_EQ(status(), "Opened handbook.docx");
  // The centred line sits in the middle of the page.
  EXPECT_EQ(value("[...document.querySelectorAll('.office-app article div.cursor-text')]"
                  ".find((l) => l.textContent.startsWith('Centred')).style.justifyContent"),
            Json("center"));

  // Index 6 is the i of "quick", so the caret lands inside the bold word, after two or three of
  // its letters.
  const int at = click_char_and_check_caret("The quick", 6);
  ASSERT_GE(at, 6);
  // Splits the line where the caret stands; "quick" begins at offset 4. At 6 the parts are "The
  // qu" and "ick", at 7 "The qui" and "ck". The check above keeps the -1 of a failed click out of
  // substr.
  const std::string before = std::string("The quick").substr(0, at), after = std::string("quick").substr(at - 4);
  ASSERT_EQ(xdo({"type", "--delay", "60", "Hello \u00e9 \u65e5\u672c"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent.includes('Hello \u00e9 \u65e5\u672c'))");
  // Return splits the paragraph at the caret, so the rest of the bold word starts a line of its
  // own; the BackSpace after it has to join the two again.
  ASSERT_EQ(xdo({"key", "--delay", "60", "Return"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent.startsWith('" + after + " brown'))");
  ASSERT_EQ(xdo({"key", "--delay", "60", "BackSpace"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent.includes('\u65e5\u672c" + after + " brown'))");
  // Typing inside the bold word typed bold; Control+B then turns bold off
  // for what is typed next.
  ASSERT_EQ(xdo({"key", "--delay", "60", "ctrl+b"}), 0);
  ASSERT_EQ(xdo({"type", "--delay", "60", "bold"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent.includes('\u65e5\u672cbold" + after + "'))");
  // Stops inside the arrow function; each use adds the test and the closing bracket of find.
  const std::string span_with = "[...document.querySelectorAll('.office-app article span')].find((s) => s.textContent";
  EXPECT_EQ(value(span_with + ".includes('Hello')).style.fontWeight"), Json("bold"));
  // An exact match: the word stands in a span of its own because its weight differs from its
  // neighbours'.
  EXPECT_EQ(value(span_with + " === 'bold').style.fontWeight"), Json("normal"));
  EXPECT_TRUE(wait_for("[...document.querySelectorAll('.office-app span')].some((s) => s.textContent === 'Unsaved')"));

  click_char_and_check_caret("Centred", 6);
  // A bullet on the centred line, then Tab at the canvas: the key is the
  // editor's (the focus stays in the canvas's field).
  click_on("button[title='Bullets']");
  wait_text(kAnyBox + ".some((b) => b.textContent.startsWith('\u2022 Centred'))");
  // The bullet and its space are part of the drawn text, so index 4 is now the n of "Centred".
  click_char_and_check_caret("\u2022 Centred", 4);
  ASSERT_EQ(xdo({"key", "--delay", "60", "Tab"}), 0);
  // A focus that stays put gives nothing to wait for, so a fixed pause gives it time to move
  // before the check.
  value("new Promise((r) => setTimeout(() => r(1), 200))");
  EXPECT_EQ(value("document.activeElement.hasAttribute('data-ui-takes-text')"), Json(true));

  // A press and a Shift+press select from "the" to "for"; a double click
  // then selects one word.
  const Json from = value(char_rect("Ask the", 5));
  const Json to = value(char_rect("Ask the", 15));
  ASSERT_TRUE(from.is_array() && to.is_array());
  click_at(from.items()[0].as_float() + 1, from.items()[2].as_float());
  shift_click_at(to.items()[0].as_float() + 1, to.items()[2].as_float());
  // Joins the text of the spans whose style names the selection colour, so a selection drawn in
  // several pieces reads as one string.
  const std::string selected =
      "[...document.querySelectorAll('.office-app article span')].filter((s) => (s.getAttribute('style') || '')"
      ".includes('--of-selection')).map((s) => s.textContent).join('')";
  wait_text(selected + " === 'the desk for'");
  snapshot("word-light-100.png");
  // The comma makes the script answer 1, since classList.add itself returns undefined. The class
  // goes on the root element, where the .dark body rule of kHead looks for it.
  value("(document.documentElement.classList.add('dark'), 1)");
  snapshot("word-dark-100.png");
  value("(document.documentElement.classList.remove('dark'), 1)");
  // Buttons here are found by position; the sixth brings up the Zoom in button, which is not
  // clicked before it exists.
  click_on(".office-app .pt-1 > button:nth-of-type(6)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Zoom in\"]')"));
  for (int i = 0; i < 5; ++i) click_on("button[title='Zoom in']");
  wait_text("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(3)\").textContent.endsWith('Zoom 150%')");
  // Measured again after the zoom, which moved and enlarged the characters. Index 9 is the e of
  // "desk".
  const Json desk = value(char_rect("Ask the", 9));
  ASSERT_TRUE(desk.is_array());
  double_click_at((desk.items()[0].as_float() + desk.items()[1].as_float()) / 2, desk.items()[2].as_float());
  wait_text(selected + " === 'desk'");
  snapshot("word-light-150.png");
  value("(document.documentElement.classList.add('dark'), 1)");
  snapshot("word-dark-150.png");
  value("(document.documentElement.classList.remove('dark'), 1)");
  EXPECT_EQ(value(kUncompiledClasses), Json(""));

  // Control+S at the canvas hands the DOCX over.
  ASSERT_EQ(xdo({"key", "--delay", "60", "ctrl+s"}), 0);
  ASSERT_TRUE(webview_host_test::run_until([&] { return !log_->saves.empty(); }, 20000));
  wait_text("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(1)\").textContent === 'Saved'");
  // One true for all the edits and one false for the save: a report repeated for each edit would
  // fail here.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false}));
  const fs::path saved = dir / "word-saved.docx";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // oracle opens it.
  std::ofstream(saved, std::ios::binary)
      .write(reinterpret_cast<const char*>(log_->saves.back().data()),
             static_cast<std::streamsize>(log_->saves.back().size()));

  const Json read = word_oracle::ask("docx_read", {{"path", Json(saved.string())}});
  const Json* ps = read.find("paragraphs");
  ASSERT_TRUE(ps && ps->is_array()) << read.dump();
  std::vector<std::string> texts, styles;
  bool bold_hello = false, plain_bold = false;
  for (const auto& p : ps->items()) {
    texts.push_back(p.find("text")->as_string());
    // A style that is not a string still takes its place as "", which keeps styles and texts on
    // the same index.
    styles.push_back(p.find("style")->is_string() ? p.find("style")->as_string() : "");
    for (const auto& r : p.find("runs")->items()) {
      const bool bold = r.find("bold")->is_bool() && r.find("bold")->as_bool();
      // The bold run may hold more than the typed text, so "Hello" is looked for within it; the
      // plain word has to be a run by itself.
      if (r.find("text")->as_string().find("Hello") != std::string::npos && bold) bold_hello = true;
      if (r.find("text")->as_string() == "bold" && !bold) plain_bold = true;
    }
  }
  // The bulleted line comes back without its bullet: the character drawn in the window is not part
  // of the saved text.
  EXPECT_EQ(texts, (std::vector<std::string>{"Staff Handbook",
                                             before + "Hello \u00e9 \u65e5\u672cbold" + after +
                                                 " brown fox jumps over the lazy dog.",
                                             "Getting started", "Centred welcome line", "Tools", "Laptops",
                                             "Ask the desk for help."}));
  EXPECT_EQ(styles[0], "Title");
  EXPECT_EQ(styles[2], "Heading 1");
  EXPECT_EQ(styles[4], "Heading 2");
  EXPECT_EQ(styles[5], "Heading 3");
  EXPECT_TRUE(bold_hello && plain_bold) << read.dump();
  // The bulleted line is a list item, one level in after its Tab: its
  // bullet is the list's, which LibreOffice draws indented.
  const Json numbering = word_oracle::ask("docx_numbering", {{"path", Json(saved.string())}});
  EXPECT_EQ(numbering.find("levels")->items().at(3).as_int(), 1) << numbering.dump();
  std::vector<std::string> lo = word_oracle::lo_lines(saved);
  ASSERT_EQ(lo.size(), texts.size());
  EXPECT_TRUE(lo[3].ends_with(" Centred welcome line") && lo[3].starts_with("    ")) << lo[3];
  // LibreOffice writes the list's indent and bullet into the line, which the check above has
  // covered; with that entry replaced, the rest can be compared word for word.
  lo[3] = texts[3];
  EXPECT_EQ(lo, texts);
}

// The layout's lines measured with the drawn faces: a page of one line per
// face, each as wide as the page draws it, none wrapping.
struct MeasuredProps {
  std::shared_ptr<oe::Editor> editor;
  friend bool operator==(const MeasuredProps&, const MeasuredProps&) = default;
};
ui_runtime::Element Measured(const MeasuredProps& p) {
  using ui_runtime::h;
  const oe::Editor& e = *p.editor;
  ui_runtime::Element frame = h("div");
  // PageCanvas stands alone here, without ribbon or host. Its caret paragraph is 99, beyond the
  // ten paragraphs laid out, so no line holds the caret; the callbacks are left empty.
  frame.attr("class", "office-app flex h-full min-h-0 flex-col")
      .child(ui_runtime::component(ow::PageCanvas, ow::PageCanvasProps{e.layout_snapshot(), false, 100, "", "", 99, 0,
                                                                       {}, {}, {}, {}, {}, {}, {}, {}, {}}));
  ui_runtime::Element style = h("style");
  style.text_child(std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  return ui_runtime::fragment({std::move(style), std::move(frame)});
}

TEST_F(WordWindow, MeasuredWidthsAreTheDrawnWidths) {
  const std::string line =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. Sphinx of black quartz, "
      "judge my vow! 012345";
  ASSERT_EQ(line.size(), 130u);
  struct Face {
    std::string family;
    bool bold, italic;
    float size;
  };
  // A family that does not exist is among them, so the substitute face is measured too, as are
  // bold, italic and larger sizes.
  const std::vector<Face> faces = {{"Calibri", false, false, 11}, {"Calibri Light", false, false, 11},
                                   {"Georgia", false, false, 11}, {"Consolas", false, false, 11},
                                   {"Arial", false, false, 11},   {"No Such Face", false, false, 11},
                                   {"Calibri", true, false, 11},  {"Calibri", false, true, 11},
                                   {"Arial", true, true, 16},     {"Times New Roman", false, false, 24}};
  std::vector<om::Paragraph> paras;
  for (const Face& f : faces) {
    om::Run r = om::Run::plain(line + " \u00e9\u65e5");
    r.font_family = f.family;
    r.bold = f.bold;
    r.italic = f.italic;
    r.size_pt = f.size;
    om::Paragraph p;
    p.runs.push_back(std::move(r));
    paras.push_back(std::move(p));
  }
  auto editor = std::make_shared<oe::Editor>(ow::measured_editor(oe::Editor(om::Document::from_paragraphs(paras))));
  const auto doc = editor->layout_snapshot();
  std::vector<float> widths;
  std::vector<std::string> firsts;
  for (const auto& page : doc.pages)
    for (const auto& l : page.lines) {
      // One sum for each laid out line, in page order. A paragraph at a large size may take
      // several lines, so widths can outnumber faces.
      float w = 0;
      for (const auto& s : l.spans) w += s.width;
      widths.push_back(w);
      firsts.push_back(l.spans.front().text);
    }
  open(std::make_unique<ui_runtime::VirtualDom>(Measured, MeasuredProps{editor}), {1100, 900}, kHead);
  // Equal counts are what allow entry i of the page to be compared with entry i of widths.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article div.inline-flex').length === " +
                       std::to_string(widths.size())));
  // Resolves when the document's fonts have loaded; a width read earlier could be that of a
  // fallback face.
  value("document.fonts.ready.then(() => 1)");
  // Each line answers its width and a flag, 1 when its spans share one rounded top. A span pushed
  // to a second row has another top and turns the flag to 0.
  const Json drawn = value(
      "[...document.querySelectorAll('.office-app article div.inline-flex')].map((b) => {"
      "const spans = [...b.children]; const tops = spans.map((s) => Math.round(s.getBoundingClientRect().top));"
      "return [b.getBoundingClientRect().width, tops.every((t) => t === tops[0]) ? 1 : 0]; })");
  ASSERT_TRUE(drawn.is_array());
  ASSERT_EQ(drawn.items().size(), widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const double w = drawn.items()[i].items()[0].as_float();
    EXPECT_NEAR(w, widths[i], 2.0) << "line " << i << " beginning " << firsts[i];
    EXPECT_EQ(drawn.items()[i].items()[1], Json(1)) << "line " << i << " wraps in the page";
  }
  EXPECT_EQ(value(kUncompiledClasses), Json(""));
  snapshot("word-measured.png");
}

// A file that held what the document cannot keep, opened in the window:
// the status line names the losses, and the first Control+S asks, in a
// dialog, to save a copy beside the original; the copy is handed over
// under the name offered.
TEST_F(WordWindow, AFileWithLossesSaysSoAndSavesACopyFirst) {
  REQUIRE_WORD_ORACLE();
  const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "word";
  fs::create_directories(dir);
  const fs::path made = dir / "word-constructs.docx";
  word_oracle::ask("docx_constructs", {{"out", Json(made.string())}});
  std::ifstream in(made, std::ios::binary);
  std::vector<std::uint8_t> docx((std::istreambuf_iterator<char>(in)), {});
  const auto report = office::docx::import_docx_package(docx);
  ASSERT_TRUE(report);
  const std::string losses = report->report.summary();
  // Makes sure the file really loses something the test knows of, before the summary is used as
  // the expected text.
  ASSERT_NE(losses.find("tables' layout"), std::string::npos) << losses;

  auto copies = std::make_shared<std::vector<std::string>>();
  office_ui::hosts::MountPreparedAppProps props;
  props.prepared = office_ui::hosts::PreparedOpen{office_ui::hosts::DocxPayload{docx}};
  props.file_name = "brief.docx";
  props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>(
      [log = log_](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); });
  props.on_save_as = ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)>(
      [copies](std::string name, std::vector<std::uint8_t>) { copies->push_back(std::move(name)); });
  props.on_dirty = ui_runtime::Callback<void(bool)>([log = log_](bool d) { log->dirty.push_back(d); });
  open(std::make_unique<ui_runtime::VirtualDom>(office_ui::hosts::MountPreparedApp, std::move(props)), {1400, 900},
       kHead);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article').length >= 1"));
  EXPECT_EQ(status(), "Opened brief.docx \u00B7 not kept: " + losses);
  snapshot("word-not-kept.png");

  click_char_and_check_caret("Before the table", 3);
  ASSERT_EQ(xdo({"type", "--delay", "60", "x"}), 0);
  ASSERT_EQ(xdo({"key", "--delay", "60", "ctrl+s"}), 0);
  ASSERT_TRUE(wait_for("!!document.querySelector(\"div[role='dialog']\")"));
  EXPECT_TRUE(log_->saves.empty());
  EXPECT_EQ(value("document.querySelector(\"div[role='dialog'] input\").value"), Json("brief (edited).docx"));
  snapshot("word-save-copy.png");
  click_on("div[role='dialog'] button:last-child");
  ASSERT_TRUE(webview_host_test::run_until([&] { return !copies->empty(); }, 20000));
  EXPECT_EQ(*copies, (std::vector<std::string>{"brief (edited).docx"}));
  // Still empty after the dialog: the copy went out through on_save_as alone.
  EXPECT_TRUE(log_->saves.empty());
  wait_text("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(1)\").textContent.startsWith("
            "'Saved as brief (edited).docx')");
}

TEST_F(WordWindow, ZoomKeepsBothEdgesInReachAndFindShowsTheHit) {
  ow::WordAppHostProps props;
  props.file_name = "sample.docx";
  open(std::make_unique<ui_runtime::VirtualDom>(ow::WordAppHost, std::move(props)), {1200, 800}, kHead);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article').length === 1"));
  click_on(".office-app .pt-1 > button:nth-of-type(6)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Zoom in\"]')"));
  // Each click waits for its own percentage, so none is lost to a redraw and a wrong step shows at
  // once.
  for (int z = 110; z <= 200; z += 10) {
    click_on("button[title='Zoom in']");
    wait_text("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(3)\").textContent.endsWith('Zoom " +
              std::to_string(z) + "%')");
  }
  // SCROLL is a placeholder that at() fills in. The script scrolls the canvas, then answers the
  // gap at the page's left, the gap at its right and the scroll position reached. A gap below zero
  // is page outside the view: -40 at the left means 40 pixels cut off there.
  const std::string edges =
      "(() => { const c = document.querySelector('.office-app [tabindex=\"0\"]'); c.scrollLeft = SCROLL;"
      "const p = document.querySelector('.office-app article').getBoundingClientRect(), r = c.getBoundingClientRect();"
      "return [p.left - r.left, r.right - p.right, c.scrollLeft]; })()";
  const auto at = [&](const std::string& scroll) {
    std::string s = edges;
    s.replace(s.find("SCROLL"), 6, scroll);
    return value(s);
  };
  const Json left = at("0");
  ASSERT_TRUE(left.is_array()) << left.dump();
  EXPECT_GE(left.items()[0].as_float(), -1.0) << "the page's left edge is out of reach: " << left.dump();
  // A value past the end is clamped by the browser, so scrollWidth scrolls as far right as it
  // goes.
  const Json right = at("c.scrollWidth");
  ASSERT_TRUE(right.is_array()) << right.dump();
  EXPECT_GE(right.items()[1].as_float(), -1.0) << "the page's right edge is out of reach: " << right.dump();
  // Shows that the canvas did scroll; were the page narrower than the view, the two edge checks
  // would pass without proving anything.
  EXPECT_GT(right.items()[2].as_float(), 0.0);
  snapshot("word-zoom-200.png");

  click_on(".office-app .pt-1 > button:nth-of-type(1)");
  ASSERT_TRUE(wait_for("!!document.querySelector('.office-app input[placeholder]')"));
  click_on(".office-app input[placeholder]");
  ASSERT_EQ(xdo({"type", "--delay", "40", "handbook"}), 0);
  wait_text("document.querySelector('.office-app input[placeholder]').value === 'handbook'");
  click_on("button[title='Find next']");
  wait_text("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(1)\").textContent === 'Found'");
  EXPECT_EQ(value("[...document.querySelectorAll('.office-app article span')].filter((s) => (s.getAttribute('style') "
                  "|| '').includes('--of-selection')).map((s) => s.textContent).join('')"),
            Json("handbook"));
  EXPECT_EQ(value(kUncompiledClasses), Json(""));
}

// Dead keys and an input method's composition type their composed text
// through the canvas's field, once, and the composition shows at the caret
// while it lasts; the named keys still act on the canvas meanwhile.
TEST_F(WordWindow, DeadKeysAndCompositionsTypeComposedText) {
  // The dead keys need a layout that has them; without it the test cannot say anything, and the
  // macro decides between a skip and a failure.
  if (!use_dead_key_layout()) {
    QUARN_SKIP_OR_FAIL() << "setxkbmap could not set the US International layout";
    return;
  }
  ow::WordAppHostProps props;
  props.initial_text = "Mot\nSecond line";
  props.file_name = "accents.docx";
  open(std::make_unique<ui_runtime::VirtualDom>(ow::WordAppHost, std::move(props)), {1400, 900}, kHead);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article').length === 1"));
  const int at = click_char_and_check_caret("Mot", 2);
  ASSERT_GE(at, 2);
  // Typing has to start after the t, at offset 3. The click lands at 2 or 3, so one Right makes up
  // the difference.
  if (at == 2) {
    ASSERT_EQ(xdo({"key", "--delay", "60", "Right"}), 0);
  }
  ASSERT_TRUE(wait_for("document.activeElement && document.activeElement.hasAttribute('data-ui-takes-text')"));
  // dead_acute and e compose to é, dead_diaeresis and u to ü; the exact match below would fail on
  // a letter typed twice.
  ASSERT_EQ(xdo({"key", "--clearmodifiers", "--delay", "80", "dead_acute", "e", "dead_diaeresis", "u"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent === 'Mot\u00e9\u00fc')");
  // Named keys are still the canvas's: Backspace deletes, Enter splits.
  ASSERT_EQ(xdo({"key", "--delay", "60", "BackSpace", "Return"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent === 'Mot\u00e9') && " + kAnyBox +
            ".some((b) => b.textContent === '')");
  ASSERT_EQ(xdo({"key", "--delay", "60", "BackSpace"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent === 'Mot\u00e9')");

  // A composition in progress shows at the caret, in the field's place.
  ASSERT_EQ(value(office_ui_window_test::composition_script({"n", "\u306b", "\u306b\u307b"}, "", false)), Json(true));
  wait_text("(() => { const c = document.querySelector('.office-app [data-composition]');"
            "return !!c && c.textContent === '\u306b\u307b'; })()");
  // It sits where the caret is, at the end of the line's text.
  EXPECT_EQ(value("(() => { const c = document.querySelector('.office-app [data-composition]');"
                  "const caret = document.querySelector('.office-app .animate-pulse');"
                  "return Math.abs(c.getBoundingClientRect().left - caret.getBoundingClientRect().left) < 1 &&"
                  "c.parentElement.textContent.startsWith('Mot\u00e9'); })()"),
            Json(true));
  snapshot("word-composition.png");
  // Its end types the result once.
  ASSERT_EQ(value("(() => { const f = document.activeElement; f.value = '\u65e5\u672c';"
                  "f.dispatchEvent(new CompositionEvent('compositionend', { data: '\u65e5\u672c', bubbles: true }));"
                  "f.dispatchEvent(new InputEvent('input', { bubbles: true })); return f.value; })()"),
            Json(""));
  wait_text(kAnyBox + ".some((b) => b.textContent === 'Mot\u00e9\u65e5\u672c')");
  EXPECT_TRUE(wait_for("!document.querySelector('.office-app [data-composition]')"));
  // A whole sequence in one go, then plain keys after it.
  ASSERT_EQ(value(office_ui_window_test::composition_script({"k", "\u304b"}, "\u304b")), Json(true));
  ASSERT_EQ(xdo({"type", "--delay", "60", "ok"}), 0);
  wait_text(kAnyBox + ".some((b) => b.textContent === 'Mot\u00e9\u65e5\u672c\u304bok')");
  // A second copy of the text could come late, after the wait above has already been satisfied;
  // the pause gives it time to show.
  value("new Promise((r) => setTimeout(() => r(1), 300))");
  EXPECT_EQ(value(kAnyBox + ".find((b) => b.textContent.startsWith('Mot')).textContent"),
            Json("Mot\u00e9\u65e5\u672c\u304bok"));
}

// A long document shows its first pages at once, every page at its size,
// and the lines of the rest fill in without anything asked of the page.
TEST_F(WordWindow, ALongDocumentFillsInEveryPage) {
  const om::Document handbook = om::Document::sample_handbook();
  std::vector<om::Paragraph> paras;
  for (int i = 0; i < 60; ++i)
    for (const auto& para : handbook.paragraphs) paras.push_back(para);
  const auto bytes = office::docx::export_docx(om::Document::from_paragraphs(std::move(paras)), "");
  ASSERT_TRUE(bytes);
  // Read back from the exported bytes, so that the expected counts come from the same document the
  // host will open.
  const auto read = office::docx::import_docx(*bytes);
  ASSERT_TRUE(read);
  const auto laid = ow::measured_editor(oe::Editor(*read)).layout_snapshot();
  std::size_t lines = 0;
  for (const auto& page : laid.pages) lines += page.lines.size();
  // Guards the test's premise: a short document would not put the later pages to the test.
  ASSERT_GE(laid.pages.size(), 12u);
  ow::WordAppHostProps props;
  props.docx_bytes = *bytes;
  props.file_name = "long.docx";
  open(std::make_unique<ui_runtime::VirtualDom>(ow::WordAppHost, std::move(props)), {1400, 900}, kHead);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article').length === " +
                       std::to_string(laid.pages.size())));
  // The lines may come after the pages; nothing is clicked or scrolled meanwhile, so they have to
  // arrive by themselves.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app article div.cursor-text').length === " +
                       std::to_string(lines)));
  // Every page is as tall as the first.
  EXPECT_EQ(value("(() => { const h = [...document.querySelectorAll('.office-app article')]"
                  ".map((a) => Math.round(a.getBoundingClientRect().height)); return h.every((x) => x === h[0]); })()"),
            Json(true));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  // The server has to run before GTK starts, which connects to the display. x lives until main
  // returns, so it outlasts the tests; a server or a display that fails ends the program with 1
  // and no test run.
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
