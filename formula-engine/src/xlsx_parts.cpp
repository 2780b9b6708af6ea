// The workbook as the parts of an Office Open XML package.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "engine_impl.hpp"

namespace formula_engine {

namespace {

constexpr std::string_view kDeclXp = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNsXp = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNsXp = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRelNsXp = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

void escape_into_xp(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab and line ends are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += fmt::format("_x{:04X}_", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
}

// Shortest text that reads back as the same double.
void number_into_xp(std::string& out, double x) {
  std::array<char, 64> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
  out.append(buf.data(), r.ptr);
}

// ECMA-376's cached error codes; the engine's own codes have no cached form.
bool standard_error_xp(ErrorCode c) {
  switch (c) {
    case ErrorCode::Null:
    case ErrorCode::Div0:
    case ErrorCode::Value:
    case ErrorCode::Ref:
    case ErrorCode::Name:
    case ErrorCode::Num:
    case ErrorCode::NA: return true;
    default: return false;
  }
}

// Style indexes of styles.xml below: 0 general, 1 date (14), 2 time (21),
// 3 date and time (22), 4 duration (46).
int style_of_xp(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Date: return 1;
    case ValueKind::Time: return 2;
    case ValueKind::DateTime: return 3;
    case ValueKind::Duration: return 4;
    default: return 0;
  }
}

class SharedStringsXp {
 public:
  std::size_t index(const std::string& s) {
    auto [it, fresh] = map_.try_emplace(s, list_.size());
    if (fresh) list_.push_back(&it->first);
    ++count_;
    return it->second;
  }
  std::string part() const {
    std::string out(kDeclXp);
    out += fmt::format("<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", kMainNsXp, count_, list_.size());
    for (const auto* s : list_) {
      out += "<si><t xml:space=\"preserve\">";
      escape_into_xp(out, *s);
      out += "</t></si>";
    }
    out += "</sst>";
    return out;
  }

 private:
  std::unordered_map<std::string, std::size_t> map_;
  std::vector<const std::string*> list_;
  std::size_t count_ = 0;
};

void uint_into_xp(std::string& out, std::uint64_t n) {
  std::array<char, 24> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), r.ptr);
}

void cell_into_xp(std::string& out, const Workbook::Impl& wb, std::string_view ref, const Cell& c,
                  SharedStringsXp& strings) {
  const Value& v = c.value;
  const int style = style_of_xp(v);
  out += "<c r=\"";
  out += ref;
  out += '"';
  if (style) {
    out += " s=\"";
    uint_into_xp(out, static_cast<std::uint64_t>(style));
    out += '"';
  }
  // The value element follows the formula, so its kind attribute is
  // written first and the value kept for after.
  enum class Tail { None, Number, Text, Shared, Bool, Error, NumError } tail = Tail::None;
  switch (v.kind()) {
    case ValueKind::Integer:
    case ValueKind::Number:
    case ValueKind::Date:
    case ValueKind::DateTime:
    case ValueKind::Time:
    case ValueKind::Duration: {
      const double x = v.number();
      if (std::isnan(x) || std::isinf(x)) {
        out += " t=\"e\"";
        tail = Tail::NumError;
      } else {
        tail = Tail::Number;
      }
      break;
    }
    case ValueKind::Text:
      if (c.formula) {
        out += " t=\"str\"";
        tail = Tail::Text;
      } else {
        out += " t=\"s\"";
        tail = Tail::Shared;
      }
      break;
    case ValueKind::Boolean:
      out += " t=\"b\"";
      tail = Tail::Bool;
      break;
    case ValueKind::Error:
      if (standard_error_xp(v.error())) {
        out += " t=\"e\"";
        tail = Tail::Error;
      }
      break;
    default: break;
  }
  out += '>';
  if (c.formula) {
    out += "<f>";
    escape_into_xp(out, wb.formula_text(*c.formula));
    out += "</f>";
  }
  switch (tail) {
    case Tail::None: break;
    case Tail::Number:
      out += "<v>";
      number_into_xp(out, v.number());
      out += "</v>";
      break;
    case Tail::NumError: out += "<v>#NUM!</v>"; break;
    case Tail::Text:
      out += "<v>";
      escape_into_xp(out, v.as_text());
      out += "</v>";
      break;
    case Tail::Shared:
      out += "<v>";
      uint_into_xp(out, strings.index(v.as_text()));
      out += "</v>";
      break;
    case Tail::Bool: out += v.as_bool() ? "<v>1</v>" : "<v>0</v>"; break;
    case Tail::Error:
      out += "<v>";
      out += error_code_text(v.error());
      out += "</v>";
      break;
  }
  out += "</c>";
}

