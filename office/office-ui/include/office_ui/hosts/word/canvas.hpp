#pragma once
// The word processor's paged canvas: the laid-out document as a column of
// pages on a scrollable, zoomable desk, with page headers, footers and
// numbers, the caret and the selection; and the two leaf components that
// draw a line's text fragments and its table rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/word/edit.hpp"
#include "office/word/layout.hpp"

namespace office_ui::hosts::word {

// ---- spans and table rows ----

// `family` as the text of a CSS string between single quotes: quotes,
// backslashes, line breaks and other control characters escaped, every
// other character as it is.
std::string css_string_body(std::string_view family);

// The inline style a span is drawn with.
std::string span_style(const office::layout::LaidOutSpan& span, bool selected);

struct SpanViewProps {
  office::layout::LaidOutSpan span;
  bool selected = false;
  friend bool operator==(const SpanViewProps&, const SpanViewProps&) = default;
};
ui_runtime::Element SpanView(const SpanViewProps& props);

// The cells of a table row written as "| a | b |"; none for the marker line
// "||TABLE||…", which `is_table_marker` recognises.
bool is_table_marker(std::string_view joined);
std::vector<std::string> table_cells(std::string_view joined);

struct TableLineProps {
  office::layout::LaidOutLine line;
  friend bool operator==(const TableLineProps&, const TableLineProps&) = default;
};
ui_runtime::Element TableLine(const TableLineProps& props);

// ---- the canvas ----

// The x of a caret before character `offset` of the line's paragraph, in
// px from where the line's first span begins; the line's full width past
// its end, 0 before its start.
float caret_x_for_line(const office::layout::LaidOutLine& line, std::size_t offset);

// The selection's two ends in document order.
std::pair<office::edit::Position, office::edit::Position> selection_bounds(office::edit::Position anchor,
                                                                           office::edit::Position focus);
// Whether a span of a line of paragraph `paragraph` is drawn selected: any
// part of it inside a non-empty selection.
bool span_selected(const office::layout::LaidOutSpan& span, std::size_t paragraph, office::edit::Position start,
                   office::edit::Position end);

// Where the first span of a line begins, from the line's left edge: what
// its alignment leaves free of `content_width`, all of it for a right-aligned
// line, half for a centred one.
float line_indent(const office::layout::LaidOutLine& line, float content_width);

// Whether `line` is the line of its paragraph that shows a caret at
// `offset`: the last line beginning at or before it (at a wrap point the
// next line's start). `next_start` is where the paragraph's next line
// begins, none for its last line.
bool line_holds_caret(const office::layout::LaidOutLine& line, std::size_t offset, std::optional<std::size_t> next_start);

struct PageCanvasProps {
  office::layout::LaidOutDocument document;
  bool focused = false;
  std::uint32_t zoom_percent = 100;
  std::string header_text;
  std::string footer_text;
  std::size_t caret_paragraph = 0;
  std::size_t caret_offset = 0;
  office::edit::Position anchor;
  office::edit::Position focus;
  ui_runtime::Callback<void()> on_focus;
  ui_runtime::Callback<void(std::size_t, std::size_t, bool)> on_place_caret;
  ui_runtime::Callback<void()> on_dblclick;
  ui_runtime::Callback<void(ui_runtime::Event&)> on_key;
  // What the canvas's hidden field takes (see office_ui/typing_field.hpp),
  // and the composition in progress, drawn at the caret.
  ui_runtime::Callback<void(std::string)> on_text;
  ui_runtime::Callback<void(std::optional<std::string>)> on_composition;
  std::optional<std::string> composition;
  friend bool operator==(const PageCanvasProps&, const PageCanvasProps&) = default;
};
ui_runtime::Element PageCanvas(const PageCanvasProps& props);

inline constexpr std::string_view kCanvasHint =
    "Click to place caret \u00B7 Shift-click extend \u00B7 Double-click word \u00B7 Tab indent list";

}  // namespace office_ui::hosts::word
