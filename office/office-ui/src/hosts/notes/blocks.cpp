#include <algorithm>

#include "office/notes/blocks.hpp"
#include "office/notes/model.hpp"
#include "office_ui/chrome/chart.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
namespace ol = office::layout;
using office_ui::numbers::append_shortest_f32;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// A table never draws more columns than a table may hold; the reader
// already refuses more, and a workspace built in memory is held to it too.
constexpr std::uint64_t kMaxDrawnColumns = nm::kMaxTableColumns;

Element table_view(const nm::NoteTable& t) {
  Element table = h("table");
  table.cls(StaticText("my-2 border-collapse text-sm"));
  const std::uint64_t rows = t.rows();
  const std::uint64_t cols = std::min(t.cols, kMaxDrawnColumns);
  std::vector<Element> trs;
  trs.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t r = 0; r < rows; ++r) {
    Element tr = h("tr");
    for (std::uint64_t c = 0; c < cols; ++c) {
      Element td = h("td");
      td.cls(StaticText("border border-zv-border px-2 py-1"));
      const std::uint64_t i = r * t.cols + c;
      if (i < t.cells.size()) td.text_child(t.cells[static_cast<std::size_t>(i)]);
      tr.child(std::move(td));
    }
    trs.push_back(std::move(tr));
  }
  table.children(std::move(trs));
  return table;
}

// Follows a page link: the first page with the link's id, in notebook,
// tree and page order.
void follow_link(const Editor& editor, const std::optional<std::string>& page_id) {
  if (!page_id) return;
  std::optional<nm::ActivePath> target;
  for (const nm::Notebook& nb : editor.peek().workspace.notebooks) {
    for (const nm::Section* s : nm::sections_in(nb)) {
      for (const nm::Page& p : s->pages) {
        if (p.id == *page_id && !target) target = nm::ActivePath{nb.id, s->id, p.id};
      }
    }
    if (target) break;
  }
  if (!target) return;
  editor.with_mut([&](office::notes::edit::NotesEditor& e) {
    e.select_page(target->notebook_id, target->section_id, target->page_id);
  });
}

// The run holding the character at `offset` (the last one past the end).
const nm::TextRun* run_at(const std::vector<nm::TextRun>& runs, std::size_t offset) {
  std::size_t begin = 0;
  for (const nm::TextRun& r : runs) {
    const std::size_t n = office::notes::blocks::char_count(r.text);
    if (offset < begin + n) return &r;
    begin += n;
  }
  return runs.empty() ? nullptr : &runs.back();
}

std::string span_style(const ol::LaidOutSpan& span, const nm::TextRun* run) {
  // The generic family after the named one, as the word processor's page
  // names it: the face the page falls back to is the one measured.
  std::string style = "font-family:";
  style += css_family(span.font_family);
  style += ",sans-serif;font-size:";
  append_shortest_f32(style, span.size_pt);
  style += "pt;color:";
  style += css_color(run ? std::string_view(run->color) : nm::kDefaultTextColor, nm::kDefaultTextColor);
  style += ';';
  if (span.bold) style += "font-weight:700;";
  if (span.italic) style += "font-style:italic;";
  if (span.underline) style += "text-decoration:underline;";
  return style;
}

