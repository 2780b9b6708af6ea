#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include <support/json.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace office::spreadsheet {

CellMatrix csv_to_matrix(std::string_view text) {
  CellMatrix rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto& row = rows.emplace_back();
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else if (c == ',' && !quoted) {
        row.push_back(std::move(field));
        field.clear();
      } else {
        field += c;
      }
    }
    row.push_back(std::move(field));
  }
  return rows;
}

std::string matrix_to_csv(const CellMatrix& matrix) {
  std::string out;
  for (const auto& row : matrix) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      const std::string& f = row[i];
      if (f.find_first_of(",\"\n") == std::string::npos) {
        out += f;
        continue;
      }
      out += '"';
      for (char c : f) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

CellMatrix SpreadsheetWorkbook::read_matrix(const RangeAddr& range) const {
  CellMatrix out;
  const RangeAddr r = range.normalized();
  out.reserve(r.bottom() - r.top() + 1);
  for (std::uint32_t row = r.top(); row <= r.bottom(); ++row) {
    auto& line = out.emplace_back();
    line.reserve(r.right() - r.left() + 1);
    for (std::uint32_t col = r.left(); col <= r.right(); ++col) line.push_back(raw_value_string(active_sheet, row, col));
  }
  return out;
}

SheetResult<> SpreadsheetWorkbook::write_matrix(std::uint32_t start_row, std::uint32_t start_col,
                                                const CellMatrix& matrix) {
  const std::string sheet = active_sheet;
  for (std::size_t i = 0; i < matrix.size(); ++i)
    for (std::size_t j = 0; j < matrix[i].size(); ++j)
      if (auto r = set_text(sheet, start_row + static_cast<std::uint32_t>(i), start_col + static_cast<std::uint32_t>(j),
                            matrix[i][j]);
          !r)
        return r;
  return recalculate();
}

SheetResult<ImportResult> SpreadsheetWorkbook::import_csv(std::string_view text) {
  // A field is a value: numbers read as numbers, everything else, "=" and
  // all, as text; a CSV file carries no formulas.
  const CellMatrix m = csv_to_matrix(text);
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < m[i].size(); ++j)
      if (auto r = set_value_text(active_sheet, static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(j + 1),
                                  m[i][j]);
          !r)
        return std::unexpected(r.error());
  if (auto r = recalculate(); !r) return std::unexpected(r.error());
  return ImportResult{{active_sheet}};
}

