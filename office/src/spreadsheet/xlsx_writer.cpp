// Writing an XLSX package: the whole workbook with what it holds beside
// its cells (cell formats, names, column widths, frozen panes, filters,
// validations, conditional fills, comments, charts and sparklines), and the
// one-sheet package of values.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include <formula_engine/formula.hpp>
#include <formula_engine/value.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace office::spreadsheet {

// Apostrophes pass through unescaped, so an escaped value may stand inside double quotes but not
// inside single ones; the attributes written in this package are double-quoted.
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

// Builds the one-sheet package in two passes over the matrix: the first gives each distinct text a
// place in the shared string table, the second writes cells that refer to those places. There is
// no styles part, so the cells carry no format index.
SheetResult<std::vector<std::uint8_t>> export_xlsx_matrix(std::string_view sheet_name, const CellMatrix& matrix) {
  constexpr std::string_view decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  constexpr std::string_view main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr std::string_view rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  constexpr std::string_view doc_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Both passes must ask this same question. A text that the first pass took for a number has no
  // entry in the index, and at() in the second pass would throw for it.
  auto is_number = [](const std::string& s) { return formula_engine::parse_decimal(s).has_value(); };

  std::vector<const std::string*> strings;
  std::unordered_map<std::string, std::size_t> index;
  // A text's index is its place in order of first appearance, since the size is read before the
  // push. Rows {a, 1, b} and {a} give the list a, b with indexes 0 and 1. The list holds pointers
  // into the matrix, which outlives them here.
  for (const auto& row : matrix)
    for (const auto& t : row)
      if (!t.empty() && !is_number(t) && index.try_emplace(t, strings.size()).second) strings.push_back(&t);

  std::string rows;
  // The one-based number of the furthest column that holds a non-empty cell in some row. It stays
  // 0 when the whole matrix is blank.
  std::size_t widest = 0;
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    std::string cells;
    for (std::size_t j = 0; j < matrix[i].size(); ++j) {
      const std::string& t = matrix[i][j];
      // A blank cell is left out. That shifts nothing, because each written cell names its own
      // position in the r attribute.
      if (t.empty()) continue;
      widest = std::max(widest, j + 1);
      const std::string ref = CellAddr::col_letters(static_cast<std::uint32_t>(j + 1)) + std::to_string(i + 1);
      if (is_number(t)) {
        cells += "<c r=\"" + ref + "\"><v>" + xml_escape(t) + "</v></c>";
      } else {
        cells += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, index.at(t));
      }
    }
    // A row of blanks is left out too, and the row number written with the others keeps the later
    // rows in place.
    if (!cells.empty()) rows += fmt::format("<row r=\"{}\">{}</row>", i + 1, cells);
  }
  // The height is the full row count, blank rows included, while the width is that of the filled
  // columns: three rows filled up to column B give A1:B3. A matrix of two blank rows falls back to
  // one column and gives A1:A2.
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
  // The ids here are what the r:id of the sheet element in the workbook part refers to, so rId1
  // has to stay the worksheet. The targets are relative to the xl folder, where the workbook part
  // lives.
  entries.push_back({"xl/_rels/workbook.xml.rels",
                     fmt::format("{}<Relationships xmlns=\"{}\">\n<Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
                                 "Target=\"worksheets/sheet1.xml\"/>\n<Relationship Id=\"rId2\" "
                                 "Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>\n</Relationships>",
                                 decl, rel_ns, doc_rel, doc_rel)});
  entries.push_back({"xl/worksheets/sheet1.xml",
                     fmt::format("{}<worksheet xmlns=\"{}\">\n<dimension ref=\"{}\"/><sheetData>{}</sheetData>\n"
                                 "</worksheet>",
                                 decl, main_ns, dimension, rows)});
  // The items must go out in the order of the list, because the cells written above already refer
  // to them by position.
  std::string sst = fmt::format("{}<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", decl, main_ns, strings.size(),
                                strings.size());
  for (const auto* s : strings) sst += "<si><t>" + xml_escape(*s) + "</t></si>";
  sst += "</sst>";
  entries.push_back({"xl/sharedStrings.xml", std::move(sst)});
  auto bytes = archive::write_archive(entries);
  // A failure of the archive writer reaches the caller as an engine error with the archive's own
  // message.
  if (!bytes) return std::unexpected(SheetError::engine(bytes.error().message));
  return std::move(*bytes);
}

