#include "office/spreadsheet/workbook.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace office::spreadsheet {

namespace fe = formula_engine;

namespace {

// The text without leading and trailing Unicode White_Space.
std::string_view trim_white_wb(std::string_view s) {
  auto is_white_at = [&](std::int32_t& i, bool forward) {
    UChar32 c;
    std::int32_t j = i;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    if (forward) {
      U8_NEXT(p, j, n, c);
    } else {
      U8_PREV(p, 0, j, c);
    }
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
    i = j;
    return true;
  };
  std::int32_t a = 0;
  while (a < static_cast<std::int32_t>(s.size()) && is_white_at(a, true)) {
  }
  std::int32_t b = static_cast<std::int32_t>(s.size());
  while (b > a && is_white_at(b, false)) {
  }
  return s.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
}

bool equals_word_wb(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}

SheetError engine_error_wb(const fe::EngineError& e) { return SheetError::engine(e.message); }

std::uint32_t step_wb(std::uint32_t v, std::int32_t by) {
  const std::int64_t n = static_cast<std::int64_t>(static_cast<std::int32_t>(v)) + by;
  const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
  return wrapped < 1 ? 1u : static_cast<std::uint32_t>(wrapped);
}

}  // namespace

SpreadsheetWorkbook::SpreadsheetWorkbook() {
  auto names = engine.sheet_names();
  if (names.empty()) {
    (void)engine.add_sheet("Sheet1");
    names = engine.sheet_names();
  }
  for (auto& n : names) metas.push_back(SheetMeta::make(n));
  active_sheet = metas.front().name;
  // A new document has nothing to take back.
  engine.clear_history();
}

SheetResult<> SpreadsheetWorkbook::recalculate() {
  if (auto r = engine.evaluate_all(); !r) return std::unexpected(engine_error_wb(r.error()));
  return {};
}

SheetResult<> SpreadsheetWorkbook::undo() {
  if (auto r = engine.undo(); !r) return std::unexpected(engine_error_wb(r.error()));
  return {};
}

SheetResult<> SpreadsheetWorkbook::redo() {
  if (auto r = engine.redo(); !r) return std::unexpected(engine_error_wb(r.error()));
  return {};
}

void SpreadsheetWorkbook::clear_history() { engine.clear_history(); }

SheetResult<> SpreadsheetWorkbook::store_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col,
                                                 std::string_view text) {
  if (auto r = engine.set_formula(sheet, row, col, text); !r) return std::unexpected(engine_error_wb(r.error()));
  return {};
}

formula_engine::Value value_of_text(std::string_view text) {
  if (text.empty()) return fe::Value();
  if (auto x = fe::parse_decimal(text); x && std::isfinite(*x)) {
    if (text.find('.') == std::string_view::npos)
      if (auto i = fe::parse_integer(text)) return fe::Value(*i);
    return fe::Value(*x);
  }
  return fe::Value(std::string(text));
}

void SpreadsheetWorkbook::forget_kept_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col) {
  if (kept_formulas.empty()) return;
  auto s = kept_formulas.find(std::string(sheet));
  if (s != kept_formulas.end()) s->second.erase(CellAddr{row, col});
}

SheetResult<> SpreadsheetWorkbook::set_text(std::string_view sheet, std::uint32_t row, std::uint32_t col,
                                            std::string_view text) {
  forget_kept_formula(sheet, row, col);
  if (!text.empty() && text[0] == '=') return store_formula(sheet, row, col, text.substr(1));
  return set_value_text(sheet, row, col, text);
}

SheetResult<> SpreadsheetWorkbook::set_value_text(std::string_view sheet, std::uint32_t row, std::uint32_t col,
                                                  std::string_view text) {
  forget_kept_formula(sheet, row, col);
  if (auto r = engine.set_value(sheet, row, col, value_of_text(text)); !r)
    return std::unexpected(engine_error_wb(r.error()));
  return {};
}

SheetResult<> SpreadsheetWorkbook::commit_edit(std::string_view raw) {
  const CellAddr at = selection.active;
  if (auto r = ensure_editable(at.row, at.col); !r) return r;
  const std::string_view text = trim_white_wb(raw);
  forget_kept_formula(active_sheet, at.row, at.col);
  const bool logging = engine.change_log_enabled();
  if (logging) engine.begin_group("edit " + at.text());
  fe::EngineResult<void> stored;
  if (text.empty()) {
    stored = engine.set_value(active_sheet, at.row, at.col, fe::Value());
  } else if (text[0] == '=') {
    stored = engine.set_formula(active_sheet, at.row, at.col, text.substr(1));
  } else if (auto i = fe::parse_integer(text)) {
    stored = engine.set_value(active_sheet, at.row, at.col, fe::Value(*i));
  } else if (auto x = fe::parse_decimal(text)) {
    stored = engine.set_value(active_sheet, at.row, at.col, fe::Value(*x));
  } else if (equals_word_wb(text, "true") || equals_word_wb(text, "false")) {
    stored = engine.set_value(active_sheet, at.row, at.col, fe::Value(equals_word_wb(text, "true")));
  } else {
    stored = engine.set_value(active_sheet, at.row, at.col, fe::Value(std::string(text)));
  }
  engine.end_action();
  if (!stored) return std::unexpected(engine_error_wb(stored.error()));
  engine.evaluate_cell(active_sheet, at.row, at.col);
  edit_buffer.reset();
  editing = false;
  return {};
}