// A text block's lines, each drawn from its measured spans so that a press
// is measured against what it lands on: from where the line's text begins,
// as the word processor measures. The caret, and a composition at it, on
// the line that shows it.
Element text_lines(const nm::Block& b, const Editor& editor, std::size_t index, bool has_caret, std::uint64_t caret,
                   const std::optional<std::string>& composition) {
  const std::vector<ol::LaidOutLine> lines = block_lines(b);
  const std::size_t caret_line = has_caret ? caret_line_index(lines, caret) : lines.size();
  Element column = h("div");
  column.cls(StaticText("min-w-0 flex-1"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ol::LaidOutLine& line = lines[i];
    std::string row_style = "min-height:";
    append_shortest_f32(row_style, line.height);
    row_style += "px;white-space:pre;";
    Element row = h("div");
    row.cls(StaticText("relative w-full cursor-text [&>span]:pointer-events-none")).attr("style", std::move(row_style));
    // A press past a wrapped line's end lands before the white space it
    // broke after, where the caret shows on this line.
    const std::uint64_t next_start =
        i + 1 < lines.size() && !lines[i + 1].spans.empty() ? lines[i + 1].spans.front().start : UINT64_MAX;
    row.on("mousedown", [editor, index, line, next_start](Event& e) {
      std::uint64_t offset = offset_at(line, static_cast<float>(e.mouse().offset_x));
      if (offset >= next_start && next_start > 0) offset = next_start - 1;
      // The page draws no selection: a press never makes one that a key
      // would then delete unseen.
      editor.with_mut([&](office::notes::edit::NotesEditor& w) {
        w.caret_block = w.anchor_block = index;
        w.caret_offset = w.anchor_offset = offset;
      });
    });
    // An input method's composition goes in the text at the caret,
    // underlined in the style typed text would take, pushing the rest on.
    const bool composing = i == caret_line && composition && !composition->empty();
    std::optional<Element> composed;
    if (composing) {
      const std::size_t before = caret > 0 ? static_cast<std::size_t>(caret - 1) : 0;
      const nm::TextRun* run = run_at(b.runs, before);
      const nm::TextRun plain;
      const nm::TextRun& r = run ? *run : plain;
      ol::LaidOutSpan face;
      face.font_family = r.font_family;
      face.size_pt = r.font_size_pt;
      face.bold = r.bold;
      face.italic = r.italic;
      std::string style = span_style(face, &r);
      style += "text-decoration:underline;";
      Element e = h("span");
      e.attr("data-composition", StaticText("")).attr("style", std::move(style)).text_child(*composition);
      composed = std::move(e);
    }
    for (const ol::LaidOutSpan& span : line.spans) {
      std::string text = span.text;
      // A line feed a pasted text brought shows as a space, keeping the
      // line the layout measured.
      std::replace(text.begin(), text.end(), '\n', ' ');
      const std::string style = span_style(span, run_at(b.runs, span.start));
      const std::size_t n = office::notes::blocks::char_count(span.text);
      if (composed && caret >= span.start && caret < span.start + n) {
        const std::size_t cut = office::notes::blocks::byte_offset(text, caret - span.start);
        if (cut > 0) row.child(h("span").attr("style", style).text_child(text.substr(0, cut)));
        row.child(std::move(*composed));
        composed.reset();
        text.erase(0, cut);
      }
      row.child(h("span").attr("style", style).text_child(std::move(text)));
    }
    if (composed) row.child(std::move(*composed));
    if (i == caret_line) {
      const std::string x = office_ui::numbers::shortest_f32(caret_x(line, caret));
      Element c = h("span");
      c.cls(StaticText("pointer-events-none absolute animate-pulse"))
          .attr("style", "left:" + x + "px;top:0;bottom:0;width:1.5px;background:#000;");
      row.child(std::move(c));
    }
    column.child(std::move(row));
  }
  return column;
}

}  // namespace

Element runs_view(const std::vector<nm::TextRun>& runs) {
  std::vector<Element> spans;
  spans.reserve(runs.size());
  for (const nm::TextRun& r : runs) {
    std::string style = "font-family:";
    style += css_family(r.font_family);
    style += ";font-size:";
    office_ui::numbers::append_shortest_f32(style, r.font_size_pt);
    style += "pt;color:";
    style += css_color(r.color, nm::kDefaultTextColor);
    style += ';';
    if (r.bold) style += "font-weight:700;";
    if (r.italic) style += "font-style:italic;";
    if (r.underline) style += "text-decoration:underline;";
    Element span = h("span");
    span.attr("style", std::move(style)).text_child(r.text);
    spans.push_back(std::move(span));
  }
  return ui_runtime::fragment(std::move(spans));
}