namespace {

namespace fe = formula_engine;

constexpr std::string_view kDeclXw = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNsXw = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNsXw = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRelXw = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kChartNsXw = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kDrawNsXw = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kSheetDrawNsXw = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

// Accepts both letter cases by plain range checks, so the answer does not depend on the locale.
bool hex_xw(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Text as element content or an attribute value: the XML escapes, and
// characters XML cannot carry (and a literal "_xHHHH_") as _xHHHH_.
void text_into_xw(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A reader turns _x0041_ into the letter A, so a text that literally holds those characters
      // has its first underscore written as _x005F_, giving _x005F_x0041_. The length test comes
      // first and keeps the look-ahead to s[i + 6] inside the text; an underscore in any other
      // setting stays as it is.
      case '_':
        if (i + 6 < s.size() && s[i + 1] == 'x' && hex_xw(s[i + 2]) && hex_xw(s[i + 3]) && hex_xw(s[i + 4]) &&
            hex_xw(s[i + 5]) && s[i + 6] == '_')
          out += "_x005F_";
        else
          out += c;
        break;
      default:
        // The cast matters where char is signed: without it the bytes of a multi-byte UTF-8
        // character would be negative, count as below 0x20 and be escaped one by one. The byte
        // 0x01 comes out as _x0001_, while tab, line feed and carriage return pass through.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += fmt::format("_x{:04X}_", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
}

std::string esc_xw(std::string_view s) {
  std::string out;
  text_into_xw(out, s);
  return out;
}

// to_chars without a precision gives the shortest digits that read back as the same double, with a
// point whatever the locale: 0.1 is written as 0.1. The shortest form of any double fits well
// inside 64 characters, so the error code is not looked at.
void number_into_xw(std::string& out, double x) {
  std::array<char, 64> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
  out.append(buf.data(), r.ptr);
}

// Returns eight characters on every path: an opaque alpha FF and six hex digits. #1a2B3c gives
// FF1a2B3c, and a text that is not six hex digits after an optional # gives opaque black.
// chart_part_xw relies on that fixed length when it cuts off the first two characters.
std::string argb_xw(std::string_view color) {
  std::string_view v = color;
  if (v.starts_with('#')) v.remove_prefix(1);
  if (v.size() != 6 || !std::all_of(v.begin(), v.end(), hex_xw)) return "FF000000";
  // The digits as the workbook keeps them, so that its own colours come back alike.
  return "FF" + std::string(v);
}

// Normalizing first makes the start the top left corner however the range was drawn. A range of
// one cell shrinks to a single reference: B2 alone gives $B$2, A1 to C5 gives $A$1:$C$5.
std::string abs_ref_xw(const RangeAddr& r) {
  const RangeAddr n = r.normalized();
  std::string out = fmt::format("${}${}", CellAddr::col_letters(n.left()), n.top());
  if (!(n.start == n.end)) out += fmt::format(":${}${}", CellAddr::col_letters(n.right()), n.bottom());
  return out;
}

// The result is formula text, not XML. A sheet name may hold an ampersand or quotes, so callers
// pass the whole reference through esc_xw before it enters a part.
std::string sheet_ref_xw(std::string_view sheet, const RangeAddr& r) {
  return fe::quote_sheet_name(sheet) + "!" + abs_ref_xw(r);
}

// The cell formats of the package: fonts, fills, borders and number
// formats each once, and one cell format for each distinct combination.
class StylesXw {
 public:
  // Puts the defaults at index 0 of the fonts, borders and cell formats. Their texts must be
  // spelled just as font_xml, border_xml and index() spell them, so that a style without settings
  // finds entry 0 instead of adding a twin. The first two fills are reserved by the file format,
  // so a style's own fills start at index 2; fill 0 means none.
  StylesXw() {
    fonts_.push_back(font_xml(CellStyle{}));
    font_index_.emplace(fonts_.back(), 0);
    fills_ = {"<fill><patternFill patternType=\"none\"/></fill>", "<fill><patternFill patternType=\"gray125\"/></fill>"};
    borders_.push_back("<border><left/><right/><top/><bottom/><diagonal/></border>");
    border_index_.emplace(borders_.back(), 0);
    xfs_.push_back("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
    xf_index_.emplace(xfs_.back(), 0);
  }

  // The cell format of a style over a value of this kind (0: the default).
  std::uint32_t index(const CellStyle& style, fe::ValueKind kind) {
    // A format code chosen in the style wins. When there is none, the kind of the value picks a
    // built-in date or time format, because a calendar value is stored as a bare serial and would
    // otherwise show as a plain number. The same style can therefore yield several cell formats,
    // one for each such kind.
    std::uint32_t num = number_format_id(style.number_format);
    if (num == 0) {
      switch (kind) {
        case fe::ValueKind::Date: num = 14; break;
        case fe::ValueKind::Time: num = 21; break;
        case fe::ValueKind::DateTime: num = 22; break;
        case fe::ValueKind::Duration: num = 46; break;
        default: break;
      }
    }
    const std::uint32_t font = intern(font_index_, fonts_, font_xml(style));
    std::uint32_t fill = 0;
    if (style.fill)
      fill = intern(fill_index_, fills_,
                    fmt::format("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"{}\"/><bgColor indexed=\"64\"/>"
                                "</patternFill></fill>",
                                argb_xw(*style.fill)));
    const std::uint32_t border = intern(border_index_, borders_, border_xml(style));
    std::string xf = fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\" xfId=\"0\"", num, font,
                                 fill, border);
    // The apply flags go with the ids that differ from 0, which tells readers that this format
    // sets the property itself. A style with nothing set keeps the bare element and so matches
    // entry 0.
    if (num) xf += " applyNumberFormat=\"1\"";
    if (font) xf += " applyFont=\"1\"";
    if (fill) xf += " applyFill=\"1\"";
    if (border) xf += " applyBorder=\"1\"";
    const bool align = style.align != HAlign::General || style.wrap;
    if (align) xf += " applyAlignment=\"1\"";
    // Cells count as locked by default in the file format, so the protection flag and element are
    // written for unlocked cells alone.
    if (!style.locked) xf += " applyProtection=\"1\"";
    // With neither alignment nor protection to hold, the element closes itself. Otherwise the
    // children follow in the order the schema asks for, alignment before protection.
    if (!align && style.locked) {
      xf += "/>";
    } else {
      xf += ">";
      if (align) {
        xf += "<alignment";
        if (style.align == HAlign::Left) xf += " horizontal=\"left\"";
        if (style.align == HAlign::Center) xf += " horizontal=\"center\"";
        if (style.align == HAlign::Right) xf += " horizontal=\"right\"";
        if (style.wrap) xf += " wrapText=\"1\"";
        xf += "/>";
      }
      if (!style.locked) xf += "<protection locked=\"0\"/>";
      xf += "</xf>";
    }
    return intern(xf_index_, xfs_, std::move(xf));
  }

  // Differential formats have a table and numbering of their own, apart from the cell formats. The
  // colour goes into bgColor, where readers look for the solid fill of a conditional format. Two
  // rules of the same colour share one entry.
  std::uint32_t dxf_fill(std::string_view color) {
    return intern(dxf_index_, dxfs_,
                  fmt::format("<dxf><fill><patternFill><bgColor rgb=\"{}\"/></patternFill></fill></dxf>", argb_xw(color)));
  }

  // Call this after the last index() or dxf_fill(), since an entry interned later would be missing
  // from the part although cells refer to it. The order of the lists is the one the style sheet
  // schema prescribes.
  std::string part() const {
    std::string out(kDeclXw);
    out += fmt::format("<styleSheet xmlns=\"{}\">", kMainNsXw);
    // The number formats are left out when no custom code was met; built-in ids need no
    // declaration. They are listed from custom_order_, because the hash map would give them in no
    // fixed order.
    if (!custom_.empty()) {
      out += fmt::format("<numFmts count=\"{}\">", custom_.size());
      for (const auto& [code, id] : custom_order_) out += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", id, esc_xw(code));
      out += "</numFmts>";
    }
    auto list = [&](std::string_view tag, const std::vector<std::string>& items) {
      out += fmt::format("<{} count=\"{}\">", tag, items.size());
      for (const auto& i : items) out += i;
      out += fmt::format("</{}>", tag);
    };
    list("fonts", fonts_);
    list("fills", fills_);
    list("borders", borders_);
    out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    list("cellXfs", xfs_);
    out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
    list("dxfs", dxfs_);
    out += "</styleSheet>";
    return out;
  }

 private:
  // The XML text itself is the key, so two styles that produce the same text share one id. The id
  // is the size of the list before the push, which is the place the new item then takes: with one
  // font stored, the next distinct font gets 1.
  static std::uint32_t intern(std::unordered_map<std::string, std::uint32_t>& index, std::vector<std::string>& items,
                              std::string xml) {
    auto [it, fresh] = index.try_emplace(xml, static_cast<std::uint32_t>(items.size()));
    if (fresh) items.push_back(std::move(xml));
    return it->second;
  }

  std::uint32_t number_format_id(const std::string& code) {
    // An empty code and General both mean no format, which lets index() choose one by value kind.
    if (code.empty() || code == "General") return 0;
    // Built-in codes are searched before a custom id is given out. The scan runs on each call,
    // which is why the export remembers the outcome for each style and kind.
    for (std::uint32_t id = 1; id < 50; ++id)
      if (auto b = builtin_number_format(id); b && *b == code) return id;
    // Custom ids start at 164, above the range kept for built-in formats, and go up by one for
    // each new code: the first gets 164, the second 165, and a repeated code gets its earlier id
    // back.
    auto [it, fresh] = custom_.try_emplace(code, static_cast<std::uint32_t>(164 + custom_.size()));
    if (fresh) custom_order_.emplace_back(code, it->second);
    return it->second;
  }

  static std::string font_xml(const CellStyle& s) {
    std::string out = "<font>";
    if (s.bold) out += "<b/>";
    if (s.italic) out += "<i/>";
    if (s.underline) out += "<u/>";
    out += "<sz val=\"";
    number_into_xw(out, s.font_size);
    out += fmt::format("\"/><color rgb=\"{}\"/><name val=\"{}\"/></font>", argb_xw(s.font_color), esc_xw(s.font_family));
    return out;
  }

  static std::string border_xml(const CellStyle& s) {
    std::string out = "<border>";
    // The sides are listed in the order the schema demands. A side that is off still gets an empty
    // element, which keeps the text equal to the default border when none is on.
    const std::pair<const char*, const BorderSide*> sides[] = {
        {"left", &s.border_left}, {"right", &s.border_right}, {"top", &s.border_top}, {"bottom", &s.border_bottom}};
    for (const auto& [tag, side] : sides) {
      if (side->on)
        out += fmt::format("<{} style=\"thin\"><color rgb=\"{}\"/></{}>", tag, argb_xw(side->color), tag);
      else
        out += fmt::format("<{}/>", tag);
    }
    out += "<diagonal/></border>";
    return out;
  }

  // A position in one of these lists is an id already handed out to cells or rules, so items may
  // be added at the end but not removed or moved.
  std::vector<std::string> fonts_, fills_, borders_, xfs_, dxfs_;
  std::unordered_map<std::string, std::uint32_t> font_index_, fill_index_, border_index_, xf_index_, dxf_index_;
  std::unordered_map<std::string, std::uint32_t> custom_;
  std::vector<std::pair<std::string, std::uint32_t>> custom_order_;
};

// Collects the texts of the whole workbook while the cells are written, and writes them as one
// part afterwards. The list points at the keys of the map, which is sound because an unordered_map
// does not move its nodes when it grows. Entries must not be erased, and a copy of the object
// would still point into the original's map.
class SharedStringsXw {
 public:
  std::size_t index(const std::string& s) {
    // Counts uses, not distinct texts, so call index() once for each cell written. The texts a, b,
    // a return 0, 1, 0 and leave a count of 3 with 2 unique.
    ++count_;
    auto [it, fresh] = map_.try_emplace(s, list_.size());
    if (fresh) list_.push_back(&it->first);
    return it->second;
  }
  std::string part() const {
    std::string out(kDeclXw);
    out += fmt::format("<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", kMainNsXw, count_, list_.size());
    for (const auto* s : list_) {
      // Without the preserve attribute a reader may drop spaces at the start or end of a text.
      out += "<si><t xml:space=\"preserve\">";
      text_into_xw(out, *s);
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

// The error codes that readers of the format have long known. For any other code cell_into_xw
// writes no value, so the cell keeps its formula, if it has one, and its style.
bool standard_error_xw(fe::ErrorCode c) {
  switch (c) {
    case fe::ErrorCode::Null:
    case fe::ErrorCode::Div0:
    case fe::ErrorCode::Value:
    case fe::ErrorCode::Ref:
    case fe::ErrorCode::Name:
    case fe::ErrorCode::Num:
    case fe::ErrorCode::NA: return true;
    default: return false;
  }
}

// A calendar value before 1 March 1900 as an ISO date cell: the 1900
// date system's serials of those days are read differently by different
// programs, an ISO date the same by all.
std::optional<std::string> early_iso_xw(const fe::Value& v) {
  if (v.kind() != fe::ValueKind::Date && v.kind() != fe::ValueKind::DateTime) return std::nullopt;
  // Serial 61 is 1 March 1900, since the 1900 system counts a 29 February 1900 that did not exist.
  // From there on the serial is unambiguous, and the empty result sends the caller to the numeric
  // form.
  if (v.number() >= 61) return std::nullopt;
  const fe::Date d = v.kind() == fe::ValueKind::Date ? v.as_date() : v.as_date_time().date;
  // With a time always, as readers give a serial date: a date and midnight.
  std::string out = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  // A plain date gets midnight: 5 January 1900 gives 1900-01-05T00:00:00. A fraction is cut to
  // whole milliseconds, not rounded, as in serial_xw.
  const fe::TimeOfDay t = v.kind() == fe::ValueKind::DateTime ? v.as_date_time().time : fe::TimeOfDay{};
  out += fmt::format("T{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
  if (t.nanosecond) out += fmt::format(".{:03}", t.nanosecond / 1'000'000);
  return out;
}

// A calendar value's serial as one division of whole milliseconds, so it
// is the double nearest the exact day count, as other writers compute it.
double serial_xw(const fe::Value& v) {
  // The hours are widened to 64 bits before multiplying, and what is finer than a millisecond is
  // dropped.
  auto ms_of = [](const fe::TimeOfDay& t) {
    return static_cast<std::int64_t>(t.hour) * 3'600'000 + static_cast<std::int64_t>(t.minute) * 60'000 +
           static_cast<std::int64_t>(t.second) * 1000 + static_cast<std::int64_t>(t.nanosecond / 1'000'000);
  };
  switch (v.kind()) {
    case fe::ValueKind::DateTime: {
      // Days and time are added as integers and divided once, so there is a single rounding. Day
      // 45000 at noon is 3,888,043,200,000 ms and gives 45000.5. The sum needs 64 bits, and for
      // calendar dates it stays far below 2^53, so turning it into a double loses nothing.
      const std::int64_t days = fe::date_to_serial(v.as_date_time().date);
      return static_cast<double>(days * 86'400'000 + ms_of(v.as_date_time().time)) / 86'400'000.0;
    }
    // A time alone is a fraction of a day: 06:00 is 21,600,000 ms and gives 0.25.
    case fe::ValueKind::Time: return static_cast<double>(ms_of(v.as_time())) / 86'400'000.0;
    default: return v.number();
  }
}

void uint_into_xw(std::string& out, std::uint64_t n) {
  // The longest 64-bit integer takes 20 characters, sign included, so 24 suffice here and in
  // int_into_xw.
  std::array<char, 24> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), r.ptr);
}

void int_into_xw(std::string& out, std::int64_t n) {
  std::array<char, 24> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), r.ptr);
}

// One cell: its kind attribute, then the formula, then the value, written
// straight into the part.
void cell_into_xw(std::string& out, std::uint32_t row, std::uint32_t col, const std::string& letters, std::uint32_t style,
                  const fe::Value& v, const std::string* formula, SharedStringsXw& strings) {
  // The form of the value is settled once, up front, because it is needed twice: for the t
  // attribute in the opening tag and for the value element, which comes after the formula.
  enum class Tail { None, Integer, Number, Iso, NumError, Text, Shared, Bool, Error } tail = Tail::None;
  std::optional<std::string> iso;
  switch (v.kind()) {
    // Whole numbers keep their own branch so that they are written from the 64-bit integer,
    // without passing through a double that could lose digits above 2^53.
    case fe::ValueKind::Integer: tail = Tail::Integer; break;
    case fe::ValueKind::Number:
    case fe::ValueKind::Date:
    case fe::ValueKind::DateTime:
    case fe::ValueKind::Time:
    case fe::ValueKind::Duration:
      // The ISO form is tried first and answers for early dates alone; plain numbers, times and
      // durations get nothing from it and go on. An infinity or NaN has no numeric form in a cell,
      // so it becomes the error #NUM!.
      if ((iso = early_iso_xw(v))) tail = Tail::Iso;
      else tail = std::isfinite(serial_xw(v)) ? Tail::Number : Tail::NumError;
      break;
    case fe::ValueKind::Text:
      // A formula whose file held no result keeps none.
      if (formula && v.as_text().empty()) break;
      // The text result of a formula is written inside the cell as type str, while a typed text
      // goes to the shared table. Formula results therefore do not add to the table or its count.
      tail = formula ? Tail::Text : Tail::Shared;
      break;
    case fe::ValueKind::Boolean: tail = Tail::Bool; break;
    case fe::ValueKind::Error:
      if (standard_error_xw(v.error())) tail = Tail::Error;
      break;
    default: break;
  }
  out += "<c r=\"";
  out += letters;
  uint_into_xw(out, row);
  out += '"';
  (void)col;
  // Style 0 is what a reader assumes when the attribute is absent, so it is not written.
  if (style) {
    out += " s=\"";
    uint_into_xw(out, style);
    out += '"';
  }
  switch (tail) {
    case Tail::Iso: out += " t=\"d\""; break;
    case Tail::NumError:
    case Tail::Error: out += " t=\"e\""; break;
    case Tail::Text: out += " t=\"str\""; break;
    case Tail::Shared: out += " t=\"s\""; break;
    case Tail::Bool: out += " t=\"b\""; break;
    default: break;
  }
  // A cell with neither formula nor value still gets its element, since it may be there to carry a
  // style. A formula without a value goes on instead and is written with its formula element
  // alone.
  if (!formula && tail == Tail::None) {
    out += "/>";
    return;
  }
  out += '>';
  if (formula) {
    out += "<f>";
    text_into_xw(out, *formula);
    out += "</f>";
  }
  switch (tail) {
    case Tail::None: break;
    case Tail::Integer:
      out += "<v>";
      int_into_xw(out, v.as_integer());
      out += "</v>";
      break;
    case Tail::Number:
      out += "<v>";
      number_into_xw(out, serial_xw(v));
      out += "</v>";
      break;
    case Tail::Iso: out += "<v>" + *iso + "</v>"; break;
    case Tail::NumError: out += "<v>#NUM!</v>"; break;
    case Tail::Text:
      out += "<v>";
      text_into_xw(out, v.as_text());
      out += "</v>";
      break;
    case Tail::Shared:
      out += "<v>";
      // This call also registers the text and counts the use, so it must run exactly once for the
      // cell.
      uint_into_xw(out, strings.index(v.as_text()));
      out += "</v>";
      break;
    case Tail::Bool: out += v.as_bool() ? "<v>1</v>" : "<v>0</v>"; break;
    case Tail::Error:
      out += "<v>";
      out += fe::error_code_text(v.error());
      out += "</v>";
      break;
  }
  out += "</c>";
}

// A cell to write; its value lives in the workbook, which the save only reads.
struct EntryXw {
  // Both count from 1, as in cell references.
  std::uint32_t row, col;
  // Points into the engine, or at a shared empty value for a cell that has a style alone. The
  // entry does not own it, so the target must outlive the list of cells.
  const fe::Value* value;
  std::optional<std::string> formula;
  std::uint32_t style = 0;
};

// The package's parts besides the sheets', gathered while the sheets are written.
struct PackageXw {
  std::vector<archive::Entry> entries;
  std::vector<std::string> overrides;  // content type overrides
  // Running numbers for part names across the whole workbook, not for one sheet, so that the
  // charts of two sheets do not both become chart1.xml.
  std::size_t charts = 0, drawings = 0, comments = 0;
  // For parts whose content type has to be declared by name. Relationship and VML parts are
  // covered by their file extension and are pushed straight into entries.
  void add(std::string name, std::string content, std::string_view type) {
    // The override must be built before the next line moves the name away.
    overrides.push_back(fmt::format("<Override PartName=\"/{}\" ContentType=\"{}\"/>", name, type));
    entries.push_back({std::move(name), std::move(content)});
  }
};

// Describes the chart by references into the sheet, with no cached values beside them, so a reader
// takes the data from the cells. The elements follow the sequence the chart schema fixes; a new
// one has to go in its proper place.
std::string chart_part_xw(const ChartObject& c) {
  using chart::model::ChartKind;
  const auto kind = c.model.kind;
  std::string out(kDeclXw);
  out += fmt::format("<c:chartSpace xmlns:c=\"{}\" xmlns:a=\"{}\" xmlns:r=\"{}\"><c:chart>", kChartNsXw, kDrawNsXw,
                     kDocRelXw);
  if (!c.model.title.empty())
    out += fmt::format("<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>{}</a:t></a:r></a:p></c:rich></c:tx>"
                       "<c:overlay val=\"0\"/></c:title><c:autoTitleDeleted val=\"0\"/>",
                       esc_xw(c.model.title));
  else
    out += "<c:autoTitleDeleted val=\"1\"/>";
  out += "<c:plotArea><c:layout/>";
  // Columns and bars share one element and differ in barDir alone, so both reach the last branch.
  const char* group = kind == ChartKind::Line ? "lineChart"
                      : kind == ChartKind::Pie ? "pieChart"
                      : kind == ChartKind::Scatter ? "scatterChart"
                                                   : "barChart";
  out += fmt::format("<c:{}>", group);
  if (kind == ChartKind::Column || kind == ChartKind::Bar)
    out += fmt::format("<c:barDir val=\"{}\"/><c:grouping val=\"clustered\"/>", kind == ChartKind::Bar ? "bar" : "col");
  if (kind == ChartKind::Line) out += "<c:grouping val=\"standard\"/>";
  if (kind == ChartKind::Scatter) out += "<c:scatterStyle val=\"lineMarker\"/>";
  out += "<c:varyColors val=\"0\"/>";
  for (std::size_t k = 0; k < c.series_ranges.size(); ++k) {
    // The ranges decide how many series there are. The model may hold fewer, and a series beyond
    // its end is written without a name or colour rather than read past the vector.
    const auto* series = k < c.model.series.size() ? &c.model.series[k] : nullptr;
    out += fmt::format("<c:ser><c:idx val=\"{}\"/><c:order val=\"{}\"/>", k, k);
    if (series && !series->name.empty())
      out += fmt::format("<c:tx><c:v>{}</c:v></c:tx>", esc_xw(series->name));
    if (series && !series->color.empty()) {
      // srgbClr takes six digits, so the two alpha digits in front are cut off.
      const std::string rgb = argb_xw(series->color).substr(2);
      // Lines and scatter series take the colour on their stroke; the other kinds take it as a
      // fill.
      out += kind == ChartKind::Line || kind == ChartKind::Scatter
                 ? fmt::format("<c:spPr><a:ln><a:solidFill><a:srgbClr val=\"{}\"/></a:solidFill></a:ln></c:spPr>", rgb)
                 : fmt::format("<c:spPr><a:solidFill><a:srgbClr val=\"{}\"/></a:solidFill></c:spPr>", rgb);
    }
    const std::string cat = esc_xw(sheet_ref_xw(c.sheet, c.category_range));
    const std::string val = esc_xw(sheet_ref_xw(c.sheet, c.series_ranges[k]));
    // Scatter charts read the category range as numeric x values; the other kinds read it as text
    // labels. Each series repeats the same category range.
    if (kind == ChartKind::Scatter)
      out += fmt::format("<c:xVal><c:numRef><c:f>{}</c:f></c:numRef></c:xVal><c:yVal><c:numRef><c:f>{}</c:f></c:numRef>"
                         "</c:yVal><c:smooth val=\"0\"/>",
                         cat, val);
    else
      out += fmt::format("<c:cat><c:strRef><c:f>{}</c:f></c:strRef></c:cat><c:val><c:numRef><c:f>{}</c:f></c:numRef>"
                         "</c:val>",
                         cat, val);
    out += "</c:ser>";
  }
  if (c.model.data_labels != chart::model::DataLabelMode::None)
    out += fmt::format("<c:dLbls><c:showLegendKey val=\"0\"/><c:showVal val=\"{}\"/><c:showCatName val=\"0\"/>"
                       "<c:showSerName val=\"0\"/><c:showPercent val=\"{}\"/></c:dLbls>",
                       c.model.data_labels == chart::model::DataLabelMode::Value ? 1 : 0,
                       c.model.data_labels == chart::model::DataLabelMode::Percent ? 1 : 0);
  // These two ids tie the plot to the axes written after it, so they must match the axis elements
  // below. A pie has no axes and gets neither.
  if (kind != ChartKind::Pie) out += "<c:axId val=\"1001\"/><c:axId val=\"1002\"/>";
  out += fmt::format("</c:{}>", group);
  if (kind != ChartKind::Pie) {
    // The horizontal axis is a value axis for scatter charts and a category axis for the rest.
    // Each axis names the other as the one it crosses, so the ids have to be changed together.
    out += kind == ChartKind::Scatter
               ? "<c:valAx><c:axId val=\"1001\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
                 "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"1002\"/></c:valAx>"
               : "<c:catAx><c:axId val=\"1001\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
                 "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"1002\"/></c:catAx>";
    out += "<c:valAx><c:axId val=\"1002\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
           "<c:axPos val=\"l\"/><c:crossAx val=\"1001\"/></c:valAx>";
  }
  out += "</c:plotArea>";
  if (c.model.legend) out += "<c:legend><c:legendPos val=\"r\"/><c:overlay val=\"0\"/></c:legend>";
  out += "<c:plotVisOnly val=\"1\"/></c:chart></c:chartSpace>";
  return out;
}

// Pixels on the grid of default cells (64 by 20) as a cell corner and an offset in EMU.
std::string marker_xw(std::string_view tag, float x, float y) {
  // At 96 dots per inch a pixel is 9525 EMU. The point (100, 50) lies in column 1, 36 pixels in,
  // and row 2, 10 pixels down, which gives offsets of 342900 and 95250. Columns and rows count
  // from 0 here, and negative positions are held at 0.
  const auto col = static_cast<std::uint32_t>(std::max(0.0f, x) / 64.0f);
  const auto row = static_cast<std::uint32_t>(std::max(0.0f, y) / 20.0f);
  const auto col_off = static_cast<std::int64_t>(std::lround((std::max(0.0f, x) - static_cast<float>(col) * 64.0f) * 9525.0));
  const auto row_off = static_cast<std::int64_t>(std::lround((std::max(0.0f, y) - static_cast<float>(row) * 20.0f) * 9525.0));
  return fmt::format("<xdr:{0}><xdr:col>{1}</xdr:col><xdr:colOff>{2}</xdr:colOff><xdr:row>{3}</xdr:row>"
                     "<xdr:rowOff>{4}</xdr:rowOff></xdr:{0}>",
                     tag, col, col_off, row, row_off);
}

}  // namespace

// The sheets are written first, because that fills the shared style table, the string table and
// the part list. The workbook, its relationships and the content types follow, and the style and
// string parts are taken last, when nothing can add to them any more. The engine must not change
// meanwhile, since the cells hold pointers to its values.
SheetResult<std::vector<std::uint8_t>> SpreadsheetWorkbook::export_xlsx() const {
  const std::vector<std::string> sheets = engine.sheet_names();
  if (sheets.empty()) return std::unexpected(SheetError::engine("a workbook without sheets has no package"));
  StylesXw style_table;
  SharedStringsXw strings;
  PackageXw pkg;
  static const std::unordered_map<CellAddr, CellStyle, CellAddrHash> kNoStyles;
  static const fe::Value kNothing;
  for (std::size_t si = 0; si < sheets.size(); ++si) {
    const std::string& name = sheets[si];
    // Stays null for a sheet with no metadata, which then gets neither column widths nor row
    // heights.
    const SheetMeta* meta = nullptr;
    for (const auto& m : metas)
      if (m.name == name) meta = &m;
    auto st = styles.find(name);
    const auto& cell_styles = st == styles.end() ? kNoStyles : st->second;
    auto kept = kept_formulas.find(name);

    std::vector<EntryXw> cells;
    std::unordered_map<CellAddr, std::size_t, CellAddrHash> at;
    // The row loop further down needs the cells in ascending row order and groups them as they
    // come. Cells from this walk are not sorted unless style-only cells are added, so the order of
    // the walk counts.
    engine.for_each_cell(name, [&](std::uint32_t row, std::uint32_t col, const fe::Value& v, const std::string* f) {
      EntryXw e{row, col, &v, f ? std::optional<std::string>(*f) : std::nullopt, 0};
      // The engine's own formula has precedence; a kept one is attached where the engine reports
      // the cell as a plain value. That value then goes out as the formula's result.
      if (!f && kept != kept_formulas.end())
        if (auto k = kept->second.find(CellAddr{row, col}); k != kept->second.end()) e.formula = k->second;
      // The lookup table serves the search for styled cells without content, so a sheet without
      // styles saves the cost of filling it.
      if (!cell_styles.empty()) at.emplace(CellAddr{row, col}, cells.size());
      cells.push_back(std::move(e));
    });
    const CellStyle plain;
    bool added = false;
    for (const auto& [addr, style] : cell_styles) {
      // A style equal to the default adds nothing to an empty cell, so it produces no entry. The
      // others get one with an empty value, which keeps a fill or border on cells that hold
      // nothing.
      if (style == plain) continue;
      if (auto it = at.find(addr); it != at.end()) continue;
      cells.push_back(EntryXw{addr.row, addr.col, &kNothing, std::nullopt, 0});
      added = true;
    }
    // The added cells come in the hash map's order, at the end of the list. Without the sort a row
    // could be opened twice or out of order.
    if (added)
      std::sort(cells.begin(), cells.end(), [](const EntryXw& a, const EntryXw& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
      });
    // Formats computed once for each style and value kind, not for each cell.
    std::map<std::pair<const CellStyle*, fe::ValueKind>, std::uint32_t> known;
    // A shortcut for sheets without styles: one slot for each value kind, with -1 for not yet
    // computed. The mask keeps the index within the 16 slots, so value kinds must stay below 16 or
    // two of them would share a format.
    std::array<std::int64_t, 16> plain_by_kind;
    plain_by_kind.fill(-1);
    for (auto& e : cells) {
      if (cell_styles.empty()) {
        auto& slot = plain_by_kind[static_cast<std::size_t>(e.value->kind()) & 15];
        if (slot < 0) slot = style_table.index(plain, e.value->kind());
        e.style = static_cast<std::uint32_t>(slot);
        continue;
      }
      auto s = cell_styles.find(CellAddr{e.row, e.col});
      const CellStyle* style = s == cell_styles.end() ? &plain : &s->second;
      const auto key = std::pair{style, e.value->kind()};
      auto it = known.find(key);
      if (it == known.end()) it = known.emplace(key, style_table.index(*style, e.value->kind())).first;
      e.style = it->second;
    }

    // Taken after the style-only cells were added, so they count towards the dimension. Both stay
    // 0 for a sheet without cells, which is then given as A1.
    std::uint32_t max_row = 0, max_col = 0;
    for (const auto& e : cells) {
      max_row = std::max(max_row, e.row);
      max_col = std::max(max_col, e.col);
    }
    std::string rels;
    std::size_t rel_count = 0;
    // Adds a relationship of this sheet and returns its id for the element that refers to it.
    // Numbering starts at rId1 again for each sheet, since every sheet has a relationship part of
    // its own.
    auto add_rel = [&](std::string_view type, const std::string& target) {
      rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/{}\" Target=\"{}\"/>", ++rel_count, kDocRelXw, type, target);
      return fmt::format("rId{}", rel_count);
    };

    std::string out(kDeclXw);
    out.reserve(cells.size() * 32 + 512);
    out += fmt::format(
        "<worksheet xmlns=\"{}\" xmlns:r=\"{}\" xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
        "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">",
        kMainNsXw, kDocRelXw);
    out += fmt::format("<dimension ref=\"{}\"/>",
                       max_row ? fmt::format("A1:{}{}", CellAddr::col_letters(max_col), max_row) : std::string("A1"));
    out += "<sheetViews><sheetView workbookViewId=\"0\"";
    if (name == active_sheet) out += " tabSelected=\"1\"";
    out += ">";
    // The workbook keeps one pair of freeze counts, and it is written for the active sheet. One
    // frozen row and no column gives ySplit 1, top left cell A2 and the pane bottomLeft.
    if (name == active_sheet && (freeze_rows || freeze_cols)) {
      const std::string top_left = CellAddr{freeze_rows + 1, freeze_cols + 1}.text();
      out += "<pane";
      if (freeze_cols) out += fmt::format(" xSplit=\"{}\"", freeze_cols);
      if (freeze_rows) out += fmt::format(" ySplit=\"{}\"", freeze_rows);
      out += fmt::format(" topLeftCell=\"{}\" activePane=\"{}\" state=\"frozen\"/>", top_left,
                         freeze_rows && freeze_cols ? "bottomRight" : freeze_rows ? "bottomLeft" : "topRight");
    }
    out += "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    if (meta && !meta->col_widths.empty()) {
      out += "<cols>";
      // Runs of equal widths as one column range.
      auto it = meta->col_widths.begin();
      while (it != meta->col_widths.end()) {
        const std::uint32_t lo = it->first;
        const float px = it->second;
        std::uint32_t hi = lo;
        auto next = std::next(it);
        // A run goes on while the next column is adjacent and just as wide. Widths of 80 for
        // columns 2, 3 and 5 give the ranges 2 to 3 and 5 to 5, because the gap at 4 ends the
        // first.
        while (next != meta->col_widths.end() && next->first == hi + 1 && next->second == px) {
          hi = next->first;
          ++next;
        }
        out += fmt::format("<col min=\"{}\" max=\"{}\" width=\"", lo, hi);
        // Turns pixels into the format's character units, with 7 pixels for a digit and 5 of
        // padding: 75 pixels give 10. A column narrower than the padding is held at 0 instead of
        // going negative.
        number_into_xw(out, std::max(0.0, (static_cast<double>(px) - 5.0) / 7.0));
        out += "\" customWidth=\"1\"/>";
        it = next;
      }
      out += "</cols>";
    }
    out += "<sheetData>";
    const std::map<std::uint32_t, float> no_heights;
    const auto& heights = meta ? meta->row_heights : no_heights;
    // Walks the row heights alongside the cells. Both run in ascending row order, so the two are
    // merged in a single pass.
    auto h = heights.begin();
    auto row_open = [&](std::uint32_t row) {
      out += fmt::format("<row r=\"{}\"", row);
      if (auto it = heights.find(row); it != heights.end()) {
        out += " ht=\"";
        // Pixels to points: 20 pixels give 15 points, the default height declared above.
        number_into_xw(out, static_cast<double>(it->second) * 0.75);
        out += "\" customHeight=\"1\"";
      }
      out += '>';
    };
    // Column letters are worked out once for the sheet instead of once for each cell. Columns
    // count from 1, so slot 0 stays empty.
    std::vector<std::string> letters(max_col + 1);
    for (std::uint32_t c = 1; c <= max_col; ++c) letters[c] = CellAddr::col_letters(c);
    // The loop has no step of its own; the inner loop moves k past the cells of one row.
    for (std::size_t k = 0; k < cells.size();) {
      const std::uint32_t row = cells[k].row;
      // Rows that have a height but no cells go out first, empty. With heights for rows 2 and 5
      // and cells in rows 3 and 5, the order is 2, 3, 5.
      for (; h != heights.end() && h->first < row; ++h) {
        row_open(h->first);
        out += "</row>";
      }
      // The row about to be written takes its height in row_open, so it is passed over here.
      // Otherwise it would be written a second time as an empty row.
      if (h != heights.end() && h->first == row) ++h;
      row_open(row);
      for (; k < cells.size() && cells[k].row == row; ++k) {
        const EntryXw& e = cells[k];
        cell_into_xw(out, e.row, e.col, letters[e.col], e.style, *e.value, e.formula ? &*e.formula : nullptr, strings);
      }
      out += "</row>";
    }
    // What is left are rows with a height below the last cell, or every such row when the sheet
    // has no cells.
    for (; h != heights.end(); ++h) {
      row_open(h->first);
      out += "</row>";
    }
    out += "</sheetData>";
    // From here on the schema fixes the sequence: filter, conditional formats, validations,
    // drawing, legacy drawing, extensions. Readers may reject a sheet whose elements come in
    // another order.
    if (auto af = autofilters.find(name); af != autofilters.end())
      out += fmt::format("<autoFilter ref=\"{}\"/>", af->second.normalized().text());
    // Priorities start at 1 on each sheet and follow the order of the rules; a lower number is
    // applied first.
    int priority = 0;
    for (const auto& rule : cond_rules) {
      if (rule.sheet != name) continue;
      out += fmt::format("<conditionalFormatting sqref=\"{}\"><cfRule type=\"cellIs\" dxfId=\"{}\" priority=\"{}\" "
                         "operator=\"greaterThanOrEqual\"><formula>",
                         rule.range.normalized().text(), style_table.dxf_fill(rule.color), ++priority);
      number_into_xw(out, rule.threshold);
      out += "</formula></cfRule></conditionalFormatting>";
    }
    std::string dv;
    std::size_t dv_count = 0;
    for (const auto& v : validations) {
      if (v.sheet != name) continue;
      std::string list;
      for (const auto& item : v.kind.list) {
        if (!list.empty()) list += ',';
        for (char c : item) {
          // The items form one quoted string inside a formula, separated by commas, so a quote
          // within an item is doubled. The items a and b"c become a,b""c, and XML escaping is
          // applied to the result afterwards.
          if (c == '"') list += '"';
          list += c;
        }
      }
      dv += fmt::format("<dataValidation type=\"list\" allowBlank=\"1\" showErrorMessage=\"1\" sqref=\"{}\"><formula1>\"{}\""
                        "</formula1></dataValidation>",
                        v.range.normalized().text(), esc_xw(list));
      ++dv_count;
    }
    if (dv_count) out += fmt::format("<dataValidations count=\"{}\">{}</dataValidations>", dv_count, dv);

