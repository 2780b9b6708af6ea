// Reading an XLSX package by plain text search in a few of its parts. Every
// scan moves forward; a marker's next occurrence is remembered, so a part
// with many openings and no closing is still read in linear time.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <formula_engine/formula.hpp>
#include <formula_engine/workbook.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace office::spreadsheet {

namespace {

constexpr std::size_t kUnsetXr = static_cast<std::size_t>(-2);

// The next occurrence of one marker at or after a position that never
// moves back; each byte of the text is searched at most once.
class MarkerXr {
 public:
  MarkerXr(std::string_view text, std::string_view marker) : text_(text), marker_(marker) {}
  std::size_t find(std::size_t from) {
    if (cached_ != kUnsetXr && (cached_ == std::string_view::npos || cached_ >= from)) return cached_;
    cached_ = text_.find(marker_, from);
    return cached_;
  }

 private:
  std::string_view text_;
  std::string_view marker_;
  std::size_t cached_ = kUnsetXr;
};

// The window of a tag starting at p: up to the next "/>", or when none
// follows, up to and including the next ">".
std::optional<std::pair<std::size_t, std::size_t>> tag_window_xr(MarkerXr& close, MarkerXr& gt, std::size_t p) {
  if (auto e = close.find(p); e != std::string_view::npos) return std::pair{p, e + 2};
  if (auto g = gt.find(p); g != std::string_view::npos) return std::pair{p, g + 1};
  return std::nullopt;
}

// Calls f with the window of every tag that starts with the marker, in
// order, until f returns false.
template <typename F>
void each_tag_xr(std::string_view t, std::string_view marker, F&& f) {
  MarkerXr open(t, marker), close(t, "/>"), gt(t, ">");
  std::size_t pos = 0;
  while (true) {
    const auto p = open.find(pos);
    if (p == std::string_view::npos) return;
    auto w = tag_window_xr(close, gt, p);
    if (!w) return;
    pos = w->second;
    if (!f(t.substr(w->first, w->second - w->first))) return;
  }
}

SheetError too_many_sheets_xr() {
  return SheetError::engine(fmt::format("too many sheets: a workbook holds at most {}", formula_engine::kMaxSheets));
}

std::optional<std::uint32_t> parse_u32_xr(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// attr and between without copies, for the worksheet loop.
std::optional<std::string_view> attr_view_xr(std::string_view tag, std::string_view name) {
  for (char q : {'"', '\''}) {
    std::string needle = std::string(name) + "=" + q;  // short: no allocation
    auto p = tag.find(needle);
    if (p == std::string_view::npos) continue;
    p += needle.size();
    auto e = tag.find(q, p);
    if (e == std::string_view::npos) {
      if (q == '"') continue;
      return std::nullopt;
    }
    return tag.substr(p, e - p);
  }
  return std::nullopt;
}

// The r, t and s attributes of a cell's start tag, in one pass over it.
struct CellAttrsXr {
  std::optional<std::string_view> r, t, s;
};

CellAttrsXr cell_attrs_xr(std::string_view tag) {
  CellAttrsXr out;
  std::size_t i = tag.find(' ');
  while (i != std::string_view::npos && i < tag.size()) {
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    const std::size_t name_start = i;
    while (i < tag.size() && tag[i] != '=' && tag[i] != ' ' && tag[i] != '>' && tag[i] != '/') ++i;
    if (i + 1 >= tag.size() || tag[i] != '=' || (tag[i + 1] != '"' && tag[i + 1] != '\'')) {
      if (i < tag.size() && tag[i] != '=') {
        ++i;
        continue;
      }
      break;
    }
    const std::string_view name = tag.substr(name_start, i - name_start);
    const char q = tag[i + 1];
    const std::size_t v = i + 2;
    const std::size_t e = tag.find(q, v);
    if (e == std::string_view::npos) break;
    const std::string_view value = tag.substr(v, e - v);
    if (name == "r" && !out.r) out.r = value;
    else if (name == "t" && !out.t) out.t = value;
    else if (name == "s" && !out.s) out.s = value;
    i = e + 1;
  }
  return out;
}

std::optional<std::string_view> between_view_xr(std::string_view text, std::string_view open,
                                                std::string_view close) {
  auto a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  a += open.size();
  auto b = text.find(close, a);
  if (b == std::string_view::npos) return std::nullopt;
  return text.substr(a, b - a);
}

// A cell reference: letters for the column, then the row; column 0 means
// no reference. Columns past the sheet's last read as one past it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_ref_xr(std::string_view r) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
    const char c = static_cast<char>(r[i] >= 'a' ? r[i] - 32 : r[i]);
    col = std::min<std::uint64_t>(col * 26 + static_cast<std::uint64_t>(c - 'A' + 1), formula_engine::kMaxCols + 1);
    ++i;
  }
  if (i == 0) return std::nullopt;
  auto row = parse_u32_xr(r.substr(i));
  if (!row || *row == 0) return std::nullopt;
  return std::pair{*row, static_cast<std::uint32_t>(col)};
}

