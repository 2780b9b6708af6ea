/*
 * Draws the active notes page as a zoomed sheet of three stacked layers, body blocks, free-form
 * objects and ink, and turns keys, mouse and touch into edits of the shared editor. Pointer
 * positions pass from client coordinates through the measured page origin and the zoom to sheet
 * coordinates before they reach the editor. A memo kept across renders holds each layer with the
 * values it was drawn from, and a layer is rebuilt only when those differ. Writes that just move
 * objects or draw ink are noted in a ledger, which lets unaffected layers skip comparing their
 * lists. A press opens a gesture, moves extend it, and a release, or a move with the button up,
 * ends it.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <ui_runtime/mounted.hpp>
#include <ui_runtime/task.hpp>

#include "office_ui/chrome/chart.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/numbers.hpp"
#include "office_ui/shortcuts.hpp"
#include "office_ui/typing_field.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
using office::notes::edit::NotesEditor;
using office_ui::numbers::append_shortest_f32;
using office_ui::numbers::shortest_f32;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::MountedElement;
using ui_runtime::StaticText;
using Origin = std::pair<double, double>;

// The sheet's size before zoom. Object rectangles and ink points use the same units, because the
// scale transform is applied to the sheet as a whole.
constexpr float kSheetWidth = 720;
constexpr float kSheetHeight = 960;
// Limits rows and columns separately, so a table preview draws at most 4 x 4 = 16 cells however
// large the table is.
constexpr std::uint64_t kMaxPreviewCells = 4;

// True when the text holds an ASCII control byte or DEL. The cast matters where char is signed: a
// UTF-8 byte such as 0xC3 would be negative there and pass as below 0x20.
bool has_control(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Builds the inside of an object's box; FreeformView adds the placement, outline and handlers. A
// kind that no case names gives an empty element.
Element object_content(const nm::PageObject& o) {
  switch (o.kind) {
    case nm::ObjectKind::TextContainer: {
      std::string style = "font-size:";
      append_shortest_f32(style, o.font_size);
      style += "px";
      Element d = h("div");
      d.attr("style", std::move(style)).text_child(o.text);
      return d;
    }
    case nm::ObjectKind::Shape: {
      Element d = h("div");
      d.cls(StaticText("flex h-full w-full items-center justify-center text-white"))
          .attr("style", "background:" + css_color(o.fill, nm::kDefaultShapeFill))
          .text_child(o.label);
      return d;
    }
    case nm::ObjectKind::Chart:
      // The chart is handed the size of its box, so a resize reaches it as changed props.
      return ui_runtime::component(
          office_ui::chrome::chart::ChartSvg,
          office_ui::chrome::chart::ChartSvgProps{o.chart, shortest_f32(o.meta.rect.w), shortest_f32(o.meta.rect.h)});
    case nm::ObjectKind::Image:
      return h("span").text_child("[img " + o.alt + "]");
    case nm::ObjectKind::Attachment:
      return h("span").text_child("\U0001F4CE " + o.name);
    case nm::ObjectKind::Table: {
      Element table = h("table");
      table.cls(StaticText("w-full border-collapse"));
      const std::uint64_t rows = std::min(o.table.rows(), kMaxPreviewCells);
      const std::uint64_t cols = std::min(o.table.cols, kMaxPreviewCells);
      for (std::uint64_t r = 0; r < rows; ++r) {
        Element tr = h("tr");
        for (std::uint64_t c = 0; c < cols; ++c) {
          Element td = h("td");
          td.cls(StaticText("border px-0.5"));
          // Cells lie row by row in one list, so the stride is the table's full column count and
          // not the clamped one: with 6 columns, row 1, column 2 is cell 1 * 6 + 2 = 8.
          const std::uint64_t i = r * o.table.cols + c;
          // An index past the end of the list still gets its td, only without text, so the grid
          // keeps its shape.
          if (i < o.table.cells.size()) td.text_child(o.table.cells[static_cast<std::size_t>(i)]);
          tr.child(std::move(td));
        }
        table.child(std::move(tr));
      }
      return table;
    }
  }
  return ui_runtime::empty();
}

// What the canvas keeps between renders: the last drawn body, free-form
// layer and committed ink with the values they were drawn from, so a render
// that changes none of them (a pointer move extending a stroke, a drag step)
// hands the same elements on and the diff skips them; and the eraser's
// gesture.
struct CanvasMemo {
  EditMark body_seen, objects_seen, ink_seen;
  std::string body_page;
  // Copies of the page's lists: they share the editor's pieces, so a piece
  // still shared was not written since.
  nm::SharedList<nm::Block> body;
  // No real block index reaches this value, so an undrawn memo matches no caret.
  std::size_t caret = std::numeric_limits<std::size_t>::max();
  // Where the active block draws the caret, and the composition there.
  std::uint64_t caret_offset = 0;
  std::optional<std::string> composition;
  // Empty until the first draw, which forces that draw whatever the other fields hold.
  std::optional<Element> body_el;
  // One placed BlockView per block of `body`: an edit of one block places
  // that block again, not the page's other two hundred.
  std::vector<Element> block_els;

  // The object layer depends on the selection and on ink mode as well as on the list, so both are
  // remembered with it.
  std::string objects_page;
  nm::SharedList<nm::PageObject> objects;
  std::vector<std::string> selected;
  bool objects_ink_mode = false;
  std::optional<Element> objects_el;

  std::string ink_page;
  nm::SharedList<nm::InkStroke> ink;
  std::optional<Element> ink_el;
  // One drawn path per committed stroke, in `ink`'s order: a stroke added,
  // erased or brought back rebuilds its own path only.
  std::vector<Element> ink_paths;

  // An eraser press held down, and whether it has taken its undo step.
  bool erasing = false;
  bool erase_snapshot = false;
};

// One write of an edit that only moves objects or only draws ink, noted
// in the ledger.
template <typename F>
void quiet_write(const Editor& editor, const QuietLedger& ledger, QuietEdits::Kind kind, F&& fn) {
  // Without a ledger the edit is written plainly, and renders fall back on comparing the lists.
  if (!ledger) {
    editor.with_mut(std::forward<F>(fn));
    return;
  }
  // The marks before and after link this edit to the one noted before it. An edit made elsewhere
  // in between that moves the clock or a stack depth breaks the chain, and the layers compare
  // their lists again.
  const EditMark from = ledger->mark(editor.peek());
  // Noted before the write ends, so the renders it causes see it.
  editor.with_mut([&](NotesEditor& e) {
    fn(e);
    ledger->record(from, ledger->mark(e), kind);
  });
}
// The kind says which cached layer an edit may touch: a drag leaves body and ink alone. A stroke
// in progress touches none of the three, because it is drawn outside the cache.
constexpr QuietEdits::Kind kPlaces = QuietEdits::Kind::ObjectPlaces;
constexpr QuietEdits::Kind kInkEdit = QuietEdits::Kind::Ink;
constexpr QuietEdits::Kind kStroke = QuietEdits::Kind::StrokeInProgress;

// Draws committed strokes and the one under the pen. The latter gets no line join or opacity, so a
// highlighter stroke shows at 0.4 opacity only once it is committed.
Element stroke_path(const nm::InkStroke& s, bool committed) {
  Element path = h("path");
  path.attr("d", ink_path_data(s))
      .attr("fill", StaticText("none"))
      .attr("stroke", s.color)
      .attr("stroke-width", shortest_f32(s.width))
      .attr("stroke-linecap", StaticText("round"));
  if (committed) {
    path.attr("stroke-linejoin", StaticText("round"))
        .attr("opacity", s.tool == nm::InkTool::Highlighter ? StaticText("0.4") : StaticText("1"));
  }
  return path;
}

// Committed strokes never change in place: strokes are added, erased,
// cleared or brought back by undo, and each keeps its id. Ids, tools,
// colours, widths, point counts and end points tell two lists apart without
// reading every point of a thousand strokes at every pointer move.
bool same_stroke(const nm::InkStroke& x, const nm::InkStroke& y) {
  if (x.points.size() != y.points.size() || x.id != y.id || x.tool != y.tool || !(x.width == y.width) ||
      x.color != y.color)
    return false;
  // The point counts are equal by now, so testing x alone keeps front() and back() off an empty
  // list in both strokes.
  return x.points.empty() || (x.points.front() == y.points.front() && x.points.back() == y.points.back());
}

// Goes from the cheapest test to the dearest: the same list, the length, then position by
// position, where a shared piece is equal without a look at its fields. Order counts, so the same
// strokes in another order are different.
bool same_strokes(const nm::SharedList<nm::InkStroke>& a, const nm::SharedList<nm::InkStroke>& b) {
  if (a.same_list(b)) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a.shares(i, b, i) && !same_stroke(a[i], b[i])) return false;
  }
  return true;
}

// Measures where the sheet's corner lies in client coordinates and stores it for page_point. The
// measurement is awaited, so a handler that reads the origin right after this call may still see
// the earlier value; mounting, scrolling, resizing and zooming therefore measure ahead of the next
// press.
void refresh_page_origin(const ui_runtime::Signal<std::optional<MountedElement>>& element,
                         const ui_runtime::Signal<Origin>& origin) {
  const std::optional<MountedElement> el = element.peek();
  // Before the sheet has mounted there is nothing to measure, and the origin keeps its value.
  if (!el) return;
  // Element and signal are parameters, not captures: a coroutine lambda's captures die with the
  // temporary closure, while its parameters live in the coroutine frame until the task ends.
  ui_runtime::spawn([](MountedElement el, ui_runtime::Signal<Origin> origin) -> ui_runtime::Task<void> {
    auto rect = co_await el.client_rect();
    // The canvas may be gone when the rectangle arrives, so the signal is checked before it is
    // written.
    if (rect && origin.alive()) origin.set(Origin{rect->x, rect->y});
  }(*el, origin));
}

// Whether the eraser at (x, y) would take a stroke of the active page.
bool eraser_hits(const NotesEditor& e, float x, float y) {
  const nm::Page* p = e.page();
  if (!p) return false;
  // The reach is the ink width but at least 8: a width of 3 erases within 8 sheet units, one of 12
  // within 12. fmax also gives 8 when the width is NaN.
  const double r = std::fmax(e.ink_width, 8.0f);
  for (const nm::InkStroke& s : p->ink) {
    for (const nm::InkPoint& pt : s.points) {
      const double dx = static_cast<double>(pt.x) - x, dy = static_cast<double>(pt.y) - y;
      // Squares are compared to save the root, and the distance is taken to recorded points. With
      // r = 8, an offset of (6, 5) gives 61 <= 64 and hits, while (6, 6) gives 72 and misses.
      if (dx * dx + dy * dy <= r * r) return true;
    }
  }
  return false;
}

// One eraser contact while the button is down: the first stroke it takes
// in a press takes the press's one undo step, and every erase is an edit.
void erase_step(const Editor& editor, const QuietLedger& ledger, CanvasMemo& memo, nm::InkPoint at) {
  // A contact that would take nothing writes nothing, so a sweep over blank paper costs no undo
  // step, no clock tick and no render.
  if (!eraser_hits(editor.peek(), at.x, at.y)) return;
  quiet_write(editor, ledger, kInkEdit, [&](NotesEditor& e) {
    // The step is pushed before the stroke is taken, so it holds the page as it was. A press that
    // takes five strokes pushes one step, at the first of them.
    if (!memo.erase_snapshot) {
      e.push_undo();
      memo.erase_snapshot = true;
    }
    // The tick moves the edit mark even when no undo step is pushed, so the host sees the later
    // erases of one press as edits too.
    ++e.clock;
    e.ink_move(at.x, at.y);
  });
}

bool erasing_tool(const NotesEditor& e) { return e.ink_mode && e.ink_tool == nm::InkTool::Eraser; }

// Serves mouse and touch alike. The eraser acts at once, so a click without a move erases; any
// other tool opens a stroke, which later moves extend and the release ends.
void press_ink(const Editor& editor, const QuietLedger& ledger, CanvasMemo& memo, nm::InkPoint at) {
  if (erasing_tool(editor.peek())) {
    memo.erasing = true;
    // Cleared here as well as at the release, so a press does not inherit the undo step of one
    // whose end went unseen.
    memo.erase_snapshot = false;
    erase_step(editor, ledger, memo, at);
    return;
  }
  quiet_write(editor, ledger, kStroke, [&](NotesEditor& e) { e.ink_begin(at.x, at.y); });
}

// Moves without a press must change nothing: the eraser needs the flag that press_ink sets, the
// other tools need an open stroke.
void move_ink(const Editor& editor, const QuietLedger& ledger, CanvasMemo& memo, nm::InkPoint at) {
  const NotesEditor& e = editor.peek();
  if (erasing_tool(e)) {
    if (memo.erasing) erase_step(editor, ledger, memo, at);
    return;
  }
  if (!e.current_stroke) return;
  quiet_write(editor, ledger, kStroke, [&](NotesEditor& w) { w.ink_move(at.x, at.y); });
}

// The end of a press: a release, or a move that finds the button up.
void release(const Editor& editor, const QuietLedger& ledger, const Drag& drag, const Resize& resize, CanvasMemo& memo,
             bool ink_mode) {
  // Each part below checks whether its own gesture is open, so a mouseup without one writes to
  // neither the editor nor the signals.
  memo.erasing = false;
  memo.erase_snapshot = false;
  // Noted as an ink edit and no longer as a stroke in progress, so the next render compares the
  // page's strokes instead of keeping the drawn layer unexamined.
  if (ink_mode && editor.peek().current_stroke) quiet_write(editor, ledger, kInkEdit, [](NotesEditor& e) { e.ink_end(); });
  // Must come before the two signals are cleared, since they are what tells that an object gesture
  // was open. A plain click on a box sets drag too, so it also ends here.
  if (drag.peek() || resize.peek()) quiet_write(editor, ledger, kPlaces, [](NotesEditor& e) { e.end_object_gesture(); });
  if (drag.peek()) drag.set(std::nullopt);
  if (resize.peek()) resize.set(std::nullopt);
}

}  // namespace

// Joins the points into SVG path data: (1.5, 2.5) and (3.5, 4.5) give "M 1.5 2.5 L 3.5 4.5". A
// single point gives just the move, and no points give an empty string.
std::string ink_path_data(const nm::InkStroke& stroke) {
  std::string d;
  // An estimate of 12 characters a point that spares most regrowth; longer numbers still fit, as
  // the string grows when needed.
  d.reserve(stroke.points.size() * 12);
  bool first = true;
  for (const nm::InkPoint& p : stroke.points) {
    d += first ? "M " : " L ";
    first = false;
    append_shortest_f32(d, p.x);
    d += ' ';
    append_shortest_f32(d, p.y);
  }
  return d;
}

// Undoes the sheet's offset and zoom. At scale 1.5 with the origin at (100, 40), the client point
// (400, 190) becomes (200, 100) on the sheet.
nm::InkPoint page_point(double cx, double cy, Origin origin, float scale) {
  // The floor keeps a zoom of 0 from dividing by zero.
  const float s = std::max(scale, 0.01f);
  return nm::InkPoint{static_cast<float>(cx - origin.first) / s, static_cast<float>(cy - origin.second) / s};
}

// Draws one object as an absolutely placed box and opens its move or resize. The moves that follow
// and the release are handled by PageCanvas, because the pointer can leave the box while the
// button is down.
Element FreeformView(const FreeformViewProps& p) {
  const nm::ObjectMeta& m = p.object.meta;
  std::string style = "left:";
  append_shortest_f32(style, m.rect.x);
  style += "px;top:";
  append_shortest_f32(style, m.rect.y);
  style += "px;width:";
  append_shortest_f32(style, m.rect.w);
  style += "px;height:";
  append_shortest_f32(style, m.rect.h);
  style += "px;outline:";
  style += p.selected ? "2px solid var(--of-selection-border, #1976d2)" : "1px solid #cbd5e1";
  style += ";z-index:";
  // The sum is done in 64 bits, so a large z does not overflow a narrower type; z 0 becomes
  // z-index 1.
  style += std::to_string(static_cast<std::int64_t>(m.z) + 1);
  style += ';';
  // The layer around the boxes takes no pointer events, so each box turns them on for itself. In
  // ink mode it does not, and presses fall through to the sheet, which draws.
  style += p.ink_mode ? "pointer-events: none;" : "pointer-events: auto; cursor: move;";

  // The handlers outlive this call, so they capture copies of the handles and the id instead of a
  // reference to the props.
  const Editor editor = p.editor;
  const Drag drag = p.drag;
  const Resize resize = p.resize;
  const Text status = p.status;
  const std::string id = m.id;
  const bool ink_mode = p.ink_mode;
  const bool chart = p.object.kind == nm::ObjectKind::Chart;
  Element box = h("div");
  box.cls(StaticText("absolute overflow-hidden rounded bg-white/95 p-1 text-xs shadow-sm"))
      .attr("style", std::move(style))
      .on("mousedown", [=](Event& e) {
        if (ink_mode) return;
        // Without this the press would bubble on to the sheet's own mousedown handler.
        e.stop_propagation();
        const ui_runtime::MouseData mouse = e.mouse();
        // Replaces the whole selection, so pressing one of several selected boxes leaves just that
        // one to be dragged.
        editor.with_mut([&](NotesEditor& w) { w.selected_objects = {id}; });
        editor.with_mut([](NotesEditor& w) { w.pane_tab = static_cast<std::uint8_t>(RightTab::Format); });
        status.set(chart ? std::string("Chart selected \u2014 edit in Format pane") : "Selected " + id);
        // Holds the last pointer position, not the first: each move shifts the object by the step
        // since then and stores the new position.
        drag.set(DragState{id, mouse.client_x, mouse.client_y});
        // Drag and resize exclude each other. The move handler looks at drag first, so each press
        // clears the other one.
        resize.set(std::nullopt);
      });
  box.child(object_content(p.object));
  if (p.selected && !p.ink_mode) {
    const float w0 = m.rect.w, h0 = m.rect.h;
    Element grip = h("div");
    grip.cls(StaticText("absolute bottom-0 right-0 h-3 w-3 cursor-se-resize rounded-sm border bg-white"))
        .attr("style", StaticText("border-color: var(--of-selection-border, #1976d2);"))
        .on("mousedown", [=](Event& e) {
          // The grip lies inside the box: a press that bubbled on would start a drag and clear the
          // resize set below.
          e.stop_propagation();
          const ui_runtime::MouseData mouse = e.mouse();
          // The size is looked up in the page at the press; the size from the last draw serves
          // only when the object is not found there.
          float w = w0, hh = h0;
          if (const nm::Page* page = editor.peek().page()) {
            for (const nm::PageObject& o : page->objects) {
              if (o.meta.id != id) continue;
              w = o.meta.rect.w;
              hh = o.meta.rect.h;
              break;
            }
          }
          editor.with_mut([&](NotesEditor& ed) { ed.selected_objects = {id}; });
          drag.set(std::nullopt);
          // Unlike a drag, this keeps the press position and start size for the whole gesture.
          // Each move computes the size from them anew, so pulling below the minimum and back
          // loses no pointer travel.
          resize.set(ResizeState{id, mouse.client_x, mouse.client_y, w, hh});
        });
    box.child(std::move(grip));
  }
  return box;
}

// Turns one key into an editor call and returns true only for the save shortcut, which the caller
// carries out. The order decides: composition keys are left alone, then come shortcuts, caret
// keys, typed characters and last the named editing keys.
bool handle_key(const Editor& editor, const Text& status, Event& event) {
  const ui_runtime::KeyboardData k = event.keyboard();
  // The field's input method has this key: what it types comes from the
  // field, and Enter or Backspace inside a composition are the method's.
  if (office_ui::typing::is_composition_key(k)) return false;
  if (const auto c = office_ui::shortcuts::mod_char(k)) {
    // Comes before the switch, so the browser's own action is suppressed for every character
    // mod_char reports, also one that no case below handles.
    event.prevent_default();
    switch (*c) {
      case U'b':
        editor.with_mut([](NotesEditor& e) { e.typing_style.bold = !e.typing_style.bold; });
        return false;
      case U'i':
        editor.with_mut([](NotesEditor& e) { e.typing_style.italic = !e.typing_style.italic; });
        return false;
      case U'u':
        editor.with_mut([](NotesEditor& e) { e.typing_style.underline = !e.typing_style.underline; });
        return false;
      case U'c':
        // Copy and cut share one call; the flag is false here and true for cut.
        editor.with_mut([](NotesEditor& e) { e.copy(false); });
        return false;
      case U'x':
        editor.with_mut([](NotesEditor& e) { e.copy(true); });
        return false;
      case U'v':
        editor.with_mut([](NotesEditor& e) { e.paste(); });
        return false;
      case U'y':
        editor.with_mut([](NotesEditor& e) { e.redo(); });
        return false;
      case U'z':
        editor.with_mut([](NotesEditor& e) { e.undo(); });
        status.set("Undo");
        return false;
      case U's':
        return true;
      default:
        return false;
    }
  }
  if (const auto to = caret_after_key(editor.peek(), k)) {
    // The page draws no selection: a caret key never makes one that a key
    // would then delete unseen, Shift or not.
    event.prevent_default();
    editor.with_mut([&](NotesEditor& e) {
      e.caret_block = e.anchor_block = to->block;
      e.caret_offset = e.anchor_offset = to->offset;
    });
    return false;
  }
  // A letter held with Ctrl or Meta that was no shortcut must not be typed. Alt is not tested, as
  // some keyboard layouts need it for ordinary characters.
  if (office_ui::shortcuts::is_character_key(k.key) && !k.modifiers.ctrl && !k.modifiers.meta && !has_control(k.key)) {
    event.prevent_default();
    editor.with_mut([&](NotesEditor& e) { e.insert_text(k.key); });
  } else if (k.key == "Enter") {
    event.prevent_default();
    editor.with_mut([](NotesEditor& e) { e.insert_paragraph_break(); });
  } else if (k.key == "Tab") {
    // Tab would otherwise move the focus out of the canvas.
    event.prevent_default();
    editor.with_mut([](NotesEditor& e) { e.insert_text("    "); });
  } else if (k.key == "Backspace") {
    event.prevent_default();
    editor.with_mut([](NotesEditor& e) { e.backspace(); });
  } else if (k.key == "Delete") {
    event.prevent_default();
    editor.with_mut([](NotesEditor& e) { e.delete_forward(); });
  }
  return false;
}

// Reads the editor, so its changes render the canvas again, and the memo keeps those renders
// cheap. The hooks stand before the test for a page, so they run in the same order whether or not
// a page is shown.
Element PageCanvas(const PageCanvasProps& p) {
  const auto page_element = ui_runtime::use_signal(std::optional<MountedElement>());
  const auto page_origin = ui_runtime::use_signal(Origin{0, 0});
  // One memo per mounted canvas. The handlers hold the pointer and change its gesture flags
  // without causing a render, which a write to a signal would.
  const auto& memo = ui_runtime::use_hook([] { return std::make_shared<CanvasMemo>(); });

  const Editor editor = p.editor;
  const Text status = p.status;
  const Drag drag = p.drag;
  const Resize resize = p.resize;
  const auto on_save = p.on_save;
  const QuietLedger ledger = ui_runtime::try_use_context<QuietLedger>().value_or(nullptr);

  const NotesEditor& ed = editor.read();
  const std::uint32_t zoom = ed.zoom;
  // Zoom is in percent, so 150 gives a scale of 1.5.
  const float scale = static_cast<float>(zoom) / 100.0f;
  const bool ink_mode = ed.ink_mode;
  const nm::Page* page = ed.page();

  // A new zoom moves the sheet: the origin is measured again for the next
  // press instead of one press late.
  ui_runtime::use_effect(zoom, [page_element, page_origin] { refresh_page_origin(page_element, page_origin); });

  // Text comes from the hidden field the canvas keeps focused; its keys
  // bubble to the canvas's key handler.
  const auto& field = ui_runtime::use_hook([] { return std::make_shared<office_ui::typing::FieldHandle>(); });
  // Unfinished input-method text is kept here and not in the editor, so composing is no edit; the
  // active block is handed it to draw at the caret.
  const auto composition = ui_runtime::use_signal(std::optional<std::string>());
  const auto on_text = ui_runtime::use_callback<void(std::string)>([editor](std::string text) {
    // Control bytes are dropped and the rest inserted in one edit: a line break between "a" and
    // "b" leaves "ab", and a lone line break inserts nothing. Bytes from 0x80 up stay, so
    // multi-byte UTF-8 characters pass whole.
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b != 0x7F) kept += c;
    }
    if (kept.empty()) return;
    editor.with_mut([&kept](NotesEditor& e) { e.insert_text(kept); });
  });
  const auto on_composition = ui_runtime::use_callback<void(std::optional<std::string>)>(
      [composition](std::optional<std::string> text) {
        // Setting the same text again would render the canvas for nothing.
        if (composition.peek() != text) composition.set(std::move(text));
      });
  const std::optional<std::string>& composing = composition.read();

  Element wrap = h("div");
  wrap.child(ui_runtime::component(office_ui::typing::TypingField,
                                   office_ui::typing::TypingFieldProps{field, on_text, on_composition}));
  wrap.on("focus", [field](Event&) { field->focus(); }).on("click", [field](Event&) { field->focus(); });
  wrap.cls(StaticText("np-canvas-wrap min-h-0 flex-1 overflow-auto bg-zv-chat/80 dark:bg-zv-chat-dark p-4 "
                      "dark:bg-zv-header-dark"))
      .attr("tabindex", StaticText("0"))
      .on("keydown",
          [editor, status, on_save, ledger](Event& e) {
            const ui_runtime::KeyboardData k = e.keyboard();
            const NotesEditor& cur = editor.peek();
            // Selected objects get the arrow and delete keys before the text does; any other key
            // goes on to handle_key.
            if (!cur.selected_objects.empty()) {
              float dx = 0, dy = 0;
              if (k.key == "ArrowLeft") dx = -8;
              else if (k.key == "ArrowRight") dx = 8;
              else if (k.key == "ArrowUp") dy = -8;
              else if (k.key == "ArrowDown") dy = 8;
              if (dx != 0 || dy != 0) {
                quiet_write(editor, ledger, kPlaces, [&](NotesEditor& w) { w.drag_objects_by(dx, dy); });
                // A key has no release to wait for, so each 8-unit step is ended as a gesture of
                // its own.
                quiet_write(editor, ledger, kPlaces, [](NotesEditor& w) { w.end_object_gesture(); });
                e.prevent_default();
                return;
              }
              if (k.key == "Backspace" || k.key == "Delete") {
                // Removing objects is more than a move, so it is written without a note in the
                // ledger.
                editor.with_mut([](NotesEditor& w) { w.delete_selected_objects(); });
                e.prevent_default();
                return;
              }
            }
            if (handle_key(editor, status, e)) on_save();
          })
      .on("scroll", [page_element, page_origin](Event&) { refresh_page_origin(page_element, page_origin); })
      .on("resize", [page_element, page_origin](Event&) { refresh_page_origin(page_element, page_origin); })
      .on("mousemove",
          [=, memo = memo](Event& e) {
            const ui_runtime::MouseData mouse = e.mouse();
            // Bit 0 of buttons is the primary button: values 1 and 3 go on, 0 and 2 stop here.
            if ((mouse.buttons & 1u) == 0) {
              // The button went up where the canvas did not see it: the
              // gesture ends here, as a release would end it.
              const bool open = memo->erasing || (ink_mode && editor.peek().current_stroke) || drag.peek() ||
                                resize.peek();
              if (open) release(editor, ledger, drag, resize, *memo, ink_mode);
              return;
            }
            if (ink_mode) {
              refresh_page_origin(page_element, page_origin);
              move_ink(editor, ledger, *memo, page_point(mouse.client_x, mouse.client_y, page_origin.peek(), scale));
              return;
            }
            const float s = std::max(scale, 0.01f);
            if (const auto d = drag.peek()) {
              // Pointer steps are in client pixels and objects in sheet units: at 200 percent, a
              // step of 10 pixels moves the object by 5.
              const float dx = static_cast<float>(mouse.client_x - d->x) / s;
              const float dy = static_cast<float>(mouse.client_y - d->y) / s;
              // Returns without storing the new position, so very slow movement adds up until it
              // is large enough to count.
              if (std::fabs(dx) <= 0.01f && std::fabs(dy) <= 0.01f) return;
              const std::string id = d->id;
              // drag_objects_by takes no id, so the dragged object is made the sole selection
              // first. The test spares that write on the other moves.
              if (editor.peek().selected_objects != std::vector<std::string>{id}) {
                editor.with_mut([&](NotesEditor& w) { w.selected_objects = {id}; });
              }
              quiet_write(editor, ledger, kPlaces, [&](NotesEditor& w) { w.drag_objects_by(dx, dy); });
              drag.set(DragState{id, mouse.client_x, mouse.client_y});
              return;
            }
            if (const auto r = resize.peek()) {
              const float dx = static_cast<float>(mouse.client_x - r->x) / s;
              const float dy = static_cast<float>(mouse.client_y - r->y) / s;
              const nm::Page* pg = editor.peek().page();
              if (!pg) return;
              const auto it = std::find_if(pg->objects.begin(), pg->objects.end(),
                                           [&](const nm::PageObject& o) { return o.meta.id == r->id; });
              // The object may have gone while the button was down; the move is then ignored.
              if (it == pg->objects.end()) return;
              // From a start width of 100, a pull of 30 units gives 130, and one of -80 gives 20,
              // which is raised to 40.
              float w = std::max(40.0f, r->w + dx), hh = std::max(40.0f, r->h + dy);
              if (std::isnan(w)) w = 40;
              if (std::isnan(hh)) hh = 40;
              // The grip is at the lower right, so only the size changes and the top left corner
              // stays where it is.
              const nm::Rect rect{it->meta.rect.x, it->meta.rect.y, w, hh};
              quiet_write(editor, ledger, kPlaces, [&](NotesEditor& ew) { ew.set_object_rect(r->id, rect); });
            }
          })
      .on("mouseup", [=, memo = memo](Event&) { release(editor, ledger, drag, resize, *memo, ink_mode); });

  std::string style = "width: ";
  append_shortest_f32(style, kSheetWidth);
  style += "px; min-height: ";
  append_shortest_f32(style, kSheetHeight);
  style += "px; transform: scale(";
  append_shortest_f32(style, scale);
  style += "); transform-origin: top center;";
  Element sheet = h("div");
  sheet.cls(StaticText("of-paper np-page relative mx-auto bg-white shadow-md"))
      .attr("style", std::move(style))
      .on("mounted",
          [page_element, page_origin](Event& e) {
            // Stored first, because refresh_page_origin measures this element; the measurement
            // then starts before any press.
            page_element.set(e.mounted());
            refresh_page_origin(page_element, page_origin);
          })
      .on("mousedown",
          [=, memo = memo](Event& e) {
            refresh_page_origin(page_element, page_origin);
            if (!ink_mode) return;
            const ui_runtime::MouseData mouse = e.mouse();
            press_ink(editor, ledger, *memo, page_point(mouse.client_x, mouse.client_y, page_origin.peek(), scale));
            // Keeps the browser from starting a text selection under the pen.
            e.prevent_default();
          })
      .on("touchstart",
          [=, memo = memo](Event& e) {
            if (!ink_mode) return;
            const ui_runtime::TouchData t = e.touch();
            if (t.touches.empty()) return;
            refresh_page_origin(page_element, page_origin);
            press_ink(editor, ledger, *memo,
                      page_point(t.touches[0].client_x, t.touches[0].client_y, page_origin.peek(), scale));
          })
      .on("touchmove",
          [=, memo = memo](Event& e) {
            if (!ink_mode) return;
            const ui_runtime::TouchData t = e.touch();
            // An empty list has no first contact to read. With several fingers down, only the
            // first one draws.
            if (t.touches.empty()) return;
            move_ink(editor, ledger, *memo, page_point(t.touches[0].client_x, t.touches[0].client_y, page_origin.peek(), scale));
          })
      .on("touchend", [=, memo = memo](Event&) {
        if (!ink_mode) return;
        // Ends the ink gesture alone: drag and resize are opened by mouse presses and not by
        // touch.
        memo->erasing = false;
        memo->erase_snapshot = false;
        quiet_write(editor, ledger, kInkEdit, [](NotesEditor& w) { w.ink_end(); });
      });

  if (page) {
    CanvasMemo& m = *memo;
    sheet.child(h("div").cls(StaticText("np-title border-b px-6 py-3 text-xl font-semibold")).text_child(page->title));

    // The caret index is cut to the range of size_t before the cast, so on a 32-bit target a huge
    // index cannot wrap round to a real block.
    const std::size_t caret = static_cast<std::size_t>(std::min<std::uint64_t>(ed.caret_block, SIZE_MAX));
    const EditMark now = ledger ? ledger->mark(ed) : edit_mark(ed);
    // True when the ledger accounts for all edits since the layer was last current and none is of
    // the kind that touches it. False means only that nothing is proven, so the lists are
    // compared.
    const auto quiet = [&](EditMark seen, std::optional<QuietEdits::Kind> touches) {
      return ledger && ledger->only_between(seen, now, touches);
    };
    const std::uint64_t caret_offset = ed.caret_offset;
    const bool caret_moved = m.caret_offset != caret_offset || m.composition != composing;
    // The list comparison stands last because it is the dearest test; a matching page, caret and
    // composition together with a ledger that vouches for the body avoid it.
    if (!m.body_el || m.body_page != page->id || m.caret != caret || caret_moved ||
        (!quiet(m.body_seen, std::nullopt) && m.body != page->body)) {
      // Old elements are matched by index, which means something only within one page.
      const bool same_page = m.body_el && m.body_page == page->id;
      std::vector<Element> blocks;
      blocks.reserve(page->body.size());
      for (std::size_t i = 0; i < page->body.size(); ++i) {
        const bool active = i == caret;
        // A block is reused if its active state is unchanged, it is not the active one under a
        // moved caret, and its content is shared or equal. Moving the caret from block 2 to block
        // 5 therefore places those two again and no others. as_const keeps the look at the memo's
        // list to read access.
        if (same_page && i < m.body.size() && (i == m.caret) == active && !(active && caret_moved) &&
            (m.body.shares(i, page->body, i) || std::as_const(m.body)[i] == page->body[i])) {
          blocks.push_back(m.block_els[i]);
        } else {
          blocks.push_back(ui_runtime::component(
              BlockView, BlockViewProps{page->body[i], editor, i, active, active ? caret_offset : 0,
                                        active ? composing : std::nullopt}));
        }
      }
      // Copied before children() takes the vector, so single blocks can be reused at the next
      // rebuild.
      m.block_els = blocks;
      Element body = h("div");
      body.cls(StaticText("np-body relative z-0 px-6 py-4")).children(std::move(blocks));
      m.body_el = std::move(body);
      m.body_page = page->id;
      m.caret = caret;
      m.caret_offset = caret_offset;
      m.composition = composing;
      m.body = page->body;
    }
    // Moved up also when the layer was reused: the ledger holds a limited number of edits, and a
    // mark left behind would drop out of it during a long drag.
    m.body_seen = now;
    sheet.child(*m.body_el);

    // Selection and ink mode are compared on their own, because the edit mark does not cover them.
    if (!m.objects_el || m.objects_page != page->id || m.objects_ink_mode != ink_mode ||
        m.selected != ed.selected_objects || (!quiet(m.objects_seen, kPlaces) && m.objects != page->objects)) {
      std::vector<Element> objects;
      objects.reserve(page->objects.size());
      for (const nm::PageObject& o : page->objects) {
        const bool selected = std::find(ed.selected_objects.begin(), ed.selected_objects.end(), o.meta.id) !=
                              ed.selected_objects.end();
        objects.push_back(ui_runtime::component(
            FreeformView, FreeformViewProps{o, editor, drag, resize, status, selected, ink_mode}));
      }
      Element layer = h("div");
      layer.cls(StaticText("np-freeform pointer-events-none absolute inset-0 z-10")).children(std::move(objects));
      m.objects_el = std::move(layer);
      m.objects_page = page->id;
      m.objects_ink_mode = ink_mode;
      m.selected = ed.selected_objects;
      m.objects = page->objects;
    }
    m.objects_seen = now;
    sheet.child(*m.objects_el);

    if (!m.ink_el || m.ink_page != page->id || (!quiet(m.ink_seen, kInkEdit) && !same_strokes(m.ink, page->ink))) {
      // The last drawing's paths by stroke id, for the strokes that stayed.
      std::unordered_map<std::string_view, std::size_t> before;
      // The keys view ids stored in m.ink, so no lookup may follow the assignment to m.ink below.
      // On another page the map stays empty and each path is drawn anew.
      if (m.ink_page == page->id) {
        for (std::size_t i = 0; i < m.ink.size(); ++i) before.emplace(std::as_const(m.ink)[i].id, i);
      }
      std::vector<Element> paths;
      paths.reserve(page->ink.size());
      for (const nm::InkStroke& s : page->ink) {
        const auto it = before.find(s.id);
        // Strokes are matched by id and not by position, so erasing the third of a thousand shifts
        // the others without redrawing them.
        if (it != before.end() && same_stroke(std::as_const(m.ink)[it->second], s)) {
          paths.push_back(m.ink_paths[it->second]);
        } else {
          paths.push_back(stroke_path(s, true));
        }
      }
      m.ink_paths = paths;
      m.ink_el = ui_runtime::fragment(std::move(paths));
      m.ink_page = page->id;
      m.ink = page->ink;
    }
    m.ink_seen = now;
    Element svg = h("svg");
    svg.attr("class", StaticText("np-ink pointer-events-none absolute inset-0 z-20"))
        .attr("width", shortest_f32(kSheetWidth))
        .attr("height", shortest_f32(kSheetHeight))
        .child(*m.ink_el);
    // The stroke under the pen is added after the cached layer: it grows with each move while the
    // committed paths stay as they are, and it shows on top of them.
    if (ed.current_stroke) svg.child(stroke_path(*ed.current_stroke, false));
    sheet.child(std::move(svg));
  }

  wrap.child(office_ui::numbers::ZoomBox(scale, kSheetWidth, std::move(sheet)));
  return wrap;
}

}  // namespace office_ui::hosts::notes
