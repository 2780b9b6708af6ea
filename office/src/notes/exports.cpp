#include <algorithm>
#include <charconv>
#include <cmath>

#include "office/notes/io.hpp"
#include "office/notes/records.hpp"

namespace office::notes::io {

using model::Block;
using model::BlockKind;
using model::NavNode;
using model::Page;

namespace {

std::vector<const model::Notebook*> exported_notebooks(const model::NotesWorkspace& ws) {
  std::vector<const model::Notebook*> out;
  for (const auto& id : ws.open_ids)
    if (const auto* nb = ws.notebook(id)) out.push_back(nb);
  return out;
}

std::string repeat_text(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

int heading_rank(std::uint8_t level) { return level == 0 ? 1 : (level > 6 ? 6 : level); }

std::string block_text(const Block& b) {
  std::string out;
  for (const auto& r : b.runs) out += r.text;
  return out;
}

// Rounded to a whole number, a half going to the even neighbour.
std::string whole_number_text(float v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  const double r = std::nearbyint(static_cast<double>(v));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 0);
  (void)ec;
  std::string s(buf, end);
  return s == "-0" ? "0" : s;
}

// The shortest text that reads back as the same 32-bit value, without
// exponent and without a fraction for whole numbers.
std::string f32_text(float v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  char buf[128];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  (void)ec;
  return std::string(buf, end);
}

// How a line feed inside a text is written: in a block of its own as a
// hard break (the next line indented to the block's text), and where
// Markdown allows one line only (a heading, a table cell) as a <br>.
enum class MdBreaks : std::uint8_t { Hard, Tag };

bool md_digit(char c) { return c >= '0' && c <= '9'; }

// The start of one line of text: what would begin a block there (a list
// item, a rule, a setext underline, a numbered item) is escaped, and
// leading blanks are written as characters, not as an indented code block.
void md_line_start(std::string& out, std::string_view line, std::size_t& i) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) out += line[i++] == ' ' ? "&#32;" : "&#9;";
  if (i != 0 || line.empty()) return;
  if (line[0] == '-' || line[0] == '+' || line[0] == '=') {
    out += '\\';
    return;
  }
  std::size_t d = 0;
  while (d < line.size() && md_digit(line[d])) ++d;
  if (d > 0 && d < line.size() && (line[d] == '.' || line[d] == ')')) {
    out.append(line.substr(0, d));
    out += '\\';
    i = d;
  }
}

// Text that Markdown shows as it is: every character that could open
// emphasis, code, a link or image, raw HTML, an entity, a table cell, math,
// strike-through or a heading is escaped wherever it stands.
std::string md_text(std::string_view s, MdBreaks breaks, std::string_view indent = {}) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = std::min(s.find('\n', at), s.size());
    const std::string_view line = s.substr(at, nl - at);
    std::size_t i = 0;
    md_line_start(out, line, i);
    for (; i < line.size(); ++i) {
      const char c = line[i];
      switch (c) {
        case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>': case '&': case '|':
        case '~': case '$': case '#':
          out += '\\';
          out += c;
          break;
        // A carriage return ends a line in Markdown; kept as the character.
        case '\r': out += "&#13;"; break;
        default: out += c;
      }
    }
    if (nl == s.size()) break;
    if (breaks == MdBreaks::Tag) {
      out += "<br>";
    } else {
      out += "\\\n";
      out += indent;
    }
    at = nl + 1;
  }
  return out;
}

