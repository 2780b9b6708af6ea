// The spreadsheet host on the demo workbook, driven by a stream of clicks,
// drags, keys and inputs: nothing stops or hangs it, and after every event
// the grid has its 288 cells with the active one among them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office_ui/hosts/sheet/host.hpp"

namespace {

namespace os = office_ui::hosts::sheet;
using ui_runtime::testing::TestApp;

// At most this many events from one input: each renders the window again.
constexpr std::size_t kMaxEvents = 96;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

const char* const kKeys[] = {"ArrowDown", "ArrowUp", "ArrowLeft", "ArrowRight", "Tab", "Enter", "Escape",
                             "Delete", "Backspace", "Home", "F5", "a", "Z", "7", "=", " ", "\n", "\t",
                             "\x7f", "\xc2\x85", "\xc3\xa9", "", "Dead", "Unidentified", "b", "c", "x",
                             "v", "y", "s", "<", "\xe2\x80\xae"};

double coordinate(Reader& in) {
  const std::uint8_t b = in.byte();
  switch (b) {
    case 250: return std::numeric_limits<double>::quiet_NaN();
    case 251: return std::numeric_limits<double>::infinity();
    case 252: return -1e300;
    case 253: return 1e300;
    case 254: return 3.5e38;
    default: return static_cast<double>(b) * 4.0 - 200.0;
  }
}

std::string text(Reader& in) {
  const std::size_t n = in.byte() % 12;
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(in.byte());
  return s;
}

void check(TestApp& app) {
  if (app.find("//tbody/tr/td").size() != 288) std::abort();
  if (app.find("//tbody/tr/td[contains(@style,'outline: 2px')]").size() != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  os::SpreadsheetAppHostProps props;
  props.file_name = "demo.csv";
  props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([](std::vector<std::uint8_t>) {});
  props.on_dirty = ui_runtime::Callback<void(bool)>([](bool) {});
  TestApp app(os::SpreadsheetAppHost, props);
  app.start();
  check(app);
  Reader in{data, size};
  const std::string grid = "//div[@tabindex='0']";
  const std::string field = "//div[contains(@style,'--of-formula-bg')]/input[2]";
  for (std::size_t n = 0; n < kMaxEvents && !in.done(); ++n) {
    const std::uint8_t op = in.byte() % 10;
    const auto cell = [&] {
      const std::uint32_t r = in.byte() % 24 + 1, c = in.byte() % 12 + 1;
      return "//tbody/tr[" + std::to_string(r) + "]/td[" + std::to_string(c) + "]";
    };
    switch (op) {
      case 0: {
        const std::string x = cell();
        app.dispatch(x, "mousedown", ui_runtime::testing::mouse_at(), true);
        app.dispatch(x, "click", ui_runtime::testing::mouse_at(), true);
        break;
      }
      case 1:
        app.dispatch(cell(), "mouseenter", ui_runtime::testing::mouse_at(), false);
        break;
      case 2:
        app.dispatch(grid, "mouseup", ui_runtime::testing::mouse_at());
        break;
      case 3: {
        ui_runtime::KeyboardData k = ui_runtime::testing::key(kKeys[in.byte() % std::size(kKeys)]);
        const std::uint8_t mods = in.byte();
        k.modifiers.shift = (mods & 1) != 0;
        k.modifiers.ctrl = (mods & 2) != 0;
        k.modifiers.meta = (mods & 4) != 0;
        k.modifiers.alt = (mods & 8) != 0;
        k.is_composing = (mods & 16) != 0;
        // Saving the demo as CSV is the slowest event; keep it rare.
        if (k.key == "s" && (k.modifiers.ctrl || k.modifiers.meta) && (mods & 32) == 0) k.key = "q";
        app.dispatch(grid, "keydown", k);
        break;
      }
      case 4:
        app.input(field, text(in));
        break;
      case 5:
        app.dispatch(field, "keydown", ui_runtime::testing::key(in.byte() % 2 ? "Enter" : "Escape"));
        break;
      case 6: {
        const auto boxes = app.find("//div[contains(@class,'cursor-move')]");
        if (boxes.empty()) break;
        const std::size_t which = in.byte() % boxes.size();
        const std::uint64_t box = boxes[which];
        const bool resize = in.byte() % 2;
        const std::string target = "(//div[contains(@class,'cursor-se-resize')])[" + std::to_string(which + 1) + "]";
        const double x = coordinate(in), y = coordinate(in);
        if (resize) {
          app.dispatch(target, "mousedown", ui_runtime::testing::mouse_at(x, y));
          app.dispatch(target, "mousemove", ui_runtime::testing::mouse_at(coordinate(in), coordinate(in)));
        } else {
          app.dispatch_to(box, "mousedown", ui_runtime::testing::mouse_at(x, y));
          app.dispatch_to(box, "mousemove", ui_runtime::testing::mouse_at(coordinate(in), coordinate(in)));
        }
        break;
      }
      case 7: {
        const std::size_t tab = in.byte() % 7;
        app.click("//div[contains(@class,'pt-1')]/button[" + std::to_string(tab + 1) + "]");
        const auto buttons = app.find("//div[contains(@class,'flex-wrap items-end')]//button");
        if (buttons.empty()) break;
        app.dispatch_to(buttons[in.byte() % buttons.size()], "click", ui_runtime::testing::mouse_at());
        break;
      }
      case 8: {
        const auto tabs = app.find("//div[contains(@class,'border-t px-2 py-1')]/button");
        app.dispatch_to(tabs[in.byte() % tabs.size()], "click", ui_runtime::testing::mouse_at());
        break;
      }
      default:
        app.click("//button[@title='Show Verore VE'] | //button[@title='Hide Verore VE']");
        break;
    }
    check(app);
  }
  return 0;
}
