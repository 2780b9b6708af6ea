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

std::string md_table(const model::NoteTable& t) {
  const std::uint64_t rows = t.rows();
  if (t.cols == 0 || rows == 0) return {};
  std::string out;
  for (std::uint64_t r = 0; r < rows; ++r) {
    out += "|";
    for (std::uint64_t c = 0; c < t.cols; ++c) {
      if (c) out += "|";
      const std::uint64_t i = r * t.cols + c;
      if (i < t.cells.size()) out += t.cells[i];
    }
    out += "|\n";
    if (r == 0) {
      out += "|";
      for (std::uint64_t c = 0; c < t.cols; ++c) out += c ? "|---" : "---";
      out += "|\n";
    }
  }
  return out;
}

std::string md_line(const Block& b) {
  switch (b.kind) {
    case BlockKind::Paragraph: return block_text(b);
    case BlockKind::Heading: return std::string(static_cast<std::size_t>(heading_rank(b.level)), '#') + " " + block_text(b);
    case BlockKind::Bullet: return repeat_text("  ", b.indent) + "- " + block_text(b);
    case BlockKind::Numbered: return repeat_text("  ", b.indent) + "1. " + block_text(b);
    case BlockKind::Todo: return std::string("- [") + (b.checked ? "x" : " ") + "] " + block_text(b);
    case BlockKind::Table: return md_table(b.table);
    case BlockKind::Image: return "![" + b.alt + "](asset:" + b.asset_id + ")";
    case BlockKind::Attachment: return "[attachment: " + b.name + "]";
    case BlockKind::Audio: return "[audio: " + b.label + "]";
    case BlockKind::Equation: return "$$\n" + b.latex + "\n$$";
    case BlockKind::Chart: return "*[chart: " + b.chart.title + "]*";
    case BlockKind::PageLink: return "[[" + b.title + "]]";
    case BlockKind::Divider: return "---";
  }
  return {};
}

void page_md(std::string& out, const Page& p, std::size_t depth) {
  out += repeat_text("  ", p.level);
  out += std::string(std::min<std::size_t>(depth, 6), '#');
  out += " " + p.title + "\n\n";
  for (const auto& b : p.body) {
    // A table right under a line of text would read as that paragraph's
    // continuation: an empty line first makes it a table.
    if (b.kind == BlockKind::Table && !out.ends_with("\n\n") && b.table.cols != 0 && b.table.rows() != 0) out += "\n";
    out += md_line(b);
    out += "\n";
  }
  for (const auto& o : p.objects) {
    out += "*[freeform " + o.meta.name + " at (" + whole_number_text(o.meta.rect.x) + "," +
           whole_number_text(o.meta.rect.y) + ")]*\n\n";
    if (o.kind == model::ObjectKind::TextContainer) out += o.text + "\n\n";
  }
  if (!p.ink.empty()) out += "*[ink: " + std::to_string(p.ink.size()) + " strokes]*\n\n";
}

void walk_nav_md(std::string& out, const std::vector<NavNode>& nodes, std::size_t depth) {
  const std::string marks(std::min<std::size_t>(depth, 6), '#');
  for (const auto& n : nodes) {
    if (const auto* g = n.group()) {
      out += marks + " " + g->title + "\n\n";
      walk_nav_md(out, g->children, depth + 1);
    } else {
      const auto& s = *n.section();
      out += marks + " Section: " + s.title + "\n\n";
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
        out += "# Notebook: " + nb->title + "\n\n";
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
