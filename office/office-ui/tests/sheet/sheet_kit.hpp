#pragma once
// What the spreadsheet screen tests share: a harness that mounts the grid
// and side panel over a workbook the test builds and keeps a handle on,
// the host with logs of its callbacks, and readers of the in-memory DOM.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/spreadsheet/workbook.hpp"
#include "office_ui/hosts/sheet/components.hpp"
#include "office_ui/hosts/sheet/grid.hpp"
#include "office_ui/hosts/sheet/host.hpp"
#include "office_ui/hosts/sheet/keys.hpp"
#include "office_ui/hosts/sheet/ribbon.hpp"

namespace sheet_test {

namespace ss = office::spreadsheet;
namespace os = office_ui::hosts::sheet;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

// The workbook the harness starts from, and what it reports back.
struct Slot {
  std::function<ss::SpreadsheetWorkbook()> make;
  std::optional<os::Workbook> workbook;
  std::optional<ui_runtime::Signal<std::string>> edit_text, status;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> selects;
  std::vector<bool> saves;  // handle_grid_key's answers
  std::size_t tab = 0;      // the ribbon body shown
  std::size_t changes = 0;  // the ribbon's change notices
};

struct HarnessProps {
  std::shared_ptr<Slot> slot;
  friend bool operator==(const HarnessProps&, const HarnessProps&) = default;
};

inline Element Harness(const HarnessProps& p) {
  auto slot = p.slot;
  const os::Workbook wb = ui_runtime::use_signal_with([slot] { return slot->make(); });
  const auto edit_text = ui_runtime::use_signal(std::string());
  const auto status = ui_runtime::use_signal(std::string("Ready"));
  slot->workbook = wb;
  slot->edit_text = edit_text;
  slot->status = status;
  const auto on_select = ui_runtime::use_callback<void(std::uint32_t, std::uint32_t)>(
      [slot, wb](std::uint32_t r, std::uint32_t c) {
        slot->selects.emplace_back(r, c);
        wb.with_mut([&](ss::SpreadsheetWorkbook& w) { w.select_cell(r, c); });
      });
  const auto on_key = ui_runtime::use_callback<void(ui_runtime::Event&)>([slot, wb, edit_text, status](ui_runtime::Event& e) {
    slot->saves.push_back(os::handle_grid_key(wb, edit_text, status, e));
  });
  const auto on_change = ui_runtime::use_callback<void()>([slot] { ++slot->changes; });
  status.read();
  return h("div")
      .attr("id", "harness")
      .child(h("div").attr("id", "ribbon").child(os::ribbon_body(slot->tab, wb, status, on_change)))
      .child(ui_runtime::component(os::GridPane, os::GridPaneProps{wb, on_select, on_key, {}}))
      .child(ui_runtime::component(os::SidePanel, os::SidePanelProps{wb}));
}

// The host with its callbacks logged.
struct HostLog {
  std::vector<std::vector<std::uint8_t>> saves;
  std::vector<bool> dirty;
};

inline os::SpreadsheetAppHostProps host_props(const std::shared_ptr<HostLog>& log) {
  os::SpreadsheetAppHostProps p;
  p.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>(
      [log](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); });
  p.on_dirty = ui_runtime::Callback<void(bool)>([log](bool d) { log->dirty.push_back(d); });
  return p;
}

// The element's tag and attributes in the order they were set.
inline std::string open_tag(TestApp& app, const std::string& xpath) {
  const ui_runtime::testing::DomNode* n = app.dom().node(app.find_one(xpath));
  if (n == nullptr) return "<missing>";
  std::string out = "<" + n->tag;
  for (const auto& [k, v] : n->attributes) out += " " + k + "=\"" + v + "\"";
  return out + ">";
}

inline std::string attr(TestApp& app, const std::string& xpath, const std::string& name) {
  return app.dom().attribute(app.find_one(xpath), name).value_or("<none>");
}

inline std::string prop(TestApp& app, const std::string& xpath, const std::string& name) {
  return app.dom().property(app.find_one(xpath), name).value_or("<none>");
}

inline ui_runtime::KeyboardData chord(std::string key, bool ctrl, bool shift = false, bool meta = false,
                                      bool alt = false) {
  ui_runtime::KeyboardData k = ui_runtime::testing::key(std::move(key), shift);
  k.modifiers.ctrl = ctrl;
  k.modifiers.meta = meta;
  k.modifiers.alt = alt;
  return k;
}

// Kit failures (an XPath naming no element) fail the test, with the start
// of the message only: it carries the whole page.
inline const bool kKitFailuresFailTests = [] {
  ui_runtime::testing::set_failure_handler([](const std::string& m) { ADD_FAILURE() << m.substr(0, 300); });
  return true;
}();

inline const std::string kGrid = "//div[@tabindex='0']";
inline std::string cell(std::uint32_t window_row, std::uint32_t window_col) {
  return "//tbody/tr[" + std::to_string(window_row) + "]/td[" + std::to_string(window_col) + "]";
}
inline const std::string kFormulaBar = "//div[contains(@style,'--of-formula-bg')]";
inline const std::string kField = kFormulaBar + "/input[2]";
inline const std::string kNameBox = kFormulaBar + "/input[1]";
inline const std::string kStatusBar = "//div[contains(@style,'--of-status-bg')]";
inline const std::string kTabs = "//div[contains(@class,'border-t px-2 py-1')]";

}  // namespace sheet_test
