// The presentation host in a real WebKitGTK window under an X server of the
// test's own, driven by real pointer moves, clicks and keys (xdotool): the
// sample deck, saved as "pitch.pptx", opened the way the drive opens a file
// and edited on the canvas (move, snap, resize, rotate, rubber band, text
// typed in place, undo and redo, zoom and a resized window), a chart
// inserted, the slideshow with pen and laser, and the saved file read back
// by LibreOffice. Positions come from the page's client rectangles. The
// screenshots stay in the build folder for a reviewer.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pugixml.hpp>
#include <webkit2/webkit2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office/apps.hpp"
#include "office/slides/pptx.hpp"
#include "office/slides/sample.hpp"
#include "office_ui/hosts/mount.hpp"
#include "office_ui/hosts/prepared_open.hpp"
#include "office_window.hpp"
#include "oracle_client.hpp"
#include "quarn_test_skip.hpp"
#include "snapshot.hpp"
#include "xvfb.hpp"

namespace support {
inline void PrintTo(const Json& j, std::ostream* os) { *os << j.dump(); }
}  // namespace support

namespace fs = std::filesystem;
namespace sl = office::slides;
namespace hs = office_ui::hosts;
using support::Json;

namespace {

struct Log {
  std::vector<std::vector<std::uint8_t>> saves;
  std::vector<bool> dirty;
};

// Class tokens no stylesheet rule names, the host's marker classes aside.
const std::string kUncompiledClasses = office_ui_window_test::uncompiled_classes_script("^sd-");

// The page's helpers: the wrapper of the object whose text holds `t`, the
// slide layer's scale, a wrapper's box in slide units from its style.
constexpr const char* kHelpers = R"((() => {
  window.sdWrapper = (t) => [...document.querySelectorAll('.sd-stage > div > div.absolute')]
      .find((w) => w.textContent.includes(t) || (w.querySelector('textarea') && w.querySelector('textarea').value.includes(t)));
  window.sdScale = () => parseFloat(document.querySelector('.sd-stage > div').style.transform.slice(6));
  window.sdBox = (w) => [parseFloat(w.style.left), parseFloat(w.style.top), parseFloat(w.style.width), parseFloat(w.style.height)];
  window.sdCentre = (w) => { const r = w.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; };
  window.sdField = (n) => document.querySelectorAll('.w-56 .grid-cols-2 input')[n].value;
  return 1;
})())";

class SlidesWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void mount() {
    const sl::Bytes bytes = *sl::export_pptx(sl::seed_product_pitch());
    auto opened = office::apps::AppRegistry::builtin().open("pitch.pptx", bytes);
    ASSERT_TRUE(opened);
    auto prepared = hs::PreparedOpen::from_open("pitch.pptx", bytes, std::move(opened->document), std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error();
    hs::MountPreparedAppProps props{std::move(*prepared), "pitch.pptx",
                                    ui_runtime::Callback<void(std::vector<std::uint8_t>)>(
                                        [log = log_](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); }),
                                    ui_runtime::Callback<void(bool)>([log = log_](bool d) { log->dirty.push_back(d); }),
                                    false};
    open(std::make_unique<ui_runtime::VirtualDom>(hs::MountPreparedApp, std::move(props)), {1400, 900},
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\"><style>html, body, #main { height: 100%; margin: 0; }"
         "</style>",
         true);
    ASSERT_TRUE(wait_for("!!document.querySelector('.sd-stage')"));
    ASSERT_EQ(value(kHelpers), Json(1));
  }
  fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "screenshots";
    fs::create_directories(dir);
    return dir / name;
  }
  void screenshot(const std::string& name) {
    value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
    ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot(name)));
  }
  double num(const std::string& expression) {
    const Json v = value(expression);
    return v.is_number() ? v.as_float() : NAN;
  }
  std::string text(const std::string& expression) {
    const Json v = value(expression);
    return v.is_string() ? v.as_string() : "<none>";
  }
  std::pair<int, int> screen(double x, double y) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + wx + static_cast<int>(std::lround(x)), oy + wy + static_cast<int>(std::lround(y))};
  }
  std::pair<double, double> centre_of(const std::string& element) {
    const Json v = value("sdCentre(" + element + ")");
    if (!v.is_array()) return {NAN, NAN};
    return {v.items()[0].as_float(), v.items()[1].as_float()};
  }
  void xdo(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    ASSERT_EQ(webview_host_test::run_child(argv), 0);
  }
  void keys(std::vector<std::string> names) {
    std::vector<std::string> argv = {"key", "--delay", "60"};
    for (auto& n : names) argv.push_back(n);
    xdo(argv);
  }
  // A real press at (x, y), ten moves by a tenth of (dx, dy) whole pixels,
  // a release; `done` is what the page shows once the release came.
  void drag(double x, double y, int dx, int dy, const std::string& done) {
    const auto [sx, sy] = screen(x, y);
    xdo({"mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"});
    for (int i = 1; i <= 10; ++i) xdo({"mousemove", std::to_string(sx + dx * i / 10), std::to_string(sy + dy * i / 10)});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(wait_for(done)) << done;
  }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

