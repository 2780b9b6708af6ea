#include <algorithm>
#include <map>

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
  if (auto r = write_matrix(1, 1, csv_to_matrix(text)); !r) return std::unexpected(r.error());
  return ImportResult{{active_sheet}};
}

SheetResult<ImportResult> SpreadsheetWorkbook::import_json(std::string_view text) {
  auto doc = support::parse_json(text);
  if (!doc) return std::unexpected(SheetError::engine(doc.error().text()));
  if (!doc->is_object()) return std::unexpected(SheetError::engine("a JSON workbook is one object of sheets"));
  std::vector<const support::Json::Member*> members;
  for (const auto& m : doc->members()) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  ImportResult out;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const auto& [name, rows] = *members[k];
    if (k == 0) {
      // The first member fills the sheet there is and gives it its name.
      if (name != active_sheet) (void)rename_sheet(active_sheet, name);
    } else {
      if (auto r = add_sheet(name); !r) return std::unexpected(r.error());
      if (auto r = activate_sheet(name); !r) return std::unexpected(r.error());
    }
    CellMatrix matrix;
    if (rows.is_array()) {
      for (const auto& row : rows.items()) {
        auto& line = matrix.emplace_back();
        if (!row.is_array()) {
          line.push_back(row.is_string() ? row.as_string() : row.dump());
          continue;
        }
        for (const auto& cell : row.items()) line.push_back(cell.is_string() ? cell.as_string() : cell.dump());
      }
    }
    if (auto r = write_matrix(1, 1, matrix); !r) return std::unexpected(r.error());
    out.sheets.push_back(active_sheet);
  }
  if (!metas.empty() && !out.sheets.empty()) (void)activate_sheet(out.sheets.front());
  return out;
}

std::pair<std::uint32_t, std::uint32_t> SpreadsheetWorkbook::export_extent(std::string_view sheet, std::uint32_t rows,
                                                                          std::uint32_t cols) const {
  auto [used_rows, used_cols] = engine.used_extent(sheet);
  return {std::max(rows, used_rows), std::max(cols, used_cols)};
}

namespace {

void trim_empty_rows_io(CellMatrix& m) {
  while (!m.empty() && std::all_of(m.back().begin(), m.back().end(), [](const std::string& s) { return s.empty(); }))
    m.pop_back();
}

}  // namespace

SheetResult<std::vector<std::uint8_t>> SpreadsheetWorkbook::export_as(ExportFormat format) const {
  switch (format) {
    case ExportFormat::Csv: {
      auto [rows, cols] = export_extent(active_sheet, 100, 26);
      CellMatrix m = read_matrix(RangeAddr{{1, 1}, {rows, cols}});
      trim_empty_rows_io(m);
      const std::string text = matrix_to_csv(m);
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    case ExportFormat::Json: {
      std::map<std::string, support::Json> sheets;
      for (const auto& meta : metas) {
        auto [rows, cols] = export_extent(meta.name, 50, 20);
        auto arr = support::Json::array();
        for (std::uint32_t r = 1; r <= rows; ++r) {
          auto line = support::Json::array();
          for (std::uint32_t c = 1; c <= cols; ++c) line.push_back(support::Json(raw_value_string(meta.name, r, c)));
          arr.push_back(std::move(line));
        }
        sheets[meta.name] = std::move(arr);
      }
      auto obj = support::Json::object();
      for (auto& [name, rows] : sheets) obj.push(name, std::move(rows));
      const std::string text = obj.dump_pretty(2);
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    case ExportFormat::Xlsx: {
      if (auto parts = engine.xlsx_parts()) {
        std::vector<archive::Entry> entries;
        entries.reserve(parts->size());
        for (auto& p : *parts) entries.push_back({std::move(p.name), std::move(p.content)});
        if (auto bytes = archive::write_archive(entries)) return std::move(*bytes);
      }
      auto [rows, cols] = export_extent(active_sheet, 200, 40);
      CellMatrix m = read_matrix(RangeAddr{{1, 1}, {rows, cols}});
      trim_empty_rows_io(m);
      return export_xlsx_matrix(active_sheet, m);
    }
  }
  return std::unexpected(SheetError::engine("unknown export format"));
}

}  // namespace office::spreadsheet
