#include <fmt/format.h>

#include <algorithm>

#include <formula_engine/formula.hpp>

#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

namespace fe = formula_engine;

std::optional<CellComment> CommentStore::get(std::string_view sheet, std::uint32_t row, std::uint32_t col) const {
  auto s = by_sheet_.find(std::string(sheet));
  if (s == by_sheet_.end()) return std::nullopt;
  auto c = s->second.find(CellAddr{row, col});
  if (c == s->second.end()) return std::nullopt;
  return c->second;
}

void CommentStore::set(std::string_view sheet, std::uint32_t row, std::uint32_t col, CellComment comment) {
  by_sheet_[std::string(sheet)][CellAddr{row, col}] = std::move(comment);
}

void SpreadsheetWorkbook::copy(bool cut) {
  const RangeAddr r = selection.range();
  ClipboardData data;
  data.sheet = active_sheet;
  data.range = r;
  data.cut = cut;
  for (std::uint32_t row = r.top(); row <= r.bottom(); ++row) {
    auto& values = data.values.emplace_back();
    auto& formulas = data.formulas.emplace_back();
    for (std::uint32_t col = r.left(); col <= r.right(); ++col) {
      values.push_back(raw_value_string(active_sheet, row, col));
      formulas.push_back(engine.get_formula(active_sheet, row, col));
    }
  }
  clipboard = std::move(data);
}

SheetResult<> SpreadsheetWorkbook::paste() {
  if (!clipboard) return {};
  const ClipboardData data = *clipboard;
  const CellAddr at = selection.active;
  for (std::size_t r = 0; r < data.values.size(); ++r) {
    for (std::size_t c = 0; c < data.values[r].size(); ++c) {
      const auto row = at.row + static_cast<std::uint32_t>(r);
      const auto col = at.col + static_cast<std::uint32_t>(c);
      if (auto e = ensure_editable(row, col); !e) return e;
      if (data.formulas[r][c]) {
        if (auto e = store_formula(active_sheet, row, col, *data.formulas[r][c]); !e) return e;
      } else if (auto e = set_text(active_sheet, row, col, data.values[r][c]); !e) {
        return e;
      }
    }
  }
  if (data.cut) {
    // A cut clears its source, except the cells the paste just wrote.
    const auto rows = static_cast<std::uint32_t>(data.values.size());
    const auto cols = data.values.empty() ? 0u : static_cast<std::uint32_t>(data.values[0].size());
    const RangeAddr written{at, {at.row + rows - 1, at.col + cols - 1}};
    for (CellAddr a : data.range.cells()) {
      if (data.sheet == active_sheet && rows && cols && written.contains(a.row, a.col)) continue;
      (void)engine.set_value(data.sheet, a.row, a.col, fe::Value());
    }
    clipboard.reset();
  }
  (void)recalculate();
  return {};
}

SheetResult<> SpreadsheetWorkbook::fill_down() {
  const RangeAddr r = selection.range();
  if (r.top() != r.bottom()) {
    for (std::uint32_t col = r.left(); col <= r.right(); ++col) {
      const auto formula = engine.get_formula(active_sheet, r.top(), col);
      const auto value = engine.get_value(active_sheet, r.top(), col);
      for (std::uint32_t row = r.top() + 1; row <= r.bottom(); ++row) {
        if (auto e = ensure_editable(row, col); !e) return e;
        if (formula) {
          if (auto e = store_formula(active_sheet, row, col, *formula); !e) return e;
        } else if (value) {
          if (auto e = engine.set_value(active_sheet, row, col, *value); !e)
            return std::unexpected(SheetError::engine(e.error().message));
        }
      }
    }
  }
  return recalculate();
}

SheetResult<> SpreadsheetWorkbook::sort_selection_asc() {
  const RangeAddr r = selection.range();
  CellMatrix rows = read_matrix(r);
  if (rows.size() > 2) {
    std::stable_sort(rows.begin() + 1, rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  }
  return write_matrix(r.top(), r.left(), rows);
}

SelectionStats SpreadsheetWorkbook::selection_stats() const {
  const RangeAddr r = selection.range();
  SelectionStats out;
  double sum = -0.0;
  for (CellAddr a : r.cells()) {
    auto v = engine.get_value(active_sheet, a.row, a.col);
    if (!v) continue;
    std::optional<double> x;
    switch (v->kind()) {
      case fe::ValueKind::Integer: x = static_cast<double>(v->as_integer()); break;
      case fe::ValueKind::Number: x = v->as_double(); break;
      case fe::ValueKind::Text: x = fe::parse_decimal(v->as_text()); break;
      case fe::ValueKind::Boolean: x = v->as_bool() ? 1.0 : 0.0; break;
      default: break;
    }
    if (!x) continue;
    ++out.count;
    sum += *x;
  }
  if (out.count > 0) {
    out.sum = sum;
    out.average = sum / static_cast<double>(out.count);
  }
  return out;
}

void SpreadsheetWorkbook::define_name(std::string_view name) {
  const RangeAddr r = selection.range();
  names[std::string(name)] = NamedRange{active_sheet, r, {}};
  // Formulas typed from now on read the name as its range.
  std::string ref = fmt::format("${}${}", CellAddr::col_letters(r.left()), r.top());
  if (!(r.start == r.end)) ref += fmt::format(":${}${}", CellAddr::col_letters(r.right()), r.bottom());
  (void)engine.define_name(name, std::nullopt, formula_engine::quote_sheet_name(active_sheet) + "!" + ref);
}

void SpreadsheetWorkbook::add_list_validation(std::vector<std::string> texts) {
  validations.push_back(ValidationRule{active_sheet, ValidationKind{std::move(texts)}, selection.range()});
}

void SpreadsheetWorkbook::set_autofilter() { autofilters[active_sheet] = selection.range(); }

void SpreadsheetWorkbook::set_comment(std::string_view author, std::string_view text) {
  comments.set(active_sheet, selection.active.row, selection.active.col,
               CellComment{std::string(author), std::string(text)});
}

}  // namespace office::spreadsheet
