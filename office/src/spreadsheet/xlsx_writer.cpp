// The one-sheet package of values that export falls back on when the
// engine cannot write the workbook.
#include <fmt/format.h>

#include <unordered_map>

#include <formula_engine/value.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace office::spreadsheet {

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

SheetResult<std::vector<std::uint8_t>> export_xlsx_matrix(std::string_view sheet_name, const CellMatrix& matrix) {
  constexpr std::string_view decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  constexpr std::string_view main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr std::string_view rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  constexpr std::string_view doc_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto is_number = [](const std::string& s) { return formula_engine::parse_decimal(s).has_value(); };

  std::vector<const std::string*> strings;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& row : matrix)
    for (const auto& t : row)
      if (!t.empty() && !is_number(t) && index.try_emplace(t, strings.size()).second) strings.push_back(&t);

  std::string rows;
  std::size_t widest = 0;
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    std::string cells;
    for (std::size_t j = 0; j < matrix[i].size(); ++j) {
      const std::string& t = matrix[i][j];
      if (t.empty()) continue;
      widest = std::max(widest, j + 1);
      const std::string ref = CellAddr::col_letters(static_cast<std::uint32_t>(j + 1)) + std::to_string(i + 1);
      if (is_number(t)) {
        cells += "<c r=\"" + ref + "\"><v>" + xml_escape(t) + "</v></c>";
      } else {
        cells += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, index.at(t));
      }
    }
    if (!cells.empty()) rows += fmt::format("<row r=\"{}\">{}</row>", i + 1, cells);
  }
  const std::string dimension =
      matrix.empty() ? std::string("A1")
                     : "A1:" + CellAddr::col_letters(static_cast<std::uint32_t>(widest ? widest : 1)) +
                           std::to_string(matrix.size());

  std::vector<archive::Entry> entries;
  entries.push_back(
      {"[Content_Types].xml",
       std::string(decl) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
           "<Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\n"
           "</Types>"});
  entries.push_back({"_rels/.rels", fmt::format("{}<Relationships xmlns=\"{}\">\n<Relationship Id=\"rId1\" "
                                                "Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/>\n"
                                                "</Relationships>",
                                                decl, rel_ns, doc_rel)});
  entries.push_back({"xl/workbook.xml",
                     fmt::format("{}<workbook xmlns=\"{}\" xmlns:r=\"{}\">\n<sheets><sheet name=\"{}\" sheetId=\"1\" "
                                 "r:id=\"rId1\"/></sheets>\n</workbook>",
                                 decl, main_ns, doc_rel, xml_escape(sheet_name))});
  entries.push_back({"xl/_rels/workbook.xml.rels",
                     fmt::format("{}<Relationships xmlns=\"{}\">\n<Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
                                 "Target=\"worksheets/sheet1.xml\"/>\n<Relationship Id=\"rId2\" "
                                 "Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>\n</Relationships>",
                                 decl, rel_ns, doc_rel, doc_rel)});
  entries.push_back({"xl/worksheets/sheet1.xml",
                     fmt::format("{}<worksheet xmlns=\"{}\">\n<dimension ref=\"{}\"/><sheetData>{}</sheetData>\n"
                                 "</worksheet>",
                                 decl, main_ns, dimension, rows)});
  std::string sst = fmt::format("{}<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", decl, main_ns, strings.size(),
                                strings.size());
  for (const auto* s : strings) sst += "<si><t>" + xml_escape(*s) + "</t></si>";
  sst += "</sst>";
  entries.push_back({"xl/sharedStrings.xml", std::move(sst)});
  auto bytes = archive::write_archive(entries);
  if (!bytes) return std::unexpected(SheetError::engine(bytes.error().message));
  return std::move(*bytes);
}

}  // namespace office::spreadsheet