TEST_F(SlidesWindow, EditedByPointerAndKeysShownAndSaved) {
  mount();
  EXPECT_EQ(value(kUncompiledClasses), Json(""));
  // Slide 2 from the rail, its title clicked: the frame appears.
  auto [rx, ry] = centre_of("document.querySelectorAll('.sd-rail .sd-thumb')[1]");
  click_at(rx, ry);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.sd-rail .sd-thumb')[1].style.background.includes('accent-soft')"));
  ASSERT_TRUE(wait_for("!!sdWrapper('The problem')"));
  click_on(".w-56 > div:first-child > button:nth-child(2)");  // the Format tab
  auto [tx, ty] = centre_of("sdWrapper('The problem')");
  click_at(tx, ty);
  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-handle]').length === 8"));
  ASSERT_TRUE(wait_for("sdField(0) === '48'"));
  screenshot("slides-editing.png");

  // The title follows the pointer's offset divided by the scale. Each of
  // the ten steps is longer than the snapping distance, so no guide holds
  // the box on the way.
  const double s = num("sdScale()");
  ASSERT_GT(s, 0.5);
  const int dx = static_cast<int>(std::lround(150 * s)), dy = static_cast<int>(std::lround(130 * s));
  drag(tx, ty, dx, dy, "sdBox(sdWrapper('The problem'))[0] > 150");
  const double title_x = 48 + dx / s, title_y = 28 + dy / s;
  ASSERT_TRUE(wait_for("Math.abs(sdBox(sdWrapper('The problem'))[0] - " + std::to_string(title_x) + ") <= 1"))
      << value("sdBox(sdWrapper('The problem'))").dump();
  EXPECT_NEAR(num("sdBox(sdWrapper('The problem'))[1]"), title_y, 1.0);
  EXPECT_NEAR(std::stod(text("sdField(0)")), title_x, 1.0);
  EXPECT_NEAR(std::stod(text("sdField(1)")), title_y, 1.0);

  // The callout's centre passes within 8 units of the centre line: 480.
  auto [cx, cy] = centre_of("sdWrapper('One stack')");
  drag(cx, cy, static_cast<int>(std::lround(-216 * s)), 0, "sdBox(sdWrapper('One stack'))[0] < 400");
  ASSERT_TRUE(wait_for("(() => { const b = sdBox(sdWrapper('One stack')); return Math.abs(b[0] + b[2] / 2 - 480) < 0.01; })()"))
      << value("sdBox(sdWrapper('One stack'))").dump();

  // Resize by the south-east grip, then rotate by the knob.
  auto [gx, gy] = centre_of("document.querySelector('[data-handle=\"Se\"]')");
  drag(gx, gy, static_cast<int>(std::lround(40 * s)), static_cast<int>(std::lround(30 * s)),
       "sdBox(sdWrapper('One stack'))[2] > 370");
  // The release's batch may still be on its way when the box first passes
  // 370: wait for the size the release point gives.
  const double wide = 360 + std::lround(40 * s) / s, high = 240 + std::lround(30 * s) / s;
  ASSERT_TRUE(wait_for("(() => { const b = sdBox(sdWrapper('One stack')); return Math.abs(b[2] - " +
                       std::to_string(wide) + ") <= 1 && Math.abs(b[3] - " + std::to_string(high) + ") <= 1; })()"))
      << value("sdBox(sdWrapper('One stack'))").dump();
  auto [kx, ky] = centre_of("document.querySelector('[title=\"Rotate\"]')");
  auto [bx, by] = centre_of("sdWrapper('One stack')");
  drag(kx, ky, static_cast<int>(std::lround(bx + 150 - kx)), static_cast<int>(std::lround(by - ky)),
       "sdWrapper('One stack').style.transform !== 'rotate(0deg)'");
  ASSERT_TRUE(wait_for("Math.abs(parseFloat(sdField(4)) - 90) <= 2")) << text("sdField(4)");

  // A rubber band over the title and the callout selects both: a key
  // moves the two.
  const double before_title = num("sdBox(sdWrapper('The problem'))[0]"),
               before_callout = num("sdBox(sdWrapper('One stack'))[0]");
  const Json stage = value("(() => { const r = document.querySelector('.sd-stage').getBoundingClientRect(); return [r.x, r.y]; })()");
  const double ox = stage.items()[0].as_float(), oy = stage.items()[1].as_float();
  drag(ox + 940 * s, oy + 530 * s, static_cast<int>(std::lround(-340 * s)), static_cast<int>(std::lround(-420 * s)),
       "!document.querySelector('.sd-stage div[style*=\"dashed\"]')");
  keys({"Right"});
  ASSERT_TRUE(wait_for("sdBox(sdWrapper('One stack'))[0] === " + std::to_string(before_callout + 8)))
      << value("sdBox(sdWrapper('One stack'))").dump();
  EXPECT_EQ(num("sdBox(sdWrapper('The problem'))[0]"), before_title + 8);
  EXPECT_EQ(num("sdBox(sdWrapper('Compliance'))[0]"), 48);
  screenshot("slides-selection.png");

  // Text typed in place: a double click on the content box, a click into
  // its text area, the caret to the end.
  auto [wx, wy] = centre_of("sdWrapper('Compliance')");
  const auto [swx, swy] = screen(wx, wy);
  xdo({"mousemove", std::to_string(swx), std::to_string(swy), "click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(wait_for("!!document.querySelector('.sd-stage textarea')"));
  click_on(".sd-stage textarea");
  keys({"ctrl+End"});
  xdo({"type", "--delay", "40", "Typed in a real window"});
  ASSERT_TRUE(wait_for("document.querySelector('.sd-stage textarea').value.endsWith('Typed in a real window')"));
  screenshot("slides-text-edit.png");
  keys({"Escape"});
  ASSERT_TRUE(wait_for("!document.querySelector('.sd-stage textarea')"));
  EXPECT_TRUE(value("sdWrapper('Compliance').textContent.endsWith('Typed in a real window')") == Json(true));
  // The focus back on the stage (a press on the empty corner), then undo
  // and redo of the last letter.
  click_at(ox + 950 * s, oy + 535 * s);
  keys({"ctrl+z"});
  ASSERT_TRUE(wait_for("sdWrapper('Compliance').textContent.endsWith('Typed in a real windo')"))
      << value("[document.activeElement.className, sdWrapper('Compliance').textContent]").dump();
  keys({"ctrl+y"});
  ASSERT_TRUE(wait_for("sdWrapper('Compliance').textContent.endsWith('Typed in a real window')"));

  // Zoom 125 and a smaller window: a drag still maps onto the slide.
  click_on(".office-app .pt-1 > button:nth-of-type(8)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Zoom 125\"]')"));
  click_on("button[title='Zoom 125']");
  ASSERT_TRUE(wait_for("Math.abs(sdScale() - " + std::to_string(s * 1.25) + ") < 0.001"));
  gtk_window_resize(GTK_WINDOW(app_->main_window()->window()), 1200, 800);
  ASSERT_TRUE(wait_for("Math.abs(sdScale() - " + std::to_string(s * 1.25) + ") > 0.01")) << num("sdScale()");
  const double s2 = num("sdScale()");
  value("new Promise((r) => setTimeout(() => r(1), 300))");
  const double tx0 = num("sdBox(sdWrapper('The problem'))[0]"), ty0 = num("sdBox(sdWrapper('The problem'))[1]");
  // Grabbed right of the turned callout, which covers the title's middle.
  const Json stage2 = value("(() => { const r = document.querySelector('.sd-stage').getBoundingClientRect(); return [r.x, r.y]; })()");
  const double t2x = stage2.items()[0].as_float() + 850 * s2, t2y = stage2.items()[1].as_float() + (ty0 + 28) * s2;
  click_at(t2x, t2y);
  ASSERT_TRUE(wait_for("document.querySelector('.sd-stage div[style*=\"outline: 2px\"]').style.width === '864px'"));
  const int dx2 = static_cast<int>(std::lround(-120 * s2)), dy2 = static_cast<int>(std::lround(-100 * s2));
  drag(t2x, t2y, dx2, dy2, "sdBox(sdWrapper('The problem'))[1] < " + std::to_string(ty0 - 50));
  ASSERT_TRUE(wait_for("Math.abs(sdBox(sdWrapper('The problem'))[0] - " + std::to_string(tx0 + dx2 / s2) + ") <= 1"))
      << value("sdBox(sdWrapper('The problem'))").dump();
  EXPECT_NEAR(num("sdBox(sdWrapper('The problem'))[1]"), ty0 + dy2 / s2, 1.0);
  const double saved_title_x = num("sdBox(sdWrapper('The problem'))[0]");

  // A column chart: the Format tab shows its settings.
  click_on(".office-app .pt-1 > button:nth-of-type(2)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Column chart\"]')"));
  click_on("button[title='Column chart']");
  ASSERT_TRUE(wait_for("!!document.querySelector('.w-56 svg') && !!document.querySelector('.sd-stage svg')"));
  screenshot("slides-chart.png");

  // The slideshow from the first slide, a key on, pen ink under the
  // pointer, laser dots, and Escape back on the slide shown.
  click_on(".office-app .pt-1 > button:nth-of-type(6)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Slideshow from first\"]')"));
  click_on("button[title='Slideshow from first']");
  const std::string bar = "document.querySelector('.sd-show > div:first-child')";
  ASSERT_TRUE(wait_for(bar + " && " + bar + ".firstChild.textContent === 'Slide 1 / 5'"));
  ASSERT_TRUE(wait_for("document.activeElement === document.querySelector('.sd-show')"));
  keys({"Right"});
  ASSERT_TRUE(wait_for(bar + ".firstChild.textContent === 'Slide 2 / 5'"));
  // The callout turned in the editor is turned in the show, and the show
  // covers the whole window.
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.sd-show .absolute')].some((w) => w.textContent.includes('One stack')"
                       " && Math.abs(parseFloat(w.style.transform.slice(7)) - 90) <= 2)"));
  EXPECT_EQ(value("(() => { const r = document.querySelector('.sd-show').getBoundingClientRect(); return [r.x, r.y,"
                  " r.width - window.innerWidth, r.height - window.innerHeight]; })()"),
            value("[0, 0, 0, 0]"));
  screenshot("slides-show-turned.png");
  keys({"p"});
  ASSERT_TRUE(wait_for(bar + ".children[1].textContent === 'Pen'"));
  const Json box = value("(() => { const r = document.querySelector('.sd-show .shadow-2xl').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
  const double bx0 = box.items()[0].as_float(), by0 = box.items()[1].as_float(), bw = box.items()[2].as_float(),
               bh = box.items()[3].as_float();
  const int px0 = static_cast<int>(std::lround(bx0 + bw * 0.25)), py0 = static_cast<int>(std::lround(by0 + bh * 0.3));
  const int pdx = static_cast<int>(std::lround(bw * 0.5)), pdy = static_cast<int>(std::lround(bh * 0.3));
  // The stroke's path shows at its first point; the wait is for its last,
  // which a loaded machine applies a batch later.
  drag(px0, py0, pdx, pdy,
       "(() => { const p = document.querySelectorAll('.sd-show svg path'); if (p.length !== 1) return false;"
       " const r = p[0].getBoundingClientRect(); return Math.abs(r.right - " + std::to_string(px0 + pdx) +
           ") <= " + std::to_string(bw * 0.01) + " && Math.abs(r.bottom - " + std::to_string(py0 + pdy) + ") <= " +
           std::to_string(bw * 0.01) + "; })()");
  const Json ink = value("(() => { const r = document.querySelector('.sd-show svg path').getBoundingClientRect(); return [r.x, r.y, r.right, r.bottom]; })()");
  EXPECT_NEAR(ink.items()[0].as_float(), px0, bw * 0.01);
  EXPECT_NEAR(ink.items()[1].as_float(), py0, bw * 0.01);
  EXPECT_NEAR(ink.items()[2].as_float(), px0 + pdx, bw * 0.01);
  EXPECT_NEAR(ink.items()[3].as_float(), py0 + pdy, bw * 0.01);
  screenshot("slides-show-ink.png");
  keys({"l"});
  ASSERT_TRUE(wait_for(bar + ".children[1].textContent === 'Laser'"));
  // The view merges pointer moves that arrive within one frame, so each move
  // waits for its dot before the next is sent.
  for (int i = 0; i < 4; ++i) {
    const auto [lx, ly] = screen(bx0 + bw * (0.4 + 0.05 * i), by0 + bh * 0.5);
    xdo({"mousemove", std::to_string(lx), std::to_string(ly)});
    ASSERT_TRUE(wait_for("document.querySelectorAll('.sd-show svg circle').length >= " + std::to_string(i + 1)));
  }
  ASSERT_TRUE(wait_for("document.querySelectorAll('.sd-show svg circle').length >= 3"));
  keys({"Escape"});
  ASSERT_TRUE(wait_for("!document.querySelector('.sd-show')"));
  EXPECT_EQ(text("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(3)\").textContent"),
            "Slide 2 of 5  \u00B7  Zoom 125%");

  // Save: the bytes handed over, kept, and read by LibreOffice.
  click_on("button[title='Save']");
  ASSERT_TRUE(webview_host_test::run_until([&] { return !log_->saves.empty(); }, 20000));
  ASSERT_FALSE(log_->dirty.empty());
  EXPECT_EQ(log_->dirty.front(), true);
  EXPECT_EQ(log_->dirty.back(), false);
  const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "slides";
  fs::create_directories(dir);
  const fs::path saved = dir / "saved-from-window.pptx";
  std::ofstream(saved, std::ios::binary)
      .write(reinterpret_cast<const char*>(log_->saves.back().data()), static_cast<std::streamsize>(log_->saves.back().size()));

  value("(document.documentElement.classList.add('dark'), 1)");
  screenshot("slides-dark.png");

  std::string why;
  if (!sheet_oracle::Oracle::available(why) || !fs::exists("/usr/lib/libreoffice/program/libsdlo.so")) {
    QUARN_SKIP_OR_FAIL() << "LibreOffice Impress: " << why;
  }
  sheet_oracle::Oracle oracle;
  const fs::path flat = dir / "saved-from-window.fodp";
  auto outs = Json::array();
  outs.push_back(Json::array({Json(flat.string()), Json("OpenDocument Presentation Flat XML")}));
  const Json a = oracle.ask(sheet_oracle::request("lo_store", {{"path", Json(saved.string())}, {"outs", std::move(outs)}}));
  ASSERT_TRUE(a.find("ok") && a.find("ok")->is_bool() && a.find("ok")->as_bool()) << a.dump();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(flat.c_str()));
  bool typed = false, title = false;
  for (auto frame : doc.select_nodes("//draw:page[@draw:name='page2']/*[@svg:x]")) {
    std::string all;
    for (auto t : frame.node().select_nodes(".//text()")) all += t.node().value();
    if (all.find("Typed in a real window") != std::string::npos) typed = true;
    if (all == "The problem") {
      title = true;
      EXPECT_NEAR(std::atof(frame.node().attribute("svg:x").value()) / 2.54 * 72.0, saved_title_x, 1.0);
    }
  }
  EXPECT_TRUE(typed);
  EXPECT_TRUE(title);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