std::string resolve_target_xr(std::string target) {
  if (target.empty()) return "xl/";
  if (target[0] == '/') return target.substr(target.find_first_not_of('/') == std::string::npos
                                                 ? target.size()
                                                 : target.find_first_not_of('/'));
  if (target.starts_with("xl/")) return target;
  return "xl/" + target;
}

std::vector<std::string> shared_strings_xr(std::string_view text) {
  std::vector<std::string> table;
  MarkerXr open(text, "<si"), close(text, "</si>");
  std::size_t pos = 0;
  while (true) {
    const std::size_t a = open.find(pos);
    if (a == std::string_view::npos) break;
    const std::size_t b = close.find(a);
    if (b == std::string_view::npos) break;
    std::string_view item = text.substr(a, b - a);
    std::string value;
    std::size_t p = 0;
    while (true) {
      const std::size_t t = item.find("<t", p);
      if (t == std::string_view::npos) break;
      const std::size_t gt = item.find('>', t);
      if (gt == std::string_view::npos) break;
      const std::size_t end = item.find("</t>", gt);
      if (end == std::string_view::npos) break;
      value += unescape(item.substr(gt + 1, end - gt - 1));
      p = end + 4;
    }
    table.push_back(std::move(value));
    pos = b + 5;
  }
  return table;
}

// numFmtId of every cell format, by its index.
std::vector<int> cell_formats_xr(std::string_view styles) {
  std::vector<int> out;
  const auto a = styles.find("<cellXfs");
  if (a == std::string_view::npos) return out;
  auto b = styles.find("</cellXfs>", a);
  std::string_view part = styles.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
  std::size_t p = 0;
  while ((p = part.find("<xf", p)) != std::string_view::npos) {
    const auto e = part.find('>', p);
    if (e == std::string_view::npos) break;
    auto id = attr(part.substr(p, e - p), "numFmtId");
    auto n = id ? parse_u32_xr(*id) : std::nullopt;
    out.push_back(n ? static_cast<int>(std::min<std::uint32_t>(*n, 100000)) : 0);
    p = e;
  }
  return out;
}

struct SharedMaster {
  std::string text;
  std::uint32_t row = 0, col = 0;
};