Element BlockView(const BlockViewProps& p) {
  const nm::Block& b = p.block;
  const Editor editor = p.editor;
  const std::size_t index = p.index;
  const bool is_chart = b.kind == nm::BlockKind::Chart;
  Element wrap = h("div");
  wrap.cls(p.active ? StaticText("np-block np-block-active") : StaticText("np-block"));
  // A press on a line of text placed the caret there already; one beside
  // the text, or on a block without text, puts it at the block's start.
  wrap.on("click", [editor, index, is_chart](Event&) {
    if (editor.peek().caret_block != index) {
      editor.with_mut([&](office::notes::edit::NotesEditor& e) {
        e.caret_block = e.anchor_block = index;
        e.caret_offset = e.anchor_offset = 0;
      });
    }
    editor.with_mut([](office::notes::edit::NotesEditor& e) { e.selected_objects.clear(); });
    if (is_chart) {
      editor.with_mut([](office::notes::edit::NotesEditor& e) { e.pane_tab = static_cast<std::uint8_t>(RightTab::Format); });
    }
  });
  const auto lines = [&] { return text_lines(b, editor, index, p.active, p.caret_offset, p.composition); };
  switch (b.kind) {
    case nm::BlockKind::Paragraph:
      wrap.child(h("div").cls(StaticText("flex min-h-[1.25rem]")).child(lines()));
      break;
    case nm::BlockKind::Heading: {
      const int size = 22 - 2 * std::min<int>(b.level, 5);
      wrap.child(h("div")
                     .cls(StaticText("flex font-bold"))
                     .attr("style", "font-size:" + std::to_string(size) + "px")
                     .child(lines()));
      break;
    }
    case nm::BlockKind::Bullet:
    case nm::BlockKind::Numbered: {
      Element d = h("div");
      d.cls(StaticText("flex"))
          .attr("style", "padding-left:" + std::to_string(16 * static_cast<int>(b.indent)) + "px")
          .child(h("span").attr("style", StaticText("width:16px;flex:none;white-space:pre;"))
                     .text_child(b.kind == nm::BlockKind::Bullet ? "\u2022 " : "1. "))
          .child(lines());
      wrap.child(std::move(d));
      break;
    }
    case nm::BlockKind::Todo: {
      Element box = h("input");
      box.attr("type", StaticText("checkbox")).checked(b.checked).on("change", [editor](Event&) {
        editor.with_mut([](office::notes::edit::NotesEditor& e) { e.toggle_todo_at_caret(); });
      });
      Element text = h("div");
      text.cls(b.checked ? StaticText("flex min-w-0 flex-1 line-through opacity-60") : StaticText("flex min-w-0 flex-1"))
          .child(lines());
      wrap.child(h("div").cls(StaticText("flex items-start gap-2")).child(std::move(box)).child(std::move(text)));
      break;
    }
    case nm::BlockKind::Table:
      wrap.child(table_view(b.table));
      break;
    case nm::BlockKind::Image: {
      Element d = h("div");
      d.cls(StaticText("my-2"));
      if (auto url = asset_data_url(editor, b.asset_id, "image/png")) {
        d.child(h("img").attr("src", std::move(*url)).attr("alt", b.alt).cls(StaticText("max-h-40 rounded border")));
      } else {
        d.child(h("span").cls(StaticText("text-zv-muted")).text_child("[image: " + b.alt + "]"));
      }
      wrap.child(std::move(d));
      break;
    }
    case nm::BlockKind::Attachment:
      wrap.child(h("div")
                     .cls(StaticText("my-1 inline-flex items-center gap-1 rounded border bg-zv-header px-2 py-1 text-sm"))
                     .text_child("\U0001F4CE " + b.name));
      break;
    case nm::BlockKind::Audio: {
      Element d = h("div");
      d.cls(StaticText("my-2 flex items-center gap-2 rounded border px-2 py-1"))
          .child(h("span").text_child("\U0001F50A " + b.label));
      if (auto url = asset_data_url(editor, b.asset_id, "audio/wav")) {
        d.child(h("audio").flag("controls", true).attr("src", std::move(*url)));
      }
      wrap.child(std::move(d));
      break;
    }
    case nm::BlockKind::Equation:
      wrap.child(h("div")
                     .cls(StaticText("my-2 rounded bg-zv-header px-3 py-2 font-mono text-sm"))
                     .child(h("span").cls(StaticText("mr-2 text-zv-muted")).text_child("\u2211"))
                     .text_child(b.latex));
      break;
    case nm::BlockKind::Chart:
      wrap.child(h("div")
                     .cls(StaticText("my-2 h-48 w-full max-w-md"))
                     .child(ui_runtime::component(office_ui::chrome::chart::ChartSvg,
                                                  office_ui::chrome::chart::ChartSvgProps{b.chart, "400", "180"})));
      break;
    case nm::BlockKind::PageLink: {
      Element link = h("button");
      link.cls(StaticText("text-blue-700 underline"))
          .text_child("[[" + b.title + "]]")
          .on("click", [editor, page_id = b.page_id](Event&) { follow_link(editor, page_id); });
      wrap.child(std::move(link));
      break;
    }
    case nm::BlockKind::Divider:
      wrap.child(h("hr").cls(StaticText("my-3 border-zv-border")));
      break;
  }
  return wrap;
}

}  // namespace office_ui::hosts::notes