namespace {

// A JSON cell as a value: strings stay text whatever they read as.
formula_engine::Value json_cell_io(const support::Json& cell) {
  if (cell.is_string()) {
    if (cell.as_string().empty()) return formula_engine::Value();
    return formula_engine::Value(cell.as_string());
  }
  if (cell.is_bool()) return formula_engine::Value(cell.as_bool());
  if (cell.is_integer()) {
    if (cell.kind() == support::Json::Kind::UInt && cell.as_uint() > static_cast<std::uint64_t>(INT64_MAX))
      return formula_engine::Value(cell.as_float());
    return formula_engine::Value(cell.as_int());
  }
  if (cell.is_float()) return formula_engine::Value(cell.as_float());
  if (cell.is_null()) return formula_engine::Value();
  return formula_engine::Value(cell.dump());
}

std::string fold_case_io(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

SheetResult<ImportResult> SpreadsheetWorkbook::import_json(std::string_view text) {
  auto doc = support::parse_json(text);
  if (!doc) return std::unexpected(SheetError::engine(doc.error().text()));
  if (!doc->is_object()) return std::unexpected(SheetError::engine("a JSON workbook is one object of sheets"));
  std::vector<const support::Json::Member*> members;
  // The listed form, {"sheets": [{"name": …, "rows": […]}, …]}, keeps its
  // sheets in their order; the keyed form, {"Sheet1": […]}, is read in the
  // order of its keys.
  std::vector<support::Json::Member> listed;
  const support::Json* list = doc->size() == 1 ? doc->find("sheets") : nullptr;
  const auto is_listed_sheet = [](const support::Json& e) {
    const support::Json* n = e.is_object() ? e.find("name") : nullptr;
    const support::Json* r = e.is_object() ? e.find("rows") : nullptr;
    return n != nullptr && n->is_string() && r != nullptr && r->is_array();
  };
  const bool listed_form = list != nullptr && list->is_array() &&
                           std::all_of(list->items().begin(), list->items().end(), is_listed_sheet);
  if (listed_form) {
    for (const support::Json& e : list->items()) listed.emplace_back(e.find("name")->as_string(), *e.find("rows"));
    for (const auto& m : listed) members.push_back(&m);
  } else {
    for (const auto& m : doc->members()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  }
  ImportResult out;
  std::set<std::string> taken;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const auto& [key, rows] = *members[k];
    // Sheet names differ in more than letter case; a key that clashes with
    // an earlier one keeps its rows under a numbered name.
    std::string name = key;
    for (int n = 2; taken.contains(fold_case_io(name)); ++n) name = fmt::format("{} ({})", key, n);
    if (k == 0) {
      // A name the workbook refuses leaves the first sheet its own.
      if (name != active_sheet && !rename_sheet(active_sheet, name)) name = active_sheet;
    } else {
      if (auto r = add_sheet(name); !r) return std::unexpected(r.error());
    }
    if (name != key) not_kept.push_back(fmt::format("sheet \"{}\" is named \"{}\"", key, name));
    taken.insert(fold_case_io(name));
    if (rows.is_array()) {
      const auto& items = rows.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto row_no = static_cast<std::uint32_t>(i + 1);
        // A row that is not an array is an empty row in its place.
        if (!items[i].is_array()) continue;
        const auto& cells = items[i].items();
        for (std::size_t j = 0; j < cells.size(); ++j) {
          auto v = json_cell_io(cells[j]);
          if (v.is_empty()) continue;
          if (auto r = engine.set_value(name, row_no, static_cast<std::uint32_t>(j + 1), std::move(v)); !r)
            return std::unexpected(SheetError::engine(r.error().message));
        }
      }
    }
    out.sheets.push_back(name);
  }
  if (!metas.empty() && !out.sheets.empty()) (void)activate_sheet(out.sheets.front());
  if (auto r = recalculate(); !r) return std::unexpected(r.error());
  return out;
}

SheetResult<std::vector<std::uint8_t>> SpreadsheetWorkbook::export_as(ExportFormat format) const {
  namespace fe = formula_engine;
  switch (format) {
    case ExportFormat::Csv: {
      // The sheet's own extent: as many rows and fields as it uses.
      auto [rows, cols] = engine.used_extent(active_sheet);
      const CellMatrix m = rows ? read_matrix(RangeAddr{{1, 1}, {rows, cols}}) : CellMatrix{};
      const std::string text = matrix_to_csv(m);
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    case ExportFormat::Json: {
      // Each sheet in its own extent; numbers and booleans as JSON's own.
      std::map<std::string, support::Json> sheets;
      for (const auto& meta : metas) {
        auto [rows, cols] = engine.used_extent(meta.name);
        auto arr = support::Json::array();
        for (std::uint32_t r = 1; r <= rows; ++r) {
          auto line = support::Json::array();
          for (std::uint32_t c = 1; c <= cols; ++c) {
            auto v = engine.get_value(meta.name, r, c);
            if (!v || v->is_empty()) line.push_back(support::Json(std::string()));
            else if (v->kind() == fe::ValueKind::Integer) line.push_back(support::Json(static_cast<long long>(v->as_integer())));
            else if (v->kind() == fe::ValueKind::Number && std::isfinite(v->as_double())) {
              // A whole number as JSON's integer, as it was most likely written.
              const double x = v->as_double();
              if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0)
                line.push_back(support::Json(static_cast<long long>(x)));
              else
                line.push_back(support::Json(x));
            }
            else if (v->is_bool()) line.push_back(support::Json(v->as_bool()));
            else line.push_back(support::Json(fe::value_text(*v)));
          }
          arr.push_back(std::move(line));
        }
        sheets[meta.name] = std::move(arr);
      }
      auto obj = support::Json::object();
      for (auto& [name, rows] : sheets) obj.push(name, std::move(rows));
      const std::string text = obj.dump_pretty(2);
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    case ExportFormat::Xlsx: return export_xlsx();
  }
  return std::unexpected(SheetError::engine("unknown export format"));
}

}  // namespace office::spreadsheet