SheetResult<XlsxSheet> read_sheet_xr(std::string name, std::string_view text, const std::vector<std::string>& strings,
                                     const std::vector<int>& formats) {
  XlsxSheet sheet;
  sheet.name = std::move(name);
  struct Placed {
    std::uint32_t row, col;
    std::string text;
  };
  std::vector<Placed> values;
  std::uint32_t max_row = 0, max_col = 0;
  std::unordered_map<std::string, SharedMaster> masters;
  struct Child {
    std::size_t extra;
    std::string si;
  };
  std::vector<Child> children;
  MarkerXr open(text, "<c "), gt(text, ">"), close(text, "</c>");
  std::size_t pos = 0;
  while (true) {
    const std::size_t a = open.find(pos);
    if (a == std::string_view::npos) break;
    const std::size_t g = gt.find(a);
    if (g == std::string_view::npos) break;
    std::size_t end;
    bool content;
    if (text[g - 1] == '/') {
      end = g + 1;
      content = false;
    } else {
      const std::size_t c = close.find(g);
      if (c == std::string_view::npos) break;
      end = c + 4;
      content = true;
    }
    pos = end;
    std::string_view window = text.substr(a, end - a);
    std::string_view tag = text.substr(a, g + 1 - a);
    const CellAttrsXr attrs = cell_attrs_xr(tag);
    const auto& ref_text = attrs.r;
    if (!ref_text) continue;
    auto ref = parse_ref_xr(*ref_text);
    if (!ref) continue;
    const auto [row, col] = *ref;
    max_row = std::max(max_row, row);
    max_col = std::max(max_col, col);
    const auto& type = attrs.t;
    std::string value;
    if (type && *type == "inlineStr") {
      if (auto inner = between_view_xr(window, "<t", "</t>")) {
        if (auto gtp = inner->find('>'); gtp != std::string::npos) value = unescape(inner->substr(gtp + 1));
      }
    } else if (content) {
      if (auto v = between_view_xr(window, "<v>", "</v>")) {
        // A shared-string index seldom needs unescaping.
        if (type && *type == "s") {
          auto idx = v->find('&') == std::string_view::npos ? parse_u32_xr(*v) : parse_u32_xr(unescape(*v));
          if (idx && *idx < strings.size()) value = strings[*idx];
          else value = unescape(*v);
        } else {
          value = unescape(*v);
        }
      }
    }
    XlsxCellExtra extra;
    extra.row = row;
    extra.col = col;
    if (const auto& s = attrs.s) {
      if (auto idx = parse_u32_xr(*s); idx && *idx < formats.size()) {
        const int f = formats[*idx];
        if (f == 14 || f == 21 || f == 22 || f == 46) extra.date_format = f;
      }
    }
    extra.boolean = type && *type == "b";
    bool keep_extra = extra.date_format != 0 || extra.boolean;
    if (content) {
      // The formula element: "<f>", "<f ...>" or "<f .../>".
      std::string_view body = window.substr(g + 1 - a);
      std::size_t f = body.find("<f");
      while (f != std::string_view::npos && f + 2 < body.size() && body[f + 2] != '>' && body[f + 2] != ' ' &&
             body[f + 2] != '/')
        f = body.find("<f", f + 2);
      if (f != std::string_view::npos) {
        const std::size_t fg = body.find('>', f);
        if (fg != std::string_view::npos) {
          std::string_view ftag = body.substr(f, fg + 1 - f);
          const bool self_closing = body[fg - 1] == '/';
          std::string ftext;
          if (!self_closing) {
            const std::size_t fe = body.find("</f>", fg);
            if (fe != std::string_view::npos) ftext = unescape(body.substr(fg + 1, fe - fg - 1));
          }
          auto ft = attr_view_xr(ftag, "t");
          auto si = attr_view_xr(ftag, "si");
          if (ft && *ft == "shared" && si) {
            if (!ftext.empty()) {
              masters[std::string(*si)] = SharedMaster{ftext, row, col};
              extra.formula = ftext;
            } else {
              children.push_back(Child{sheet.extras.size(), std::string(*si)});
            }
            keep_extra = true;
          } else if (!ftext.empty()) {
            extra.formula = std::move(ftext);
            keep_extra = true;
          }
        }
      }
    }
    if (keep_extra) sheet.extras.push_back(std::move(extra));
    if (!value.empty()) values.push_back(Placed{row, col, std::move(value)});
  }
  for (const auto& c : children) {
    auto m = masters.find(c.si);
    if (m == masters.end()) continue;
    auto& e = sheet.extras[c.extra];
    e.formula = formula_engine::shift_formula(m->second.text, static_cast<std::int64_t>(e.row) - m->second.row,
                                              static_cast<std::int64_t>(e.col) - m->second.col);
  }
  if (max_row == 0) return sheet;
  if (max_col > formula_engine::kMaxCols || static_cast<std::uint64_t>(max_row) * max_col > kMaxMatrixCells)
    return std::unexpected(SheetError::engine("worksheet too large: " + sheet.name));
  sheet.cells.assign(max_row, std::vector<std::string>(max_col));
  for (auto& v : values) sheet.cells[v.row - 1][v.col - 1] = std::move(v.text);
  return sheet;
}

}  // namespace