    // Charts of the sheet: one drawing holding them, a part for each.
    std::string anchors;
    std::string drawing_rels;
    std::size_t drawing_rel_count = 0;
    for (const auto& c : charts) {
      // A chart without series is skipped before it takes a number, so the part numbers have no
      // gaps.
      if (c.sheet != name || c.series_ranges.empty()) continue;
      const std::size_t n = ++pkg.charts;
      pkg.add(fmt::format("xl/charts/chart{}.xml", n), chart_part_xw(c),
              "application/vnd.openxmlformats-officedocument.drawingml.chart+xml");
      // Two numberings meet here: the relationship id counts charts within this drawing, the
      // target counts them across the workbook. The second sheet's first chart can be rId1
      // pointing at chart3.xml.
      drawing_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/chart\" Target=\"../charts/chart{}.xml\"/>",
                                  ++drawing_rel_count, kDocRelXw, n);
      anchors += "<xdr:twoCellAnchor editAs=\"oneCell\">" + marker_xw("from", c.x, c.y) +
                 marker_xw("to", c.x + c.w, c.y + c.h) +
                 fmt::format("<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"{}\" name=\"{}\"/>"
                             "<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/>"
                             "<a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData uri=\"{}\"><c:chart "
                             "xmlns:c=\"{}\" r:id=\"rId{}\"/></a:graphicData></a:graphic></xdr:graphicFrame>"
                             "<xdr:clientData/></xdr:twoCellAnchor>",
                             drawing_rel_count + 1, esc_xw(c.id), kChartNsXw, kChartNsXw, drawing_rel_count);
    }
    // Runs after the loop because one drawing part holds the anchors of the sheet's charts; a
    // sheet without charts gets no drawing.
    if (!anchors.empty()) {
      const std::size_t d = ++pkg.drawings;
      pkg.add(fmt::format("xl/drawings/drawing{}.xml", d),
              fmt::format("{}<xdr:wsDr xmlns:xdr=\"{}\" xmlns:a=\"{}\" xmlns:r=\"{}\">{}</xdr:wsDr>", kDeclXw,
                          kSheetDrawNsXw, kDrawNsXw, kDocRelXw, anchors),
              "application/vnd.openxmlformats-officedocument.drawing+xml");
      // A part's relationships are found by place and name: in a _rels folder beside it, under its
      // own file name with .rels added.
      pkg.entries.push_back({fmt::format("xl/drawings/_rels/drawing{}.xml.rels", d),
                             fmt::format("{}<Relationships xmlns=\"{}\">{}</Relationships>", kDeclXw, kRelNsXw, drawing_rels)});
      out += fmt::format("<drawing r:id=\"{}\"/>", add_rel("drawing", fmt::format("../drawings/drawing{}.xml", d)));
    }
    if (const auto* notes = comments.of_sheet(name); notes && !notes->empty()) {
      std::vector<std::pair<CellAddr, const CellComment*>> list;
      for (const auto& [addr, com] : *notes) list.emplace_back(addr, &com);
      // Sorting by row and then column makes the output independent of the order in which the
      // container hands out the notes. The shapes further down follow the same list.
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
      });
      std::vector<std::string> authors;
      std::string body;
      for (const auto& [addr, com] : list) {
        auto a = std::find(authors.begin(), authors.end(), com->author);
        // The authors are kept in order of first appearance and the comment stores the position.
        // The iterator is taken anew from insert, because growing the vector may invalidate the
        // old one.
        if (a == authors.end()) a = authors.insert(authors.end(), com->author);
        body += fmt::format("<comment ref=\"{}\" authorId=\"{}\"><text><t xml:space=\"preserve\">{}</t></text></comment>",
                            addr.text(), a - authors.begin(), esc_xw(com->text));
      }
      std::string part = fmt::format("{}<comments xmlns=\"{}\"><authors>", kDeclXw, kMainNsXw);
      for (const auto& a : authors) part += "<author>" + esc_xw(a) + "</author>";
      part += "</authors><commentList>" + body + "</commentList></comments>";
      const std::size_t n = ++pkg.comments;
      pkg.add(fmt::format("xl/comments{}.xml", n), std::move(part),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
      // Readers that draw comments want their shapes in a legacy drawing.
      std::string vml =
          "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
          "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" "
          "data=\"1\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
          "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" "
          "o:connecttype=\"rect\"/></v:shapetype>";
      // Shape ids of each comments part start in a block of their own: the first part begins at
      // 1025, the second at 2049.
      std::size_t shape = 1024 * n;
      for (const auto& [addr, com] : list) {
        // The row and column inside the shape count from 0, unlike the cell reference of the
        // comment itself: a note on B3 has row 2 and column 1. They tie the shape to its cell.
        vml += fmt::format("<v:shape id=\"_x0000_s{}\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;"
                           "margin-top:1.5pt;width:108pt;height:59.25pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" "
                           "o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" "
                           "obscured=\"t\"/><v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
                           "<div style=\"text-align:left\"></div></v:textbox><x:ClientData ObjectType=\"Note\">"
                           "<x:MoveWithCells/><x:SizeWithCells/><x:AutoFill>False</x:AutoFill><x:Row>{}</x:Row>"
                           "<x:Column>{}</x:Column></x:ClientData></v:shape>",
                           ++shape, addr.row - 1, addr.col - 1);
      }
      vml += "</xml>";
      pkg.entries.push_back({fmt::format("xl/drawings/vmlDrawing{}.vml", n), std::move(vml)});
      (void)add_rel("comments", fmt::format("../comments{}.xml", n));
      // The comments part is found through the type of its relationship, so its id is not needed
      // above. The drawing with the shapes has to be named by id in the sheet.
      out += fmt::format("<legacyDrawing r:id=\"{}\"/>", add_rel("vmlDrawing", fmt::format("../drawings/vmlDrawing{}.vml", n)));
    }
    if (auto sp = sparklines.find(name); sp != sparklines.end() && !sp->second.items.empty()) {
      out += "<extLst><ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\"><x14:sparklineGroups>";
      // Type and colour belong to the group, not to the single sparkline, so each sparkline gets a
      // group to itself. The x14 and xm prefixes used here are declared on the worksheet element.
      for (const auto& s : sp->second.items) {
        out += "<x14:sparklineGroup";
        if (s.is_column) out += " type=\"column\"";
        out += fmt::format("><x14:colorSeries rgb=\"{}\"/><x14:sparklines><x14:sparkline><xm:f>{}</xm:f><xm:sqref>{}"
                           "</xm:sqref></x14:sparkline></x14:sparklines></x14:sparklineGroup>",
                           argb_xw(s.color), esc_xw(fe::quote_sheet_name(name) + "!" + s.source.normalized().text()),
                           s.target.text());
      }
      out += "</x14:sparklineGroups></ext></extLst>";
    }
    out += "</worksheet>";
    // The number in the part name is the sheet's position plus one, and the workbook relationships
    // build their targets from the same rule.
    pkg.add(fmt::format("xl/worksheets/sheet{}.xml", si + 1), std::move(out),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
    if (!rels.empty())
      pkg.entries.push_back({fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", si + 1),
                             fmt::format("{}<Relationships xmlns=\"{}\">{}</Relationships>", kDeclXw, kRelNsXw, rels)});
  }

  std::string book(kDeclXw);
  book += fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><workbookPr/><bookViews><workbookView", kMainNsXw, kDocRelXw);
  // The first tab is the default, so the attribute is written when the active sheet is a later
  // one. It counts from 0.
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i] == active_sheet && i) book += fmt::format(" activeTab=\"{}\"", i);
  book += "/></bookViews><sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i)
    book += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", esc_xw(sheets[i]), i + 1, i + 1);
  book += "</sheets>";
  std::string defined;
  for (const auto& [key, range] : names) {
    // The key may carry a scope in front of the name. What follows the last exclamation mark is
    // kept, so Sales!Rate gives Rate, and a key without one is used whole.
    const std::string name = key.substr(key.rfind('!') == std::string::npos ? 0 : key.rfind('!') + 1);
    defined += fmt::format("<definedName name=\"{}\"", esc_xw(name));
    // The scope is stored as the sheet's position counted from 0, not as its sheetId, which starts
    // at 1.
    if (!range.scope.empty())
      for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i] == range.scope) defined += fmt::format(" localSheetId=\"{}\"", i);
    defined += fmt::format(">{}</definedName>", esc_xw(sheet_ref_xw(range.sheet, range.range)));
  }
  // Excel keeps a hidden name of this kind beside each filter, with the filter's range and the
  // sheet as its scope. A filter on a sheet the engine does not list is passed over.
  for (const auto& [sheet, range] : autofilters)
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (sheets[i] == sheet)
        defined += fmt::format("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"{}\" hidden=\"1\">{}</definedName>",
                               i, esc_xw(sheet_ref_xw(sheet, range)));
  if (!defined.empty()) book += "<definedNames>" + defined + "</definedNames>";
  // The full calculation on load makes the reader work out the formulas when it opens the file,
  // including those written without a result.
  book += "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";

  // The sheets take ids 1 to n, matching the r:id values in the workbook part, and styles and
  // shared strings take the next two. With three sheets those are rId4 and rId5.
  std::string book_rels = fmt::format("{}<Relationships xmlns=\"{}\">", kDeclXw, kRelNsXw);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    book_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>", i + 1,
                             kDocRelXw, i + 1);
  book_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>", sheets.size() + 1,
                           kDocRelXw);
  book_rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>",
                           sheets.size() + 2, kDocRelXw);
  book_rels += "</Relationships>";

  std::string types(kDeclXw);
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  // The overrides are complete at this point because the sheet loop has ended; a part added after
  // this line would have no declared type.
  for (const auto& o : pkg.overrides) types += o;
  types += "</Types>";

  std::vector<archive::Entry> entries;
  // Room for the six fixed parts below and the gathered ones.
  entries.reserve(pkg.entries.size() + 6);
  entries.push_back({"[Content_Types].xml", std::move(types)});
  entries.push_back({"_rels/.rels", fmt::format("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" "
                                                "Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
                                                kDeclXw, kRelNsXw, kDocRelXw)});
  entries.push_back({"xl/workbook.xml", std::move(book)});
  entries.push_back({"xl/_rels/workbook.xml.rels", std::move(book_rels)});
  // The style and string tables are turned into text here, after the last cell and conditional
  // rule have drawn their indexes from them.
  entries.push_back({"xl/styles.xml", style_table.part()});
  entries.push_back({"xl/sharedStrings.xml", strings.part()});
  // Moves the contents out, so the gathered list is not to be used after this loop.
  for (auto& e : pkg.entries) entries.push_back(std::move(e));
  auto bytes = archive::write_archive(entries);
  if (!bytes) return std::unexpected(SheetError::engine(bytes.error().message));
  return std::move(*bytes);
}

}  // namespace office::spreadsheet
