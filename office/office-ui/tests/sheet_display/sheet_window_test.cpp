// The spreadsheet host in a real WebKitGTK window under an X server of the
// test's own, driven by real clicks and keys (xdotool). The demo workbook
// is shown light and dark; a budget that LibreOffice made from a CSV is
// edited, charted and saved, and the saved file is read back by LibreOffice
// and openpyxl. The screenshots stay in the build folder for a reviewer.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office_ui/hosts/sheet/host.hpp"
#include "office_window.hpp"
#include "oracle_session.hpp"
#include "snapshot.hpp"
#include "xvfb.hpp"

// Failures print the JSON text.
namespace support {
inline void PrintTo(const Json& j, std::ostream* os) { *os << j.dump(); }
}  // namespace support

namespace fs = std::filesystem;
namespace os = office_ui::hosts::sheet;
using support::Json;

namespace {

struct Log {
  std::vector<std::vector<std::uint8_t>> saves;
  std::vector<bool> dirty;
};

// Class tokens no stylesheet rule names.
const std::string kUncompiledClasses = office_ui_window_test::uncompiled_classes_script();

class SheetWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void mount(os::SpreadsheetAppHostProps props) {
    props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>(
        [log = log_](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); });
    props.on_dirty = ui_runtime::Callback<void(bool)>([log = log_](bool d) { log->dirty.push_back(d); });
    open(std::make_unique<ui_runtime::VirtualDom>(os::SpreadsheetAppHost, std::move(props)), {1400, 900},
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\"><style>html, body, #main { height: 100%; margin: 0; }"
         "</style>");
    ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app tbody td').length === 288"));
  }
  fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "screenshots";
    fs::create_directories(dir);
    return dir / name;
  }
  static std::string cell(int r, int c) {
    return ".office-app tbody tr:nth-child(" + std::to_string(r) + ") td:nth-of-type(" + std::to_string(c) + ")";
  }
  std::string text_of(const std::string& selector) {
    const Json v = value("document.querySelector(" + support::quote_json_string(selector) + ").textContent");
    return v.is_string() ? v.as_string() : "<none>";
  }
  std::string field_value(int n) {
    const Json v = value("document.querySelectorAll('.office-app div[style*=\"--of-formula-bg\"] input')[" +
                         std::to_string(n) + "].value");
    return v.is_string() ? v.as_string() : "<none>";
  }
  std::string status_right() { return text_of("div[style*='--of-status-bg'] span:nth-of-type(3)"); }
  void keys(std::vector<std::string> names) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
    for (auto& n : names) argv.push_back(n);
    ASSERT_EQ(webview_host_test::run_child(argv), 0);
  }
  // The centre of the element, in page pixels.
  std::pair<double, double> centre(const std::string& selector) {
    const Json v = value("(() => { const r = document.querySelector(" + support::quote_json_string(selector) +
                         ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    if (!v.is_array()) return {0, 0};
    return {v.items()[0].as_float(), v.items()[1].as_float()};
  }
  // A real press at (x, y), ten moves by a tenth of (dx, dy), a release.
  // After each move the test waits for the box to have caught up with the
  // pointer (`caught_up` of the step number): a resize follows the pointer
  // only while it is over the small handle.
  void drag(double x, double y, int dx, int dy, const std::function<std::string(int)>& caught_up) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    const int sx = ox + wx + static_cast<int>(x), sy = oy + wy + static_cast<int>(y);
    ASSERT_EQ(webview_host_test::run_child({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"}), 0);
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      ASSERT_EQ(webview_host_test::run_child({"xdotool", "mousemove", std::to_string(sx + dx * i / steps),
                                              std::to_string(sy + dy * i / steps)}),
                0);
      ASSERT_TRUE(wait_for(caught_up(i))) << "step " << i << ": " << chart_style();
    }
    ASSERT_EQ(webview_host_test::run_child({"xdotool", "mouseup", "1"}), 0);
  }
  std::string chart_style() { return value("document.querySelector('.office-app .cursor-move').getAttribute('style')").dump(); }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

TEST_F(SheetWindow, DemoWorkbookLightAndDark) {
  mount({});
  // A comment mark on B4: a real click on the cell, then the Review tab's
  // command.
  click_on(cell(4, 2));
  click_on(".office-app .pt-1 > button:nth-of-type(6)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Comment on active cell\"]')"));
  click_on("button[title='Comment on active cell']");
  ASSERT_TRUE(wait_for("!!document.querySelector('.office-app td .border-t-red-500')"));
  click_on(".office-app .pt-1 > button:nth-of-type(1)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Yellow fill\"]')"));
  EXPECT_EQ(value("document.querySelectorAll('.office-app td svg polyline').length"), Json(1));
  EXPECT_EQ(value("document.querySelectorAll('.office-app .cursor-move svg').length"), Json(1));
  // The frozen header row and the side panel, which shows from md up.
  EXPECT_EQ(value("getComputedStyle(document.querySelector('" + cell(1, 8) + "')).backgroundColor").dump(),
            Json("rgb(240, 242, 245)").dump());
  EXPECT_EQ(value("getComputedStyle(document.querySelector('" + cell(2, 8) + "')).backgroundColor").dump(),
            Json("rgb(255, 255, 255)").dump());
  EXPECT_EQ(value("getComputedStyle(document.querySelector('.office-app aside')).display"), Json("block"));
  EXPECT_EQ(value(kUncompiledClasses), Json(""));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("sheet-demo.png")));

  value("(document.documentElement.classList.add('dark'), 1)");
  EXPECT_EQ(value("getComputedStyle(document.querySelector('div[style*=\"--of-status-bg\"]')).backgroundColor"),
            Json("rgb(13, 71, 161)"));
  value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("sheet-dark.png")));
}

