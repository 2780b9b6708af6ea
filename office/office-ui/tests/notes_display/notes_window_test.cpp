// The notes host in a real WebKitGTK window under an X server of the
// test's own, mounted as the drive mounts an opened ".note" file and driven
// by real clicks, drags and keys (xdotool): a page opened from the rail,
// text typed and undone, pen, highlighter and eraser strokes at two zooms,
// a text container dragged, resized, nudged and placed from the Format
// tab, a search hit opened, the print preview printed to a PDF, Markdown
// exported into the download folder and the bundle saved and read back
// with Python's zipfile and json. Screenshots stay in the build folder.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office/apps.hpp"
#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office_ui/hosts/mount.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_window.hpp"
#include "quarn_test_skip.hpp"
#include "snapshot.hpp"
#include "webview_host/print.hpp"
#include "xvfb.hpp"

namespace support {
inline void PrintTo(const Json& j, std::ostream* os) { *os << j.dump(); }
}  // namespace support

namespace fs = std::filesystem;
namespace nm = office::notes::model;
namespace on = office_ui::hosts::notes;
using support::Json;

namespace {

fs::path& scratch() {
  static fs::path p;
  return p;
}

fs::path out_dir() {
  const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "notes";
  fs::create_directories(dir);
  return dir;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The output of a command, or "" when it failed.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return pclose(f) == 0 ? out : std::string();
}

struct Log {
  std::vector<std::vector<std::uint8_t>> saves;
  std::vector<bool> dirty;
};

// Class tokens no stylesheet rule names, the host's marker classes aside.
const std::string kUncompiledClasses = office_ui_window_test::uncompiled_classes_script("^np-(app|canvas-wrap|title|body|freeform|ink|right|nb-rail|sec-rail|print-overlay)$");

class NotesWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void mount(const std::vector<std::uint8_t>& bundle) {
    auto opened = office::apps::AppRegistry::builtin().open("demo.note", bundle);
    ASSERT_TRUE(opened);
    auto prepared = office_ui::hosts::PreparedOpen::from_open("demo.note", bundle, std::move(opened->document), std::nullopt);
    ASSERT_TRUE(prepared);
    office_ui::hosts::MountPreparedAppProps props{std::move(*prepared), "demo.note",
                                                  [log = log_](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); },
                                                  [log = log_](bool d) { log->dirty.push_back(d); }, false};
    auto dom = std::make_unique<ui_runtime::VirtualDom>(office_ui::hosts::MountPreparedApp, std::move(props));
    // The print goes straight into a PDF, with the settings a user would
    // pick in the dialog.
    const fs::path pdf = out_dir() / "notes-print.pdf";
    fs::remove(pdf);
    dom->provide_root_context(on::DocumentPrinter{[pdf](std::string html, ui_runtime::Sender<std::string> done) {
      webview_host::print_html(webview_host::PrintRequest{std::move(html), nullptr, pdf},
                               [done](std::string outcome) { done.send(std::move(outcome)); });
    }});
    open(std::move(dom), {1400, 900},
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\"><style>html, body, #main { height: 100%; margin: 0; }"
         "</style>",
         /*as_program=*/true);
    ASSERT_TRUE(wait_for("!!document.querySelector('.np-page .np-title')"));
  }
  fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "screenshots";
    fs::create_directories(dir);
    return dir / name;
  }
  std::string js(const std::string& s) { return support::quote_json_string(s); }
  std::string text_of(const std::string& selector) {
    const Json v = value("(document.querySelector(" + js(selector) + ") || {}).textContent");
    return v.is_string() ? v.as_string() : "<none>";
  }
  // A real click on the first element of `selector` whose text is `text`.
  void click_text(const std::string& selector, const std::string& text) {
    auto v = value("(() => { const el = [...document.querySelectorAll(" + js(selector) + ")].find((e) => e.textContent === " +
                   js(text) + "); if (!el) return null; const r = el.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    ASSERT_TRUE(v.is_array()) << selector << " " << text;
    click_at(v.items()[0].as_float(), v.items()[1].as_float());
  }
  void titled(const std::string& title) { click_on("button[title=" + js(title) + "]"); }
  void tab(int n) {
    click_on(".office-app .pt-1 > button:nth-of-type(" + std::to_string(n) + ")");
    value("new Promise((r) => requestAnimationFrame(() => r(1)))");
  }
  int xdo_keys(std::vector<std::string> names) {
    std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers", "--delay", "80"};
    for (auto& n : names) argv.push_back(n);
    return webview_host_test::run_child(argv);
  }
  void keys(std::vector<std::string> names) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
    for (auto& n : names) argv.push_back(n);
    ASSERT_EQ(webview_host_test::run_child(argv), 0);
  }
  // The sheet's left, top and scale.
  std::vector<double> sheet() {
    const Json v = value("(() => { const r = document.querySelector('.np-page').getBoundingClientRect(); "
                         "return [r.x, r.y, r.width / 720]; })()");
    if (!v.is_array()) return {0, 0, 1};
    return {v.items()[0].as_float(), v.items()[1].as_float(), v.items()[2].as_float()};
  }
  std::pair<int, int> screen(double x, double y) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + wx + static_cast<int>(std::lround(x)), oy + wy + static_cast<int>(std::lround(y))};
  }
  // A real press at page point (x, y) of the sheet, `steps` moves to
  // (x + dx, y + dy) in page points, a release; `settle` after each move.
  void drag_page(double x, double y, double dx, double dy, int steps = 8,
                 const std::function<void()>& settle = {}) {
    const auto s = sheet();
    const auto [sx, sy] = screen(s[0] + x * s[2], s[1] + y * s[2]);
    ASSERT_EQ(webview_host_test::run_child({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"}), 0);
    for (int i = 1; i <= steps; ++i) {
      ASSERT_EQ(webview_host_test::run_child({"xdotool", "mousemove", std::to_string(sx + static_cast<int>(dx * s[2] * i / steps)),
                                              std::to_string(sy + static_cast<int>(dy * s[2] * i / steps))}),
                0);
      value("new Promise((r) => requestAnimationFrame(() => r(1)))");
      if (settle) settle();
    }
    ASSERT_EQ(webview_host_test::run_child({"xdotool", "mouseup", "1"}), 0);
    value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
  }
  // The committed paths of the ink layer: their "d" and opacity.
  Json paths() {
    return value("[...document.querySelectorAll('.np-ink path')].map((p) => [p.getAttribute('d'), p.getAttribute('opacity')])");
  }
  std::string box_style(int n) {
    const Json v = value("(document.querySelectorAll('.np-freeform > div')[" + std::to_string(n) + "] || {getAttribute: () => 'none'}).getAttribute('style')");
    return v.is_string() ? v.as_string() : "none";
  }
  void focus_canvas() {
    const Json v = value("(() => { const r = document.querySelector('.np-canvas-wrap').getBoundingClientRect(); "
                         "return [r.x + 6, r.y + 6]; })()");
    ASSERT_TRUE(v.is_array());
    click_at(v.items()[0].as_float(), v.items()[1].as_float());
  }
  std::string status_left() { return text_of("div[style*='--of-status-bg'] span:nth-of-type(2)"); }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// Two numbers of "M x y ..." near the expected ones.
void expect_starts_near(const Json& path, double x, double y) {
  ASSERT_TRUE(path.is_array() && path.items()[0].is_string()) << path.dump();
  double px = 0, py = 0;
  ASSERT_EQ(std::sscanf(path.items()[0].as_string().c_str(), "M %lf %lf", &px, &py), 2) << path.dump();
  EXPECT_NEAR(px, x, 2.0) << path.dump();
  EXPECT_NEAR(py, y, 2.0) << path.dump();
}

// The caret lands where a real click does, mid-word, and moves with the
// arrows, Home/End and Ctrl+arrows; Delete deletes forward; dead keys and
// an input method's composition type composed text once, a bold run
// keeping its style; the composition shows at the caret meanwhile.
TEST_F(NotesWindow, CaretClicksKeysAndComposedText) {
  if (!use_dead_key_layout()) {
    QUARN_SKIP_OR_FAIL() << "setxkbmap could not set the US International layout";
    return;
  }
  nm::NotesWorkspace ws = office::notes::seed::seed_workspace();
  for (auto& nb : ws.notebooks.writable())
    for (nm::Section* s : nm::sections_in_mut(nb))
      for (nm::Page& p : s->pages.writable())
        if (p.id == "page-4") {
          nm::Block& para = p.body.mut(1);
          para.runs = {nm::TextRun::plain("A quiet place for "), nm::TextRun::plain("longer"),
                       nm::TextRun::plain(" notes.")};
          para.runs[1].bold = true;
          nm::Block next;
          next.id = "page-4-next";
          next.runs.push_back(nm::TextRun::plain("Second block"));
          p.body.push_back(next);
        }
  mount(*office::notes::io::export_note(ws));
  click_text(".np-sec-rail button", "Journal");
  ASSERT_TRUE(wait_for("document.querySelector('.np-title').textContent === 'Journal'"));
  const std::string para = ".np-body > div:nth-of-type(2)";
  const auto text = [&] { return text_of(para); };
  const auto wait_text = [&](const std::string& want) {
    EXPECT_TRUE(wait_for("document.querySelector(" + js(para) + ").textContent === " + js(want))) << text();
  };
  // The middle of the left half of "i" in "quiet": the caret lands before it.
  const Json r = value("(() => { const block = document.querySelector(" + js(para) + ");"
                       "const t = [...block.querySelectorAll('.cursor-text span')].find((s) => s.textContent === 'quiet')"
                       ".firstChild; const g = document.createRange(); g.setStart(t, 2); g.setEnd(t, 3);"
                       "const q = g.getBoundingClientRect(); return [q.left + q.width / 4, q.top + q.height / 2]; })()");
  ASSERT_TRUE(r.is_array()) << r.dump();
  click_at(r.items()[0].as_float(), r.items()[1].as_float());
  ASSERT_TRUE(wait_for("document.querySelector(" + js(para) + ").classList.contains('np-block-active')"));
  ASSERT_TRUE(wait_for("document.activeElement && document.activeElement.hasAttribute('data-ui-takes-text')"));
  // The caret is drawn at the click, within a character's width.
  EXPECT_EQ(value("(() => { const c = document.querySelector(" + js(para + " .animate-pulse") +
                  "); return !!c && Math.abs(c.getBoundingClientRect().left - " + r.items()[0].dump() + ") < 4; })()"),
            Json(true));
  ASSERT_EQ(webview_host_test::run_child({"xdotool", "type", "--delay", "80", "X"}), 0);
  wait_text("A quXiet place for longer notes.");
  keys({"Home"});
  ASSERT_EQ(webview_host_test::run_child({"xdotool", "type", "--delay", "80", "1"}), 0);
  wait_text("1A quXiet place for longer notes.");
  keys({"End", "Left", "Delete"});
  wait_text("1A quXiet place for longer notes");
  keys({"ctrl+Left", "ctrl+Left", "Right", "Right"});
  // Two words back is "longer", bold: typed text there is bold too.
  ASSERT_EQ(xdo_keys({"dead_acute", "e"}), 0);
  wait_text("1A quXiet place for loénger notes");
  EXPECT_EQ(value("[...document.querySelectorAll(" + js(para + " .cursor-text span") +
                  ")].find((s) => s.textContent.includes('\u00e9')).style.fontWeight"),
            Json("700"));
  ASSERT_EQ(xdo_keys({"dead_diaeresis", "u", "BackSpace"}), 0);
  wait_text("1A quXiet place for loénger notes");

  // A composition shows at the caret, then its end types the result once.
  ASSERT_EQ(value(office_ui_window_test::composition_script({"k", "\u304b"}, "", false)), Json(true));
  ASSERT_TRUE(wait_for("(() => { const c = document.querySelector(" + js(para + " [data-composition]") +
                       "); return !!c && c.textContent === '\u304b'; })()"));
  EXPECT_EQ(value("(() => { const c = document.querySelector(" + js(para + " [data-composition]") +
                  "), k = document.querySelector(" + js(para + " .animate-pulse") +
                  "); return Math.abs(c.getBoundingClientRect().left - k.getBoundingClientRect().left) < 1; })()"),
            Json(true));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("notes-composition.png")));
  ASSERT_EQ(value("(() => { const f = document.activeElement; f.value = '\u706b';"
                  "f.dispatchEvent(new CompositionEvent('compositionend', { data: '\u706b', bubbles: true }));"
                  "f.dispatchEvent(new InputEvent('input', { bubbles: true })); return f.value; })()"),
            Json(""));
  wait_text("1A quXiet place for lo\u00e9\u706bnger notes");
  EXPECT_TRUE(wait_for("!document.querySelector('.np-body [data-composition]')"));

  // Down goes to the next block, Home to its start; Delete there deletes
  // forward.
  keys({"Down", "Home", "Delete"});
  EXPECT_TRUE(wait_for("document.querySelector('.np-body > div:nth-of-type(3)').textContent === 'econd block'"))
      << text_of(".np-body > div:nth-of-type(3)");
  keys({"Up", "End", "Delete"});
  EXPECT_TRUE(wait_for("document.querySelectorAll('.np-body > div').length === 2"));
  wait_text("1A quXiet place for lo\u00e9\u706bnger notesecond block");
  value("new Promise((r) => setTimeout(() => r(1), 300))");
  EXPECT_EQ(text(), "1A quXiet place for lo\u00e9\u706bnger notesecond block");
}

TEST_F(NotesWindow, MainRoad) {
  // The demo workspace with a picture on the "Journal" page.
  nm::NotesWorkspace ws = office::notes::seed::seed_workspace();
  for (auto& nb : ws.notebooks.writable())
    for (nm::Section* s : nm::sections_in_mut(nb))
      for (nm::Page& p : s->pages.writable())
        if (p.id == "page-4") {
          nm::Block pic;
          pic.kind = nm::BlockKind::Image;
          pic.id = "page-4-img";
          pic.asset_id = "asset-pic";
          pic.alt = "Red dot";
          p.body.push_back(pic);
          // Texts a hostile file could hold: shown as text, run nowhere.
          nm::Block hostile;
          hostile.id = "page-4-hostile";
          hostile.runs.push_back(nm::TextRun::plain(
              "<script>parent.document.body.dataset.hacked = 1</script><img src=x "
              "onerror=\"parent.document.body.dataset.hacked = 2\"></iframe>"));
          p.body.push_back(hostile);
        }
  ws.assets.insert("asset-pic", "image/png", "dot.png", on::demo_png());
  mount(*office::notes::io::export_note(ws));
  EXPECT_EQ(value(kUncompiledClasses), Json(""));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("notes-light.png")));

  // The page from the rail, then text typed at a paragraph's start.
  click_text(".np-sec-rail button", "Journal");
  ASSERT_TRUE(wait_for("document.querySelector('.np-title').textContent === 'Journal'"));
  EXPECT_TRUE(wait_for("document.querySelector('.np-body img').naturalWidth === 1"));
  // A click just inside the start of the paragraph's first line puts the
  // caret before its first character.
  const Json start = value("(() => { const r = document.querySelector('.np-body > div:nth-of-type(2) .cursor-text')"
                           ".getBoundingClientRect(); return [r.left + 1, r.top + r.height / 2]; })()");
  ASSERT_TRUE(start.is_array()) << start.dump();
  click_at(start.items()[0].as_float(), start.items()[1].as_float());
  ASSERT_TRUE(wait_for("document.querySelector('.np-body > div:nth-of-type(2)').classList.contains('np-block-active')"));
  ASSERT_EQ(webview_host_test::run_child({"xdotool", "type", "--delay", "80", "Hello \u00e9"}), 0);
  ASSERT_TRUE(wait_for("document.querySelector('.np-body > div:nth-of-type(2)').textContent.startsWith('Hello \u00e9')"))
      << text_of(".np-body > div:nth-of-type(2)");
  const Json blocks = value("document.querySelectorAll('.np-body > div').length");
  keys({"Return"});
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-body > div').length === " + blocks.dump() + " + 1"));
  keys({"ctrl+z"});
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-body > div').length === " + blocks.dump()))
      << value("document.querySelector('.np-body').innerText").dump() << status_left();
  EXPECT_EQ(text_of(".np-body > div:nth-of-type(2)"), "Hello \u00e9A quiet place for longer notes.");
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true}));

  // Pen strokes by real drags: the first point is the one under the
  // pointer, at 100 % and at 130 %.
  tab(3);
  titled("Pen");
  drag_page(100, 300, 120, 40);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-ink path').length === 1"));
  expect_starts_near(paths().items()[0], 100, 300);
  tab(5);
  titled("Zoom in");
  titled("Zoom in");
  titled("Zoom in");
  ASSERT_TRUE(wait_for("document.querySelector('.np-page').style.transform === 'scale(1.3)'"));
  tab(3);
  drag_page(200, 400, 100, -30);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-ink path').length === 2"));
  expect_starts_near(paths().items()[1], 200, 400);
  titled("Highlighter");
  drag_page(150, 500, 200, 0);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-ink path').length === 3"));
  EXPECT_EQ(paths().items()[2].items()[1], Json("0.4"));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("notes-ink.png")));

  // The eraser: a pass with the button up leaves the stroke, a press takes
  // it, Undo brings it back.
  titled("Eraser");
  {
    const auto s = sheet();
    const auto [ax, ay] = screen(s[0] + 100 * s[2], s[1] + 300 * s[2]);
    const auto [bx, by] = screen(s[0] + 220 * s[2], s[1] + 340 * s[2]);
    ASSERT_EQ(webview_host_test::run_child({"xdotool", "mousemove", std::to_string(ax), std::to_string(ay), "mousemove",
                                            std::to_string((ax + bx) / 2), std::to_string((ay + by) / 2), "mousemove",
                                            std::to_string(bx), std::to_string(by)}),
              0);
    value("new Promise((r) => setTimeout(() => r(1), 300))");
    EXPECT_EQ(value("document.querySelectorAll('.np-ink path').length"), Json(3));
  }
  drag_page(100, 300, 4, 2, 2);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-ink path').length === 2"));
  tab(1);
  titled("Undo");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-ink path').length === 3"));
  tab(3);
  titled("Draw mode");
  ASSERT_TRUE(wait_for("document.querySelector('div[style*=\"--of-status-bg\"] span').textContent === 'Edit'"));

  // A text container dragged by (60, 40) page points at 130 %, resized by
  // its grip, nudged right; a shape deleted with Delete.
  tab(2);
  titled("Text container");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-freeform > div').length === 1"));
  EXPECT_EQ(box_style(0).substr(0, 47), "left:80px;top:120px;width:240px;height:120px;ou");
  drag_page(150, 140, 60, 40);
  ASSERT_TRUE(wait_for("document.querySelector('.np-freeform > div').style.left !== '80px'")) << box_style(0);
  const Json moved = value("[parseFloat(document.querySelector('.np-freeform > div').style.left), "
                           "parseFloat(document.querySelector('.np-freeform > div').style.top)]");
  EXPECT_NEAR(moved.items()[0].as_float(), 140, 3) << box_style(0);
  EXPECT_NEAR(moved.items()[1].as_float(), 160, 3) << box_style(0);
  {
    const double gx = moved.items()[0].as_float() + 240 - 6, gy = moved.items()[1].as_float() + 120 - 6;
    drag_page(gx, gy, 40, 20);
  }
  ASSERT_TRUE(wait_for("document.querySelector('.np-freeform > div').style.width !== '240px'")) << box_style(0);
  const Json size = value("[parseFloat(document.querySelector('.np-freeform > div').style.width), "
                          "parseFloat(document.querySelector('.np-freeform > div').style.height)]");
  EXPECT_NEAR(size.items()[0].as_float(), 280, 3) << box_style(0);
  EXPECT_NEAR(size.items()[1].as_float(), 140, 3) << box_style(0);
  keys({"Right"});
  ASSERT_TRUE(wait_for("parseFloat(document.querySelector('.np-freeform > div').style.left) === " +
                       Json(moved.items()[0].as_float() + 8).dump()))
      << box_style(0);
  titled("Shape");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-freeform > div').length === 2"));
  // The focus back on the canvas by a click on its margin, which selects
  // nothing: the new shape is still the selection.
  focus_canvas();
  keys({"Delete"});
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-freeform > div').length === 1"));
  EXPECT_EQ(value("document.querySelector('.np-freeform > div').textContent"), Json("Note"));

  // X from the Format tab: a click on the box shows it.
  click_on(".np-freeform > div");
  ASSERT_TRUE(wait_for("!!document.querySelector('.np-right input[type=\"number\"]')"));
  click_on(".np-right label:nth-of-type(1) input");
  keys({"ctrl+a"});
  ASSERT_EQ(webview_host_test::run_child({"xdotool", "type", "--delay", "60", "40"}), 0);
  keys({"Tab"});
  ASSERT_TRUE(wait_for("document.querySelector('.np-freeform > div').style.left === '40px'")) << box_style(0);

  // A search hit opens its page; the rail brings "Journal" back.
  click_on(".np-right > div:first-child > button:nth-of-type(1)");
  click_on(".np-right input");
  ASSERT_EQ(webview_host_test::run_child({"xdotool", "type", "--delay", "60", "standup"}), 0);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.np-right button.block').length > 0"));
  click_on(".np-right button.block");
  ASSERT_TRUE(wait_for("document.querySelector('.np-title').textContent === 'Weekly standup'"));
  EXPECT_EQ(status_left(), "Jump: Weekly standup");
  click_text(".np-sec-rail button", "Journal");
  ASSERT_TRUE(wait_for("document.querySelector('.np-title').textContent === 'Journal'"));

  // The preview holds the document, not the app; printed, it is a PDF of
  // the page alone.
  tab(2);
  titled("Print / PDF");
  ASSERT_TRUE(wait_for("!!document.querySelector('.np-print-overlay iframe')"));
  ASSERT_TRUE(wait_for("(() => { const d = document.querySelector('.np-print-overlay iframe').contentDocument; "
                       "return !!d && d.body && d.body.textContent.includes('Hello'); })()"));
  EXPECT_EQ(value("document.querySelector('.np-print-overlay iframe').contentDocument.querySelectorAll('.pt-1').length"), Json(0));
  EXPECT_TRUE(wait_for("document.querySelector('.np-print-overlay iframe').contentDocument.body.textContent"
                       ".includes('<script>parent.document.body.dataset.hacked')"));
  value("new Promise((r) => setTimeout(() => r(1), 300))");
  EXPECT_EQ(value("document.body.dataset.hacked === undefined"), Json(true));
  EXPECT_EQ(value("document.querySelector('.np-print-overlay iframe').contentDocument.querySelectorAll('script, img').length"), Json(0));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("notes-preview.png")));
  click_text(".np-print-overlay button", "Print / Save PDF");
  ASSERT_TRUE(wait_for("document.querySelector('div[style*=\"--of-status-bg\"] span:nth-of-type(2)').textContent === 'Printed'"))
      << status_left();
  const fs::path pdf = out_dir() / "notes-print.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  const std::string printed = run_output("pdftotext " + pdf.string() + " -");
  EXPECT_NE(printed.find("Journal"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Hello"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Draw mode"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Note Pad"), std::string::npos) << printed;
  click_text(".np-print-overlay button", "Close");
  ASSERT_TRUE(wait_for("!document.querySelector('.np-print-overlay')"));

  // Markdown into the download folder, then Control+S at the page.
  titled("Export Markdown");
  const fs::path md = scratch() / "home" / "Downloads" / "notes.md";
  ASSERT_TRUE(webview_host_test::run_until([&] { return fs::exists(md) && fs::file_size(md) > 0; }, 20000)) << md;
  focus_canvas();
  keys({"ctrl+s"});
  ASSERT_TRUE(webview_host_test::run_until([&] { return !log_->saves.empty(); }, 20000));
  const fs::path saved = out_dir() / "notes-saved.note";
  std::ofstream(saved, std::ios::binary).write(reinterpret_cast<const char*>(log_->saves.back().data()),
                                               static_cast<std::streamsize>(log_->saves.back().size()));
  fs::copy_file(saved, scratch() / "home" / "Downloads" / "notes-saved.note", fs::copy_options::overwrite_existing);
  auto back = office::notes::io::import_note(log_->saves.back());
  ASSERT_TRUE(back);
  EXPECT_EQ(read_text(md), office::notes::io::export_text(*back, office::notes::io::TextExportFormat::Markdown));

  // Python reads the bundle: the typed text, three strokes, the moved box.
  const std::string script =
      "import json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "pages = []\n"
      "def walk(nodes):\n"
      "  for n in nodes:\n"
      "    if n.get('type') == 'SectionGroup': walk(n.get('children', []))\n"
      "    else: pages.extend(n.get('pages', []))\n"
      "for name in z.namelist():\n"
      "  if name.startswith('notebooks/') and name.endswith('.json'):\n"
      "    walk(json.loads(z.read(name)).get('root', []))\n"
      "p = [p for p in pages if p['title'] == 'Journal'][0]\n"
      "text = ''.join(r['text'] for b in p['body'] for r in b.get('runs', []))\n"
      "o = p['objects'][0]['meta']['rect']\n"
      "print(json.dumps({'typed': 'Hello \\u00e9' in text, 'ink': len(p['ink']), 'x': o['x'], 'w': o['w']}))\n";
  std::ofstream(out_dir() / "read_note.py") << script;
  const std::string py = run_output("python3 " + (out_dir() / "read_note.py").string() + " " + saved.string());
  auto parsed = support::parse_json(py);
  ASSERT_TRUE(parsed) << py;
  EXPECT_EQ(parsed->find("typed") ? *parsed->find("typed") : Json(), Json(true)) << py;
  EXPECT_EQ(parsed->find("ink") ? *parsed->find("ink") : Json(), Json(3)) << py;
  EXPECT_EQ(parsed->find("x") ? parsed->find("x")->as_float() : -1.0, 40.0) << py;
  EXPECT_NEAR(parsed->find("w") ? parsed->find("w")->as_float() : -1.0, 280.0, 3.0) << py;

  value("(document.documentElement.classList.add('dark'), 1)");
  value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("notes-dark.png")));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  const webview_host_test::ScratchFolders folders("/tmp/notes-window-XXXXXX", "home/.config");
  if (!folders.made()) return 1;
  scratch() = folders.root();
  const fs::path home = scratch() / "home";
  fs::create_directories(home / "Downloads");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  setenv("HOME", home.c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