// An asset id as a link destination: anything but the unreserved
// characters percent-encoded, so that no id can end or change the link.
std::string md_asset_target(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "asset:";
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || md_digit(static_cast<char>(c)) || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string md_marks(std::size_t rank) { return std::string(std::min<std::size_t>(std::max<std::size_t>(rank, 1), 6), '#'); }

std::string md_table(const model::NoteTable& t) {
  const std::uint64_t rows = t.rows();
  if (t.cols == 0 || rows == 0) return {};
  std::string out;
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r) out += "\n";
    out += "|";
    for (std::uint64_t c = 0; c < t.cols; ++c) {
      if (c) out += "|";
      const std::uint64_t i = r * t.cols + c;
      if (i < t.cells.size()) out += md_text(t.cells[i], MdBreaks::Tag);
    }
    out += "|";
    if (r == 0) {
      out += "\n|";
      for (std::uint64_t c = 0; c < t.cols; ++c) out += c ? "|---" : "---";
      out += "|";
    }
  }
  return out;
}

// A fence longer than any run of backticks in the text.
std::string md_fence(std::string_view text) {
  std::size_t longest = 0;
  for (std::size_t i = 0, run = 0; i < text.size(); ++i) {
    run = text[i] == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

bool md_list_item(const Block& b) {
  return b.kind == BlockKind::Bullet || b.kind == BlockKind::Numbered || b.kind == BlockKind::Todo;
}

// The Markdown of one block. `items` holds, for each list level the block
// may nest under, the column where that level's item text starts; a list
// item nests at most one level below the item before it, as a page shows
// it, and indents to that item's text.
std::string md_block(const Block& b, std::size_t page_rank, std::vector<std::size_t>& items) {
  if (!md_list_item(b)) items.clear();
  switch (b.kind) {
    case BlockKind::Paragraph: return md_text(block_text(b), MdBreaks::Hard);
    case BlockKind::Heading:
      return md_marks(page_rank + static_cast<std::size_t>(heading_rank(b.level))) + " " +
             md_text(block_text(b), MdBreaks::Tag);
    case BlockKind::Bullet:
    case BlockKind::Numbered:
    case BlockKind::Todo: {
      const std::size_t depth = std::min<std::size_t>(b.kind == BlockKind::Todo ? 0 : b.indent, items.size());
      const std::size_t column = depth == 0 ? 0 : items[depth - 1];
      std::string marker = b.kind == BlockKind::Numbered ? "1. " : "- ";
      items.resize(depth);
      items.push_back(column + marker.size());
      if (b.kind == BlockKind::Todo) marker += b.checked ? "[x] " : "[ ] ";
      const std::string pad(column, ' ');
      return pad + marker + md_text(block_text(b), MdBreaks::Hard, std::string(items.back(), ' '));
    }
    case BlockKind::Table: return md_table(b.table);
    case BlockKind::Image:
      return "![" + md_text(b.alt, MdBreaks::Tag) + "](" + md_asset_target(b.asset_id) + ")";
    case BlockKind::Attachment: return "\\[attachment: " + md_text(b.name, MdBreaks::Tag) + "\\]";
    case BlockKind::Audio: return "\\[audio: " + md_text(b.label, MdBreaks::Tag) + "\\]";
    case BlockKind::Equation: {
      // As code, whatever the reader makes of math: the formula is never
      // read as Markdown or HTML.
      const std::string fence = md_fence(b.latex);
      return fence + "math\n" + b.latex + "\n" + fence;
    }
    case BlockKind::Chart: return "*\\[chart: " + md_text(b.chart.title, MdBreaks::Tag) + "\\]*";
    case BlockKind::PageLink: return "[[" + md_text(b.title, MdBreaks::Tag) + "]]";
    case BlockKind::Divider: return "---";
  }
  return {};
}

void page_md(std::string& out, const Page& p, std::size_t depth) {
  // A subpage ranks below its parent page, and the page's own headings
  // below its title.
  const std::size_t rank = std::min<std::size_t>(depth + p.level, 6);
  out += md_marks(rank) + " " + md_text(p.title, MdBreaks::Tag) + "\n\n";
  std::vector<std::size_t> items;
  bool any = false;
  bool after_item = false;
  for (const auto& b : p.body) {
    std::string md = md_block(b, rank, items);
    if (md.empty()) continue;
    // Blocks stand apart by an empty line; items of one list follow each
    // other line by line.
    const bool item = md_list_item(b);
    if (any && !(item && after_item)) out += "\n";
    out += md;
    out += "\n";
    any = true;
    after_item = item;
  }
  if (any) out += "\n";
  for (const auto& o : p.objects) {
    out += "*\\[freeform " + md_text(o.meta.name, MdBreaks::Tag) + " at (" + whole_number_text(o.meta.rect.x) + "," +
           whole_number_text(o.meta.rect.y) + ")\\]*\n\n";
    if (o.kind == model::ObjectKind::TextContainer && !o.text.empty()) out += md_text(o.text, MdBreaks::Hard) + "\n\n";
  }
  if (!p.ink.empty()) out += "*\\[ink: " + std::to_string(p.ink.size()) + " strokes\\]*\n\n";
}

void walk_nav_md(std::string& out, const std::vector<NavNode>& nodes, std::size_t depth) {
  const std::string marks = md_marks(depth);
  for (const auto& n : nodes) {
    if (const auto* g = n.group()) {
      out += marks + " " + md_text(g->title, MdBreaks::Tag) + "\n\n";
      walk_nav_md(out, g->children, depth + 1);
    } else {
      const auto& s = *n.section();
      out += marks + " Section: " + md_text(s.title, MdBreaks::Tag) + "\n\n";
      for (const auto& p : s.pages) page_md(out, p, depth + 1);
    }
  }
}

std::string html_table(const model::NoteTable& t) {
  std::string out;
  const std::uint64_t rows = t.rows();
  if (t.cols == 0 || rows == 0) return out;
  for (std::uint64_t r = 0; r < rows; ++r) {
    out += "<tr>";
    for (std::uint64_t c = 0; c < t.cols; ++c) {
      const std::uint64_t i = r * t.cols + c;
      out += "<td>" + (i < t.cells.size() ? esc(t.cells[i]) : std::string()) + "</td>";
    }
    out += "</tr>";
  }
  return out;
}

std::string block_html(const Block& b) {
  switch (b.kind) {
    case BlockKind::Paragraph: return "<p>" + esc(block_text(b)) + "</p>\n";
    case BlockKind::Heading: {
      const std::string n = std::to_string(heading_rank(b.level));
      return "<h" + n + ">" + esc(block_text(b)) + "</h" + n + ">\n";
    }
    case BlockKind::Bullet: return "<ul><li>" + esc(block_text(b)) + "</li></ul>\n";
    case BlockKind::Numbered: return "<ol><li>" + esc(block_text(b)) + "</li></ol>\n";
    case BlockKind::Todo:
      return std::string("<p class=\"todo\"><input type=\"checkbox\" disabled ") + (b.checked ? "checked" : "") + "/> " +
             esc(block_text(b)) + "</p>\n";
    case BlockKind::Table: return "<table border=\"1\" cellpadding=\"4\">" + html_table(b.table) + "</table>\n";
    case BlockKind::Image: return "<p>[image: " + esc(b.alt) + "]</p>\n";
    case BlockKind::Attachment: return "<p>[attachment: " + esc(b.name) + "]</p>\n";
    case BlockKind::Audio: return "<p>[audio: " + esc(b.label) + "]</p>\n";
    case BlockKind::Equation: return "<pre class=\"math\">" + esc(b.latex) + "</pre>\n";
    case BlockKind::Chart: return "<p><em>Chart: " + esc(b.chart.title) + "</em></p>\n";
    case BlockKind::PageLink: return "<p><a href=\"#\">[[" + esc(b.title) + "]]</a></p>\n";
    case BlockKind::Divider: return "<hr/>\n";
  }
  return {};
}

void page_html(std::string& out, const Page& p) {
  out += "<section class=\"page\" style=\"margin-left:" + std::to_string(static_cast<unsigned>(p.level) * 16) +
         "px\"><h3>" + esc(p.title) + "</h3>\n";
  for (const auto& b : p.body) out += block_html(b);
  for (const auto& o : p.objects) {
    out += "<div class=\"freeform\" style=\"position:relative;left:" + f32_text(o.meta.rect.x) + "px;top:" +
           f32_text(o.meta.rect.y) + "px;width:" + f32_text(o.meta.rect.w) + "px\">" + esc(o.meta.name);
    if (o.kind == model::ObjectKind::TextContainer) out += "<p>" + esc(o.text) + "</p>";
    if (o.kind == model::ObjectKind::Chart) out += "<p><em>Chart: " + esc(o.chart.title) + "</em></p>";
    out += "</div>\n";
  }
  if (!p.ink.empty()) out += "<p class=\"ink\">" + std::to_string(p.ink.size()) + " ink stroke(s)</p>\n";
  out += "</section>\n";
}

void walk_nav_html(std::string& out, const std::vector<NavNode>& nodes) {
  for (const auto& n : nodes) {
    if (const auto* g = n.group()) {
      out += "<h2>" + esc(g->title) + "</h2>\n";
      walk_nav_html(out, g->children);
    } else {
      const auto& s = *n.section();
      out += "<h2>" + esc(s.title) + "</h2>\n";
      for (const auto& p : s.pages) page_html(out, p);
    }
  }
}

constexpr std::string_view kHtmlHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\"/>\n"
    "<title>Notes</title>\n"
    "<style>\n"
    "body { font-family: Calibri, Segoe UI, sans-serif; max-width: 720px; margin: 2rem auto; color: #1f1f1f; }\n"
    "h1,h2,h3 { color: #1976d2; }\n"
    ".todo { list-style: none; }\n"
    ".page { page-break-after: always; margin-bottom: 2rem; }\n"
    ".freeform { border: 1px dashed #ccc; padding: 0.5rem; margin: 0.5rem 0; }\n"
    ".ink { color: #888; font-size: 0.85rem; }\n"
    "@media print { .page { page-break-after: always; } }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

}  // namespace

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string export_html(const model::NotesWorkspace& ws) {
  std::string out(kHtmlHead);
  for (const auto* nb : exported_notebooks(ws)) {
    out += "<h1>" + esc(nb->title) + "</h1>\n";
    walk_nav_html(out, nb->root);
  }
  out += "\n</body>\n</html>";
  return out;
}

std::string export_print_html(const model::NotesWorkspace& ws) {
  const Page* p = ws.active_page();
  if (!p) return export_html(ws);
  std::string body;
  page_html(body, *p);
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/><title>" + esc(p->title) +
         "</title>\n<style>\nbody { font-family: Calibri, sans-serif; margin: 1.5cm; }\n@media print { body { margin: "
         "1cm; } }\n</style></head><body>" +
         body + "</body></html>";
}

std::string export_text(const model::NotesWorkspace& ws, TextExportFormat format) {
  std::string out;
  switch (format) {
    case TextExportFormat::Html: return export_html(ws);
    case TextExportFormat::Markdown:
      for (const auto* nb : exported_notebooks(ws)) {
        out += "# Notebook: " + md_text(nb->title, MdBreaks::Tag) + "\n\n";
        walk_nav_md(out, nb->root, 2);
      }
      return out;
    case TextExportFormat::PlainText:
      for (const auto* nb : exported_notebooks(ws)) {
        out += "Notebook: " + nb->title + "\n";
        for (const auto* s : model::sections_in(*nb)) {
          out += "  Section: " + s->title + "\n";
          for (const auto& p : s->pages) {
            out += "  " + repeat_text("  ", p.level) + "Page: " + p.title + "\n";
            for (const auto& b : p.body) {
              std::string t = b.plain_text();
              if (t.empty()) continue;
              out += "    ";
              out += t;
              out += "\n";
            }
          }
        }
        out += "\n";
      }
      return out;
  }
  return out;
}

}  // namespace office::notes::io
