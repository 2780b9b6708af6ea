#pragma once
// The small pieces of the spreadsheet screen: the formula bar above the
// grid, the sheet tabs below it, the side panel of charts, names and pivots
// at its right, and the in-cell sparkline drawing. None keeps state; the
// bar and the tabs only report through their callbacks, the panel edits
// charts through the workbook it is handed.
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/mounted.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/spreadsheet/workbook.hpp"

namespace office_ui::hosts::sheet {

using Workbook = ui_runtime::Signal<office::spreadsheet::SpreadsheetWorkbook>;

struct FormulaBarProps {
  std::string cell_ref;
  std::string edit_text;
  ui_runtime::Callback<void(std::string)> on_input;
  ui_runtime::Callback<void()> on_commit;
  ui_runtime::Callback<void()> on_cancel;
  // Handed the edit field once it is in the page, so that the host can move
  // the focus into it when the grid starts an edit.
  ui_runtime::Callback<void(ui_runtime::MountedElement)> on_field_mounted;
  friend bool operator==(const FormulaBarProps&, const FormulaBarProps&) = default;
};
ui_runtime::Element FormulaBar(const FormulaBarProps& props);

struct SheetTabsProps {
  std::vector<std::string> tab_names;
  std::string active_sheet;
  ui_runtime::Callback<void(std::string)> on_activate;
  ui_runtime::Callback<void()> on_add_sheet;
  friend bool operator==(const SheetTabsProps&, const SheetTabsProps&) = default;
};
ui_runtime::Element SheetTabs(const SheetTabsProps& props);

struct SidePanelProps {
  Workbook workbook;
  friend bool operator==(const SidePanelProps&, const SidePanelProps&) = default;
};
ui_runtime::Element SidePanel(const SidePanelProps& props);

struct SparkSvgProps {
  std::vector<double> values;
  std::string color;
  // Values compare as doubles: a NaN makes two props unequal.
  friend bool operator==(const SparkSvgProps&, const SparkSvgProps&) = default;
};
ui_runtime::Element SparkSvg(const SparkSvgProps& props);

// The polyline's points: x and y with one decimal each, in a 48 by 16 box.
std::string spark_points(const std::vector<double>& values);

// The panel's caption about a chart's box: "Floating at (40, 280) · 360×220".
std::string floating_caption(const office::spreadsheet::ChartObject& chart);

// Shortest decimal texts that read back as the same value, never with an
// exponent, without a fraction when whole.
std::string number_text(float v);
std::string number_text(double v);

}  // namespace office_ui::hosts::sheet
