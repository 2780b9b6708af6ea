#include <algorithm>

#include "office/notes/model.hpp"
#include "office_ui/chrome/chart.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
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
  wrap.on("click", [editor, index, is_chart](Event&) {
    editor.with_mut([&](office::notes::edit::NotesEditor& e) {
      e.caret_block = e.anchor_block = index;
      e.caret_offset = e.anchor_offset = 0;
    });
    editor.with_mut([](office::notes::edit::NotesEditor& e) { e.selected_objects.clear(); });
    if (is_chart) {
      editor.with_mut([](office::notes::edit::NotesEditor& e) { e.pane_tab = static_cast<std::uint8_t>(RightTab::Format); });
    }
  });
  switch (b.kind) {
    case nm::BlockKind::Paragraph:
      wrap.child(h("p").cls(StaticText("min-h-[1.25rem]")).child(runs_view(b.runs)));
      break;
    case nm::BlockKind::Heading: {
      const int size = 22 - 2 * std::min<int>(b.level, 5);
      wrap.child(h("div")
                     .cls(StaticText("font-bold"))
                     .attr("style", "font-size:" + std::to_string(size) + "px")
                     .child(runs_view(b.runs)));
      break;
    }
    case nm::BlockKind::Bullet:
    case nm::BlockKind::Numbered: {
      Element d = h("div");
      d.attr("style", "padding-left:" + std::to_string(16 * static_cast<int>(b.indent)) + "px")
          .text_child(b.kind == nm::BlockKind::Bullet ? "\u2022 " : "1. ")
          .child(runs_view(b.runs));
      wrap.child(std::move(d));
      break;
    }
    case nm::BlockKind::Todo: {
      Element box = h("input");
      box.attr("type", StaticText("checkbox")).checked(b.checked).on("change", [editor](Event&) {
        editor.with_mut([](office::notes::edit::NotesEditor& e) { e.toggle_todo_at_caret(); });
      });
      Element span = h("span");
      span.cls(b.checked ? StaticText("line-through opacity-60") : StaticText("")).child(runs_view(b.runs));
      wrap.child(h("div").cls(StaticText("flex items-start gap-2")).child(std::move(box)).child(std::move(span)));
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