std::string SpreadsheetWorkbook::raw_value_string(std::string_view sheet, std::uint32_t row, std::uint32_t col) const {
  auto v = engine.get_value(sheet, row, col);
  return v ? fe::value_text(*v) : std::string();
}

std::string SpreadsheetWorkbook::display_value(std::uint32_t row, std::uint32_t col) const {
  return CellFormat::format_display(raw_value_string(active_sheet, row, col), cell_style(row, col));
}

std::optional<std::string> SpreadsheetWorkbook::formula_text(std::uint32_t row, std::uint32_t col) const {
  auto f = engine.get_formula(active_sheet, row, col);
  if (!f) {
    auto s = kept_formulas.find(active_sheet);
    if (s == kept_formulas.end()) return std::nullopt;
    auto k = s->second.find(CellAddr{row, col});
    if (k == s->second.end()) return std::nullopt;
    return "=" + k->second;
  }
  if (!f->empty() && (*f)[0] == '=') return f;
  return "=" + *f;
}

std::string SpreadsheetWorkbook::formula_bar_text() const {
  if (edit_buffer) return *edit_buffer;
  if (auto f = formula_text(selection.active.row, selection.active.col)) return *f;
  return raw_value_string(active_sheet, selection.active.row, selection.active.col);
}

std::optional<double> SpreadsheetWorkbook::as_number(std::string_view sheet, std::uint32_t row, std::uint32_t col) const {
  auto v = engine.get_value(sheet, row, col);
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case fe::ValueKind::Integer: return static_cast<double>(v->as_integer());
    case fe::ValueKind::Number: return v->as_double();
    case fe::ValueKind::Text: return fe::parse_decimal(v->as_text());
    case fe::ValueKind::Boolean: return v->as_bool() ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

SheetResult<> SpreadsheetWorkbook::add_sheet(std::string_view name) {
  if (auto r = engine.add_sheet(name); !r) return std::unexpected(engine_error_wb(r.error()));
  metas.push_back(SheetMeta::make(std::string(name)));
  active_sheet = std::string(name);
  return {};
}

SheetResult<> SpreadsheetWorkbook::rename_sheet(std::string_view old_name, std::string_view new_name) {
  if (auto r = engine.rename_sheet(old_name, new_name); !r) return std::unexpected(engine_error_wb(r.error()));
  for (auto& m : metas) {
    if (m.name == old_name) {
      m.name = std::string(new_name);
      break;
    }
  }
  if (active_sheet == old_name) active_sheet = std::string(new_name);
  return {};
}

SheetResult<> SpreadsheetWorkbook::activate_sheet(std::string_view name) {
  for (const auto& m : metas) {
    if (m.name == name) {
      active_sheet = m.name;
      selection.active = selection.anchor = CellAddr{1, 1};
      return {};
    }
  }
  return std::unexpected(SheetError::engine("no sheet " + std::string(name)));
}

std::vector<std::string> SpreadsheetWorkbook::sheet_names() const {
  std::vector<std::string> out;
  out.reserve(metas.size());
  for (const auto& m : metas) out.push_back(m.name);
  return out;
}

const SheetMeta& SpreadsheetWorkbook::active_meta() const {
  for (const auto& m : metas)
    if (m.name == active_sheet) return m;
  return metas.front();
}

void SpreadsheetWorkbook::select_cell(std::uint32_t row, std::uint32_t col) {
  selection.active = selection.anchor = CellAddr{row, col};
  edit_buffer.reset();
  editing = false;
}

void SpreadsheetWorkbook::move_active(std::int32_t row_step, std::int32_t col_step) {
  const CellAddr to{step_wb(selection.active.row, row_step), step_wb(selection.active.col, col_step)};
  selection.active = selection.anchor = to;
}

void SpreadsheetWorkbook::extend_active(std::int32_t row_step, std::int32_t col_step) {
  selection.active = CellAddr{step_wb(selection.active.row, row_step), step_wb(selection.active.col, col_step)};
}

}  // namespace office::spreadsheet
