#include "office_ui/hosts/sheet/ribbon.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "office_ui/chrome/ribbon.hpp"

namespace office_ui::hosts::sheet {

namespace {

namespace rb = office_ui::chrome::ribbon;
namespace ss = office::spreadsheet;
using ui_runtime::Element;
using Status = ui_runtime::Signal<std::string>;
using ChartKind = office::chart::model::ChartKind;

rb::IconKind icon(int n) { return static_cast<rb::IconKind>(n); }

Element button(int kind, std::string title, std::function<void()> fn) {
  return ui_runtime::component(rb::RibbonButton,
                               rb::RibbonButtonProps{icon(kind), std::move(title), ui_runtime::Callback<void()>(std::move(fn))});
}

Element group(std::string label, std::vector<Element> controls) {
  return ui_runtime::component(rb::RibbonGroup, rb::RibbonGroupProps{std::move(label), std::move(controls)});
}

// What the handlers of one body share: the two signals and the host's
// notice that a saved format may have changed.
struct Commands {
  Workbook wb;
  Status status;
  ui_runtime::Callback<void()> on_change;

  // An operation without a result.
  std::function<void()> plain(std::function<void(ss::SpreadsheetWorkbook&)> op, bool changes = false) const {
    return [wb = wb, on_change = on_change, op = std::move(op), changes] {
      wb.with_mut(op);
      if (changes) on_change();
    };
  }
  // An operation whose failure shows its text, and whose success shows
  // `success` when there is one. `changes`: the cells may have changed on
  // success; `changes_on_failure`: also when it was refused half way.
  std::function<void()> reporting(std::function<ss::SheetResult<>(ss::SpreadsheetWorkbook&)> op,
                                  std::optional<std::string> success, bool changes,
                                  bool changes_on_failure = false) const {
    return [wb = wb, status = status, on_change = on_change, op = std::move(op), success = std::move(success), changes,
            changes_on_failure] {
      const bool ok = wb.with_mut([&](ss::SpreadsheetWorkbook& w) {
        const ss::SheetResult<> r = op(w);
        if (!r) {
          status.set(r.error().text());
        } else if (success) {
          status.set(*success);
        }
        return r.has_value();
      });
      if ((ok && changes) || (!ok && changes_on_failure)) on_change();
    };
  }
  // An operation without a result followed by a fixed text.
  std::function<void()> announced(std::function<void(ss::SpreadsheetWorkbook&)> op, std::string text) const {
    return [wb = wb, status = status, op = std::move(op), text = std::move(text)] {
      wb.with_mut(op);
      status.set(text);
    };
  }
  std::function<void()> exported(ss::ExportFormat format, std::string prefix, std::string suffix) const {
    return [wb = wb, status = status, format, prefix = std::move(prefix), suffix = std::move(suffix)] {
      const auto bytes = wb.peek().export_as(format);
      if (bytes) {
        status.set(prefix + std::to_string(bytes->size()) + suffix);
      } else {
        status.set(bytes.error().text());
      }
    };
  }
  std::function<void()> number_format(std::string format) const {
    return [wb = wb, format = std::move(format)] {
      const ss::RangeAddr range = wb.peek().selection.range();
      for (ss::CellAddr a : range.cells()) {
        ss::CellStyle style = wb.peek().cell_style(a.row, a.col);
        style.number_format = format;
        wb.with_mut([&](ss::SpreadsheetWorkbook& w) { w.set_cell_style(a.row, a.col, std::move(style)); });
      }
    };
  }
  std::function<void()> sparkline(bool is_column) const {
    return [wb = wb, is_column] {
      const ss::RangeAddr source = wb.peek().selection.range();
      const ss::CellAddr at = wb.peek().selection.active;
      wb.with_mut([&](ss::SpreadsheetWorkbook& w) { w.add_sparkline(source, at.row, at.col, is_column); });
    };
  }
  std::function<void()> zoom(bool in) const {
    return [wb = wb, in] {
      const std::uint32_t z = wb.peek().zoom;
      const std::uint32_t next = in ? std::min<std::uint32_t>(z + 10, 200) : std::max<std::uint32_t>(z < 10 ? 0 : z - 10, 50);
      wb.with_mut([&](ss::SpreadsheetWorkbook& w) { w.zoom = next; });
    };
  }
  std::function<void()> freeze() const {
    return [wb = wb] {
      wb.with_mut([](ss::SpreadsheetWorkbook& w) {
        const ss::CellAddr at = w.selection.active;
        w.freeze_rows = at.row > 0 ? at.row - 1 : 0;
        w.freeze_cols = at.col > 0 ? at.col - 1 : 0;
      });
    };
  }
  std::function<void()> chart(ChartKind kind) const {
    return plain([kind](ss::SpreadsheetWorkbook& w) { w.add_chart(kind, "Chart"); });
  }
};

std::vector<Element> home(const Commands& k) {
  const ss::SpreadsheetWorkbook& w = k.wb.read();
  const bool bold = w.cell_style(w.selection.active.row, w.selection.active.col).bold;
  std::vector<Element> groups;
  groups.push_back(group(
      "Clipboard",
      {button(59, "Cut", k.plain([](ss::SpreadsheetWorkbook& x) { x.copy(true); }, true)),
       button(40, "Copy", k.plain([](ss::SpreadsheetWorkbook& x) { x.copy(false); })),
       button(60, "Paste", k.reporting([](ss::SpreadsheetWorkbook& x) { return x.paste(); }, std::nullopt, true, true))}));
  groups.push_back(group(
      "Font",
      {ui_runtime::component(rb::RibbonToggle,
                             rb::RibbonToggleProps{icon(61), "Bold", bold,
                                                   ui_runtime::Callback<void()>(k.plain(
                                                       [](ss::SpreadsheetWorkbook& x) { x.toggle_bold_selection(); }))}),
       button(80, "Yellow fill", k.plain([](ss::SpreadsheetWorkbook& x) { x.fill_selection("#FFF2CC"); })),
       button(81, "Red text", k.plain([](ss::SpreadsheetWorkbook& x) { x.font_color_selection("#C00000"); })),
       button(83, "Toggle wrap", k.plain([](ss::SpreadsheetWorkbook& x) { x.toggle_wrap_selection(); })),
       button(82, "All borders", k.plain([](ss::SpreadsheetWorkbook& x) { x.border_selection(); }))}));
  groups.push_back(group(
      "Alignment",
      {button(66, "Align left", k.plain([](ss::SpreadsheetWorkbook& x) { x.align_selection(ss::HAlign::Left); })),
       button(67, "Center", k.plain([](ss::SpreadsheetWorkbook& x) { x.align_selection(ss::HAlign::Center); })),
       button(68, "Align right", k.plain([](ss::SpreadsheetWorkbook& x) { x.align_selection(ss::HAlign::Right); }))}));
  groups.push_back(group("Number", {button(137, "Number", k.number_format("0.00")), button(105, "Percent", k.number_format("0%"))}));
  groups.push_back(group(
      "Editing",
      {button(106, "Fill down",
              k.reporting([](ss::SpreadsheetWorkbook& x) { return x.fill_down(); }, std::nullopt, true, true)),
       button(64, "Undo", k.reporting([](ss::SpreadsheetWorkbook& x) { return x.undo(); }, std::nullopt, true)),
       button(65, "Redo", k.reporting([](ss::SpreadsheetWorkbook& x) { return x.redo(); }, std::nullopt, true))}));
  return groups;
}

std::vector<Element> insert(const Commands& k) {
  std::vector<Element> groups;
  groups.push_back(group("Charts", {button(76, "Insert column chart", k.chart(ChartKind::Column)),
                                    button(77, "Insert line chart", k.chart(ChartKind::Line)),
                                    button(78, "Insert pie chart", k.chart(ChartKind::Pie)),
                                    button(76, "Insert bar chart", k.chart(ChartKind::Bar)),
                                    button(79, "Insert scatter chart", k.chart(ChartKind::Scatter))}));
  groups.push_back(group("Sparklines", {button(77, "Sparkline at active from selection", k.sparkline(false)),
                                        button(76, "Column sparkline", k.sparkline(true))}));
  groups.push_back(group(
      "Tables", {button(140, "Refresh pivots",
                        k.reporting([](ss::SpreadsheetWorkbook& x) { return x.refresh_pivots(); }, "Pivot refreshed", true))}));
  return groups;
}

}  // namespace

Element ribbon_body(std::size_t tab, const Workbook& workbook, const Status& status, ui_runtime::Callback<void()> on_change) {
  const Commands k{workbook, status, std::move(on_change)};
  std::vector<Element> groups;
  switch (tab) {
    case 0:
      groups = home(k);
      break;
    case 1:
      groups = insert(k);
      break;
    case 2:
      groups.push_back(group("Page Setup", {button(107, "Freeze panes at active cell", k.freeze())}));
      break;
    case 3:
      groups.push_back(group(
          "Calculation",
          {button(47, "Recalculate",
                  k.reporting([](ss::SpreadsheetWorkbook& x) { return x.recalculate(); }, "Calculated", false)),
           button(108, "Define name for selection",
                  k.announced([](ss::SpreadsheetWorkbook& x) { x.define_name("Selection"); }, "Named range 'Selection'"))}));
      break;
    case 4:
      groups.push_back(group(
          "Sort & Filter",
          {button(85, "Sort selection",
                  k.reporting([](ss::SpreadsheetWorkbook& x) { return x.sort_selection_asc(); }, std::nullopt, true)),
           button(84, "AutoFilter", k.announced([](ss::SpreadsheetWorkbook& x) { x.set_autofilter(); }, "AutoFilter on"))}));
      groups.push_back(group(
          "Data Tools",
          {button(109, "List validation Yes/No",
                  k.plain([](ss::SpreadsheetWorkbook& x) { x.add_list_validation({"Yes", "No"}); })),
           button(39, "Export CSV to status", k.exported(ss::ExportFormat::Csv, "CSV ", " bytes (download via host)")),
           button(137, "Export JSON", k.exported(ss::ExportFormat::Json, "JSON ", " bytes"))}));
      break;
    case 5:
      groups.push_back(group(
          "Comments", {button(23, "Comment on active cell",
                              k.announced([](ss::SpreadsheetWorkbook& x) { x.set_comment("Reviewer", "Please verify this figure."); },
                                          "Comment added"))}));
      groups.push_back(group(
          "Protection",
          {button(48, "Protect sheet", k.announced([](ss::SpreadsheetWorkbook& x) { x.protect_sheet(std::nullopt); },
                                                   "Sheet protected")),
           button(49, "Unprotect sheet",
                  k.reporting([](ss::SpreadsheetWorkbook& x) { return x.unprotect_sheet(std::nullopt); },
                              "Sheet unprotected", false))}));
      break;
    default:
      groups.push_back(group("Show", {button(73, "Zoom in", k.zoom(true)), button(74, "Zoom out", k.zoom(false)),
                                      button(107, "Freeze panes", k.freeze())}));
      break;
  }
  return ui_runtime::fragment(std::move(groups));
}

}  // namespace office_ui::hosts::sheet