std::optional<std::string> attr(std::string_view tag, std::string_view name) {
  if (auto v = attr_view_xr(tag, name)) return std::string(*v);
  return std::nullopt;
}

std::optional<std::string> between(std::string_view text, std::string_view open, std::string_view close) {
  if (auto v = between_view_xr(text, open, close)) return std::string(*v);
  return std::nullopt;
}

std::string unescape(std::string_view text) {
  // One pass from the left: every entity decodes once, so "&amp;lt;" gives
  // "&lt;". Numeric character references decode too, as writers such as
  // openpyxl put every non-ASCII character that way.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    bool done = false;
    for (const auto& [name, ch] : kNamed) {
      if (text.substr(i, name.size()) == name) {
        out += ch;
        i += name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (i + 2 < text.size() && text[i + 1] == '#') {
      const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
      std::size_t j = i + (hex ? 3 : 2);
      std::uint32_t cp = 0;
      std::size_t digits = 0;
      while (j < text.size() && digits < 8) {
        const char d = text[j];
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        ++j, ++digits;
      }
      if (digits > 0 && j < text.size() && text[j] == ';' && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = j + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

SheetResult<std::string> read_zip_string(const archive::Archive& zip, std::string_view name) {
  auto t = zip.read_text(name);
  if (!t) return std::unexpected(SheetError::engine(t.error().message));
  return std::move(*t);
}

SheetResult<XlsxWorkbookData> import_xlsx_bytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return std::unexpected(SheetError::engine("not a ZIP/XLSX"));
  auto zip = archive::Archive::open(bytes);
  if (!zip) return std::unexpected(SheetError::engine(zip.error().message));
  std::vector<std::string> strings;
  if (auto sst = zip->read_text("xl/sharedStrings.xml")) strings = shared_strings_xr(*sst);
  auto book = read_zip_string(*zip, "xl/workbook.xml");
  if (!book) return std::unexpected(book.error());
  std::string rels_text;
  if (auto r = zip->read_text("xl/_rels/workbook.xml.rels")) rels_text = std::move(*r);
  std::vector<int> formats;
  if (auto st = zip->read_text("xl/styles.xml")) formats = cell_formats_xr(*st);

  std::unordered_map<std::string, std::string> rels;
  each_tag_xr(rels_text, "<Relationship", [&](std::string_view win) {
    auto id = attr(win, "Id");
    auto target = attr(win, "Target");
    if (id && target) rels[*id] = resolve_target_xr(unescape(*target));
    return true;
  });

  std::vector<std::pair<std::string, std::string>> list;
  bool too_many = false;
  each_tag_xr(*book, "<sheet ", [&](std::string_view win) {
    auto name = attr(win, "name");
    std::string sheet_name = name ? unescape(*name) : fmt::format("Sheet{}", list.size() + 1);
    auto id = attr(win, "r:id");
    if (!id) id = attr(win, "id");
    if (!id) return true;
    auto it = rels.find(*id);
    if (it == rels.end()) return true;
    list.emplace_back(std::move(sheet_name), it->second);
    too_many = list.size() > formula_engine::kMaxSheets;
    return !too_many;
  });
  if (too_many) return std::unexpected(too_many_sheets_xr());
  if (list.empty()) {
    std::vector<std::string> parts;
    for (const auto& n : zip->entry_names())
      if (n.starts_with("xl/worksheets/sheet") && n.ends_with(".xml") && n.find("_rels") == std::string::npos)
        parts.push_back(n);
    std::sort(parts.begin(), parts.end());
    if (parts.size() > formula_engine::kMaxSheets) return std::unexpected(too_many_sheets_xr());
    for (std::size_t k = 0; k < parts.size(); ++k) list.emplace_back(fmt::format("Sheet{}", k + 1), parts[k]);
  }
  if (list.empty()) return std::unexpected(SheetError::engine("no worksheets found"));

  XlsxWorkbookData data;
  std::uint64_t total_cells = 0;
  for (auto& [name, path] : list) {
    std::string text;
    if (auto t = zip->read_text(path)) text = std::move(*t);
    auto sheet = read_sheet_xr(name, text, strings, formats);
    if (!sheet) return std::unexpected(sheet.error());
    const std::uint64_t cells = sheet->cells.empty() ? 0 : sheet->cells.size() * sheet->cells[0].size();
    total_cells += cells;
    if (total_cells > kMaxMatrixCells) return std::unexpected(SheetError::engine("worksheet too large: " + name));
    data.sheets.push_back(std::move(*sheet));
  }
  return data;
}

namespace {

// A cell of a package in the workbook: its formula when the engine reads
// it, a date kind when its format shows one, a boolean as one.
SheetResult<> apply_extra_xr(SpreadsheetWorkbook& wb, const XlsxCellExtra& e, const std::string& value) {
  namespace fe = formula_engine;
  const std::string& sheet = wb.active_sheet;
  if (e.formula && fe::parse_formula(*e.formula)) {
    if (auto r = wb.engine.set_formula(sheet, e.row, e.col, *e.formula); !r)
      return std::unexpected(SheetError::engine(r.error().message));
    return {};
  }
  if (e.boolean && (value == "1" || value == "0")) {
    (void)wb.engine.set_value(sheet, e.row, e.col, fe::Value(value == "1"));
    return {};
  }
  if (e.date_format) {
    auto x = fe::parse_decimal(value);
    if (!x || !(*x >= -693593 && *x < 2958466)) return {};
    const double day = std::floor(*x);
    switch (e.date_format) {
      case 14: (void)wb.engine.set_value(sheet, e.row, e.col, fe::Value(fe::serial_to_date(static_cast<std::int64_t>(day)))); break;
      case 21: (void)wb.engine.set_value(sheet, e.row, e.col, fe::Value(fe::fraction_to_time(*x - day))); break;
      case 22: {
        fe::DateTime dt{fe::serial_to_date(static_cast<std::int64_t>(day)), fe::fraction_to_time(*x - day)};
        // A time that rounds up to midnight belongs to the next day.
        if (*x - day > 0.5 && dt.time == fe::TimeOfDay{}) dt.date = fe::serial_to_date(static_cast<std::int64_t>(day) + 1);
        (void)wb.engine.set_value(sheet, e.row, e.col, fe::Value(dt));
        break;
      }
      default: {
        const double ns = std::round(*x * 86400e3) * 1e6;
        (void)wb.engine.set_value(sheet, e.row, e.col, fe::Value(fe::Duration{static_cast<std::int64_t>(ns)}));
      }
    }
  }
  return {};
}

}  // namespace

SheetResult<ImportResult> SpreadsheetWorkbook::import_xlsx(const std::vector<std::uint8_t>& bytes) {
  auto data = import_xlsx_bytes(bytes);
  if (!data) return std::unexpected(data.error());
  ImportResult out;
  for (const auto& s : data->sheets) out.sheets.push_back(s.name);
  for (std::size_t k = 0; k < data->sheets.size(); ++k) {
    const auto& s = data->sheets[k];
    if (k == 0) {
      if (s.name != active_sheet) (void)rename_sheet(active_sheet, s.name);
    } else {
      if (auto r = add_sheet(s.name); !r) return std::unexpected(r.error());
      if (auto r = activate_sheet(s.name); !r) return std::unexpected(r.error());
    }
    if (!s.cells.empty())
      if (auto r = write_matrix(1, 1, s.cells); !r) return std::unexpected(r.error());
    for (const auto& e : s.extras) {
      const std::string& value = (e.row <= s.cells.size() && e.col <= s.cells[e.row - 1].size())
                                     ? s.cells[e.row - 1][e.col - 1]
                                     : std::string();
      if (auto r = apply_extra_xr(*this, e, value); !r) return std::unexpected(r.error());
    }
  }
  if (!data->sheets.empty()) (void)activate_sheet(data->sheets.front().name);
  // Formulas may read sheets that came after their own.
  (void)recalculate();
  return out;
}

}  // namespace office::spreadsheet