std::string sheet_part_xp(const Workbook::Impl& wb, const Sheet& sh, SharedStringsXp& strings) {
  // Cells are kept by column; the part wants them by row, so they are
  // sorted once by row and column.
  struct Placed {
    std::uint32_t row, col;
    const Cell* cell;
  };
  std::vector<Placed> cells;
  cells.reserve(sh.cell_count);
  std::uint32_t max_row = 0, max_col = 0;
  for (std::uint32_t col = 1; col < sh.cols.size(); ++col) {
    for (const auto& [row, cell] : sh.cols[col].walk()) {
      cells.push_back(Placed{row, col, cell});
      max_row = std::max(max_row, row);
      max_col = col;
    }
  }
  std::stable_sort(cells.begin(), cells.end(), [](const Placed& a, const Placed& b) { return a.row < b.row; });
  std::vector<std::string> letters(max_col + 1);
  for (std::uint32_t col = 1; col <= max_col; ++col) letters[col] = column_letters(col);
  std::string out(kDeclXp);
  out.reserve(cells.size() * 32 + 256);
  out += fmt::format("<worksheet xmlns=\"{}\" xmlns:r=\"{}\">", kMainNsXp, kDocRelNsXp);
  out += fmt::format("<dimension ref=\"{}\"/>",
                     max_row ? fmt::format("A1:{}{}", column_letters(max_col), max_row) : std::string("A1"));
  out += "<sheetData>";
  std::string ref;
  for (std::size_t k = 0; k < cells.size();) {
    const std::uint32_t row = cells[k].row;
    out += "<row r=\"";
    uint_into_xp(out, row);
    out += "\">";
    for (; k < cells.size() && cells[k].row == row; ++k) {
      ref = letters[cells[k].col];
      uint_into_xp(ref, row);
      cell_into_xp(out, wb, ref, *cells[k].cell, strings);
    }
    out += "</row>";
  }
  out += "</sheetData></worksheet>";
  return out;
}

std::string styles_part_xp() {
  std::string out(kDeclXp);
  out += fmt::format("<styleSheet xmlns=\"{}\">", kMainNsXp);
  out += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>";
  out += "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>";
  out += "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
  out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
  out += "<cellXfs count=\"5\">";
  for (int fmt_id : {0, 14, 21, 22, 46})
    out += fmt::format("<xf numFmtId=\"{}\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"{}/>", fmt_id,
                       fmt_id ? " applyNumberFormat=\"1\"" : "");
  out += "</cellXfs>";
  out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  out += "</styleSheet>";
  return out;
}

}  // namespace

EngineResult<std::vector<XlsxPart>> Workbook::xlsx_parts() const {
  const auto& wb = *impl_;
  if (wb.sheets.empty()) return std::unexpected(EngineError{"a workbook without sheets has no package"});
  std::vector<XlsxPart> parts;
  std::string types(kDeclXp);
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  types += "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  types += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  types += "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  for (std::size_t i = 0; i < wb.sheets.size(); ++i)
    types += fmt::format("<Override PartName=\"/xl/worksheets/sheet{}.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
                         i + 1);
  types += "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  types += "<Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  types += "</Types>";
  parts.push_back({"[Content_Types].xml", std::move(types)});

  std::string root_rels(kDeclXp);
  root_rels += fmt::format("<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
                           "Target=\"xl/workbook.xml\"/></Relationships>",
                           kRelNsXp, kDocRelNsXp);
  parts.push_back({"_rels/.rels", std::move(root_rels)});

  std::string book(kDeclXp);
  book += fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>", kMainNsXp, kDocRelNsXp);
  for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
    book += "<sheet name=\"";
    escape_into_xp(book, wb.sheets[i].name);
    book += fmt::format("\" sheetId=\"{}\" r:id=\"rId{}\"/>", i + 1, i + 1);
  }
  book += "</sheets><calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";
  parts.push_back({"xl/workbook.xml", std::move(book)});

  std::string book_rels(kDeclXp);
  book_rels += fmt::format("<Relationships xmlns=\"{}\">", kRelNsXp);
  for (std::size_t i = 0; i < wb.sheets.size(); ++i)
    book_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>",
                             i + 1, kDocRelNsXp, i + 1);
  const std::size_t n = wb.sheets.size();
  book_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>", n + 1, kDocRelNsXp);
  book_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>", n + 2,
                           kDocRelNsXp);
  book_rels += "</Relationships>";
  parts.push_back({"xl/_rels/workbook.xml.rels", std::move(book_rels)});

  SharedStringsXp strings;
  for (std::size_t i = 0; i < wb.sheets.size(); ++i)
    parts.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheet_part_xp(wb, wb.sheets[i], strings)});
  parts.push_back({"xl/styles.xml", styles_part_xp()});
  parts.push_back({"xl/sharedStrings.xml", strings.part()});
  return parts;
}

}  // namespace formula_engine