TEST_F(SheetWindow, BudgetEditedChartedAndSaved) {
  REQUIRE_ORACLE();
  // The budget: three numbers in B1:B3 of a CSV, made an XLSX by LibreOffice.
  const fs::path csv = sheet_oracle::out_dir() / "host-budget.csv";
  std::ofstream(csv) << ",10\n,20\n,30\n";
  const fs::path made = sheet_oracle::out_dir() / "host-budget.xlsx";
  sheet_oracle::ask_ok(sheet_oracle::request("lo_convert", {{"path", Json(csv.string())}, {"out", Json(made.string())}}));
  std::ifstream in(made, std::ios::binary);
  std::vector<std::uint8_t> xlsx((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(xlsx.size(), 100u);
  os::SpreadsheetAppHostProps props;
  props.initial_xlsx = xlsx;
  props.file_name = "budget.xlsx";
  mount(props);
  ASSERT_EQ(text_of(cell(3, 2)), "30");

  // B4 := =SUM(B1:B3), typed at the grid and committed with Enter.
  click_on(cell(4, 2));
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app div[style*=\"--of-formula-bg\"] input')[0].value === 'B4'"));
  ASSERT_EQ(webview_host_test::run_child({"xdotool", "type", "--delay", "80", "=SUM(B1:B3)"}), 0);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app div[style*=\"--of-formula-bg\"] input')[1].value === '=SUM(B1:B3)'"));
  keys({"Return"});
  ASSERT_TRUE(wait_for("document.querySelector('" + cell(4, 2) + "').textContent === '60'"));
  EXPECT_EQ(field_value(0), "B4");
  EXPECT_EQ(field_value(1), "=SUM(B1:B3)");
  EXPECT_TRUE(wait_for("[...document.querySelectorAll('.office-app span')].some((s) => s.textContent === 'Unsaved')"));
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true}));
  // The focus came back to the grid: the keys below reach it.
  keys({"shift+Up", "shift+Up"});
  ASSERT_TRUE(wait_for("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(3)\").textContent.startsWith('Count: 3')"));
  EXPECT_EQ(status_right(), "Count: 3  Sum: 110  Avg: 36.666666666666664  Zoom: 100%");
  keys({"ctrl+b"});
  ASSERT_TRUE(wait_for("getComputedStyle(document.querySelector('" + cell(3, 2) + "')).fontWeight === '700'"));
  click_on("button[title='Yellow fill']");
  ASSERT_TRUE(wait_for("getComputedStyle(document.querySelector('" + cell(2, 2) + "')).backgroundColor === 'rgb(255, 242, 204)'"));

  // A column chart, its box dragged by (30, 20), its handle by (40, 30).
  click_on(".office-app .pt-1 > button:nth-of-type(2)");
  ASSERT_TRUE(wait_for("!!document.querySelector('button[title=\"Insert column chart\"]')"));
  click_on("button[title='Insert column chart']");
  ASSERT_TRUE(wait_for("!!document.querySelector('.office-app .cursor-move')"));
  EXPECT_EQ(chart_style(), Json("left: 40px; top: 280px; width: 360px; height: 220px; border-color: var(--of-ribbon-border);").dump());
  const auto [bx, by] = centre(".office-app .cursor-move");
  const auto box_is = [](std::string property, int px) {
    return "document.querySelector('.office-app .cursor-move').style." + property + " === '" + std::to_string(px) + "px'";
  };
  drag(bx, by, 30, 20, [&](int i) { return box_is("left", 40 + 3 * i) + " && " + box_is("top", 280 + 2 * i); });
  EXPECT_TRUE(wait_for(box_is("left", 70))) << chart_style();
  EXPECT_TRUE(wait_for(box_is("top", 300))) << chart_style();
  const auto [hx, hy] = centre(".office-app .cursor-se-resize");
  drag(hx, hy, 40, 30, [&](int i) { return box_is("width", 360 + 4 * i) + " && " + box_is("height", 220 + 3 * i); });
  EXPECT_TRUE(wait_for(box_is("width", 400))) << chart_style();
  EXPECT_TRUE(wait_for(box_is("height", 250))) << chart_style();

  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("sheet-edited.png")));

  // Forty rows down from A1: the active cell stays in the pane's view.
  click_on(cell(1, 1));
  std::vector<std::string> downs(40, "Down");
  keys(downs);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.office-app div[style*=\"--of-formula-bg\"] input')[0].value === 'A41'"));
  EXPECT_EQ(value("(() => { const td = [...document.querySelectorAll('.office-app tbody td')].find((t) => "
                  "t.getAttribute('style').includes('outline: 2px')); if (!td) return 'none'; const r = "
                  "td.getBoundingClientRect(), p = document.querySelector('.office-app [tabindex=\"0\"]')"
                  ".getBoundingClientRect(); return r.top >= p.top && r.bottom <= p.bottom; })()"),
            Json(true));
  EXPECT_EQ(text_of(".office-app tbody tr:nth-child(24) th"), "41");

  // "+" adds Sheet2; Control+S at the grid hands the XLSX over.
  click_on(".office-app button[title='New sheet']");
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.office-app button')].some((b) => b.textContent === 'Sheet2')"));
  click_on(cell(1, 1));
  keys({"ctrl+s"});
  ASSERT_TRUE(webview_host_test::run_until([&] { return !log_->saves.empty(); }, 20000));
  // The status line's batch can reach the page after the save's bytes.
  EXPECT_TRUE(wait_for("document.querySelector(\"div[style*='--of-status-bg'] span:nth-of-type(2)\").textContent === "
                       "'Saved'"))
      << text_of("div[style*='--of-status-bg'] span:nth-of-type(2)");
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false}));
  const fs::path saved = sheet_oracle::save(log_->saves.back(), "host-saved.xlsx");

  const Json lo = sheet_oracle::ask_ok(sheet_oracle::request("lo_read", {{"path", Json(saved.string())}}));
  const Json* sheets = lo.find("sheets");
  ASSERT_TRUE(sheets && sheets->is_object()) << lo.dump();
  bool found = false;
  for (const auto& [name, cells] : sheets->members()) {
    const Json* b4 = cells.find("4,2");
    if (b4 == nullptr) continue;
    found = true;
    EXPECT_EQ(b4->find("v") ? b4->find("v")->as_float() : -1.0, 60.0) << name;
    EXPECT_EQ(b4->find("f") ? b4->find("f")->as_string() : "", "=SUM(B1:B3)") << name;
  }
  EXPECT_TRUE(found) << lo.dump();
  EXPECT_TRUE(sheets->find("Sheet2")) << lo.dump();
  const Json py = sheet_oracle::ask_ok(sheet_oracle::request("openpyxl_read", {{"path", Json(saved.string())}}));
  found = false;
  for (const auto& [name, cells] : py.find("sheets")->members()) {
    const Json* b4 = cells.find("4,2");
    if (b4 == nullptr) continue;
    found = true;
    EXPECT_EQ(b4->find("raw") ? b4->find("raw")->dump() : "", Json("=SUM(B1:B3)").dump()) << name;
  }
  EXPECT_TRUE(found) << py.dump();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
