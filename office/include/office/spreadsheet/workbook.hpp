#pragma once
// The spreadsheet document: the formula engine's workbook and, beside it,
// what the engine does not keep (sheet metadata, styles, comments, names,
// validations, autofilters, conditional fills, charts, pivot tables,
// sparklines, protection, the clipboard, the selection and the view
// settings).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <formula_engine/workbook.hpp>

#include "office/spreadsheet/address.hpp"
#include "office/spreadsheet/sheet_objects.hpp"

namespace office::spreadsheet {

struct SheetMeta {
  std::string name;
  std::map<std::uint32_t, float> col_widths;
  std::map<std::uint32_t, float> row_heights;

  static SheetMeta make(std::string name) { return SheetMeta{std::move(name), {}, {}}; }
  float row_height(std::uint32_t row) const;  // 20 unless set
  float col_width(std::uint32_t col) const;   // 64 unless set
};

enum class HAlign : std::uint8_t { Left = 0, Center = 1, Right = 2, General = 3 };

struct BorderSide {
  std::string color;
  std::uint8_t on = 0;
  friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

struct CellStyle {
  std::string font_family = "Calibri";
  float font_size = 11;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::string font_color = "#000000";
  std::optional<std::string> fill;
  HAlign align = HAlign::General;
  bool wrap = false;
  bool locked = true;
  std::string number_format = "General";
  BorderSide border_top, border_bottom, border_left, border_right;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

struct CellFormat {
  // The value text as the style's number format shows it.
  static std::string format_display(std::string_view value, const CellStyle& style);
};

// 1,234.50: two decimals, thousands grouped.
std::string format_comma(double x);

struct CondRule {
  std::string sheet;
  std::string color;
  RangeAddr range;
  double threshold = 0;
};

struct Selection {
  CellAddr active;
  CellAddr anchor;
  RangeAddr range() const { return RangeAddr{anchor, active}.normalized(); }
};

struct SheetProtection {
  std::optional<std::string> password_hash;
  std::vector<CellAddr> unlocked;
  bool enabled = true;
};

struct ProtectionState {
  std::unordered_map<std::string, SheetProtection> sheets;
};

struct CellComment {
  std::string author;
  std::string text;
};

class CommentStore {
 public:
  std::optional<CellComment> get(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;
  void set(std::string_view sheet, std::uint32_t row, std::uint32_t col, CellComment comment);
  // Every comment of a sheet, in no order.
  const std::unordered_map<CellAddr, CellComment, CellAddrHash>* of_sheet(std::string_view sheet) const {
    auto it = by_sheet_.find(std::string(sheet));
    return it == by_sheet_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::unordered_map<CellAddr, CellComment, CellAddrHash>> by_sheet_;
};

struct ClipboardData {
  std::string sheet;
  std::vector<std::vector<std::string>> values;
  std::vector<std::vector<std::optional<std::string>>> formulas;
  RangeAddr range;
  bool cut = false;
};

struct NamedRange {
  std::string sheet;
  RangeAddr range;
  // The sheet a name belongs to; empty for a name of the whole workbook.
  // Such a name is kept under "scope!name".
  std::string scope;
};

struct ValidationKind {
  std::vector<std::string> list;  // the allowed texts, in order
};

struct ValidationRule {
  std::string sheet;
  ValidationKind kind;
  RangeAddr range;
};

struct SelectionStats {
  std::uint64_t count = 0;
  std::optional<double> sum;
  std::optional<double> average;
};

struct ImportResult {
  std::vector<std::string> sheets;
};

enum class ExportFormat : std::uint8_t { Csv = 0, Json = 1, Xlsx = 2 };

// A value as a text reads: nothing for the empty text, an integer or a
// finite number where it reads as one, else the text itself.
formula_engine::Value value_of_text(std::string_view text);

// SHA-256 of the UTF-8 bytes as 64 lower-case hexadecimal characters.
std::string hash_password(std::string_view password);

class SpreadsheetWorkbook {
 public:
  SpreadsheetWorkbook();

  formula_engine::Workbook engine;
  std::string active_sheet;
  std::vector<SheetMeta> metas;
  std::unordered_map<std::string, std::unordered_map<CellAddr, CellStyle, CellAddrHash>> styles;
  std::optional<std::string> edit_buffer;
  CommentStore comments;
  ProtectionState protection;
  std::map<std::string, NamedRange> names;
  std::map<std::string, RangeAddr> autofilters;
  std::vector<CondRule> cond_rules;
  std::vector<ValidationRule> validations;
  std::optional<ClipboardData> clipboard;
  std::vector<ChartObject> charts;
  std::vector<PivotTable> pivots;
  std::unordered_map<std::string, SparklineGroup> sparklines;  // by sheet name
  // Formulas of an opened file that the engine cannot compute (a function
  // it lacks, syntax it does not read), by sheet and cell, without "=":
  // the cell keeps the file's result and a save writes both back.
  std::unordered_map<std::string, std::unordered_map<CellAddr, std::string, CellAddrHash>> kept_formulas;
  // What the opened file held that the workbook cannot keep, for the user.
  std::vector<std::string> not_kept;

  Selection selection;
  std::uint32_t freeze_rows = 0;
  std::uint32_t freeze_cols = 0;
  std::uint32_t zoom = 100;
  std::uint32_t top_row = 1;
  std::uint32_t left_col = 1;
  // The grid's visible size in the page, in pixels; 0 until it is measured.
  // The window of cells follows the active cell within what fits there.
  float view_width = 0;
  float view_height = 0;
  bool editing = false;

  // Document level.
  SheetResult<> recalculate();
  SheetResult<> undo();
  SheetResult<> redo();
  // Forgets the change log, so that undo cannot take back how the document
  // was opened.
  void clear_history();

  // Cells.
  // Text as typed: "=" starts a formula, a number reads as one, the empty
  // text clears the cell.
  SheetResult<> set_text(std::string_view sheet, std::uint32_t row, std::uint32_t col, std::string_view text);
  // The same without formulas: a text beginning with "=" stays text.
  SheetResult<> set_value_text(std::string_view sheet, std::uint32_t row, std::uint32_t col, std::string_view text);
  SheetResult<> commit_edit(std::string_view text);
  std::string raw_value_string(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;
  std::string display_value(std::uint32_t row, std::uint32_t col) const;
  std::optional<std::string> formula_text(std::uint32_t row, std::uint32_t col) const;
  std::string formula_bar_text() const;
  std::optional<double> as_number(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;
  SheetResult<> ensure_editable(std::uint32_t row, std::uint32_t col) const;

  // Sheets.
  SheetResult<> add_sheet(std::string_view name);
  SheetResult<> rename_sheet(std::string_view old_name, std::string_view new_name);
  SheetResult<> activate_sheet(std::string_view name);
  std::vector<std::string> sheet_names() const;
  const SheetMeta& active_meta() const;

  // Selection.
  void select_cell(std::uint32_t row, std::uint32_t col);
  void move_active(std::int32_t row_step, std::int32_t col_step);
  void extend_active(std::int32_t row_step, std::int32_t col_step);

  // Styles.
  CellStyle cell_style(std::uint32_t row, std::uint32_t col) const;
  void set_cell_style(std::uint32_t row, std::uint32_t col, CellStyle style);
  void toggle_bold_selection();
  void toggle_wrap_selection();
  void align_selection(HAlign align);
  void font_color_selection(std::string_view color);
  void fill_selection(std::string_view color);
  void border_selection();
  std::optional<std::string> conditional_fill(std::uint32_t row, std::uint32_t col) const;

  // Range operations.
  void copy(bool cut);
  SheetResult<> paste();
  SheetResult<> fill_down();
  SheetResult<> sort_selection_asc();
  SelectionStats selection_stats() const;
  void define_name(std::string_view name);
  void add_list_validation(std::vector<std::string> texts);
  void set_autofilter();
  void set_comment(std::string_view author, std::string_view text);

  // Protection of the active sheet.
  void protect_sheet(std::optional<std::string_view> password);
  SheetResult<> unprotect_sheet(std::optional<std::string_view> password);

  // Charts: the model's categories and series come from the cells, the
  // other settings from the chart settings pane.
  void add_chart(chart::model::ChartKind kind, std::string_view title);
  void refresh_chart_model(ChartObject& chart) const;
  void set_chart_rect(std::string_view id, float x, float y, float w, float h);
  void update_chart_model(std::string_view id, chart::model::ChartModel model);
  void refresh_all_charts();

  // Pivot tables: every definition read from and written into the active
  // sheet, in list order.
  SheetResult<> refresh_pivots();

  // Sparklines of the active sheet.
  void add_sparkline(const RangeAddr& source, std::uint32_t row, std::uint32_t col, bool is_column);
  std::vector<double> sparkline_values(const Sparkline& sparkline) const;

  // Exchange.
  CellMatrix read_matrix(const RangeAddr& range) const;
  SheetResult<> write_matrix(std::uint32_t start_row, std::uint32_t start_col, const CellMatrix& matrix);
  SheetResult<ImportResult> import_csv(std::string_view text);
  SheetResult<ImportResult> import_xlsx(const std::vector<std::uint8_t>& bytes);
  // The JSON workbook form: members in byte order of their keys; the first
  // fills the active sheet, which takes its name; further ones become sheets.
  SheetResult<ImportResult> import_json(std::string_view text);
  SheetResult<std::vector<std::uint8_t>> export_as(ExportFormat format) const;

 private:
  // The whole workbook as an XLSX package.
  SheetResult<std::vector<std::uint8_t>> export_xlsx() const;
  void forget_kept_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col);
  SheetResult<> store_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col, std::string_view text);
};

// The sample sales workbook: a quarterly table with formulas, styles, a
// conditional fill, a sparkline, a chart, a pivot summary, a frozen header
// row and a named range.
SpreadsheetWorkbook seed_sales_dashboard();

}  // namespace office::spreadsheet
