#pragma once
// The spreadsheet app: the workbook opened from the content it is mounted
// with, under a document bar, the ribbon and the formula bar, the grid with
// the side panel beside it, the sheet tabs and the status bar. It saves by
// handing the export its file name asks for to `on_save`; it never touches
// files itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts::sheet {

struct SpreadsheetAppHostProps {
  std::optional<std::string> initial_csv;
  std::optional<std::string> initial_json;
  std::optional<std::vector<std::uint8_t>> initial_xlsx;
  std::optional<std::string> file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
  bool ai_panel = false;
  bool read_only = false;
  friend bool operator==(const SpreadsheetAppHostProps&, const SpreadsheetAppHostProps&) = default;
};
ui_runtime::Element SpreadsheetAppHost(const SpreadsheetAppHostProps& props);

// The host's style element text: the office palette.
std::string_view sheet_host_css();

}  // namespace office_ui::hosts::sheet
