/*
 * Draws the pane at the right of the notes view: a bar of four tabs and the content of the chosen
 * one, which searches, sums up tags, lists comments or edits the selected object or chart.
 * RightPane reads the editor and the pane's shared inputs, then compares them with a memo kept
 * between renders. If nothing the tab shows has changed, it hands back the last drawing; otherwise
 * it builds the tab anew and stores the result. The handlers write to the editor through with_mut
 * or set the shared inputs, and a later render picks the change up from there.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "office/notes/search.hpp"
#include "office/notes/tags.hpp"
#include "office_ui/chrome/chart.hpp"
#include "office_ui/hosts/notes/notes.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
namespace ns = office::notes::search;
using office::notes::edit::NotesEditor;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// A name's position is the number held in pane_tab. The button loop and the switch in RightPane
// rely on the same order and count, so they must change together.
constexpr const char* kTabNames[] = {"Search", "Tags", "Notes", "Format"};
// These caps limit the rows drawn, while the headings still give the full counts: 25 open to-dos
// show "(25)" above 20 rows.
constexpr std::size_t kTodoRows = 20;
constexpr std::size_t kTagRows = 30;

// A rectangle field's text: the value as a 32-bit integer, the fraction
// dropped, NaN as 0 and the ends of the range where it stops.
std::string field_text(float v) {
  // NaN fails both comparisons below and would reach the cast, so it is caught first. Converting a
  // float outside the integer's range is undefined, hence the two limits. 12.9 gives "12" and -3.7
  // gives "-3".
  if (std::isnan(v)) return "0";
  if (v >= 2147483647.0f) return "2147483647";
  if (v <= -2147483648.0f) return "-2147483648";
  return std::to_string(static_cast<std::int32_t>(v));
}

// The whole text as a 32-bit float, or none.
std::optional<float> parse_f32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtof stops at the first character it can't use, so end must have reached the terminator:
  // "12.5" is taken, "12px" is not. A number too large for a float comes back infinite and is
  // refused too.
  const float v = std::strtof(begin, &end);
  // A number field never delivers "nan" or "inf"; such text is not taken.
  if (end == begin || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Draws hits that were already found; typing or choosing a scope only sets the shared value, and
// the search itself runs in RightPane on a render.
Element search_tab(const RightPaneProps& p, const std::vector<ns::SearchHit>& hits) {
  const Editor editor = p.editor;
  const Text status = p.status;
  const auto scope = p.scope;
  std::vector<Element> out;
  Element input = h("input");
  input.cls(StaticText("mb-2 w-full rounded border px-1 py-1"))
      .attr("placeholder", StaticText("Search\u2026"))
      .value(p.query.read())
      .on("input", [query = p.query](Event& e) { query.set(e.form().value); });
  out.push_back(std::move(input));
  const ns::SearchScope current = scope.read();
  Element select = h("select");
  // The scope travels through the select as text, so these strings, those tested in the change
  // handler and the option values must agree. A value the handler doesn't know means all open
  // notebooks.
  select.cls(StaticText("mb-2 w-full rounded border px-1 py-1"))
      .value(current == ns::SearchScope::ActiveSection    ? "section"
             : current == ns::SearchScope::ActiveNotebook ? "notebook"
                                                          : "all")
      .on("change", [scope](Event& e) {
        const std::string v = e.form().value;
        scope.set(v == "section"    ? ns::SearchScope::ActiveSection
                  : v == "notebook" ? ns::SearchScope::ActiveNotebook
                                    : ns::SearchScope::AllOpenNotebooks);
      });
  select.child(h("option").attr("value", StaticText("all")).text_child("All open notebooks"))
      .child(h("option").attr("value", StaticText("notebook")).text_child("This notebook"))
      .child(h("option").attr("value", StaticText("section")).text_child("This section"));
  out.push_back(std::move(select));
  // Each button keeps its own copy of the hit, so a click doesn't depend on the list this was
  // drawn from.
  for (const ns::SearchHit& hit : hits) {
    Element b = h("button");
    b.cls(StaticText("mb-1 block w-full rounded px-1 py-1 text-left hover:bg-zv-header dark:hover:bg-zv-header-dark"))
        .child(h("div").cls(StaticText("font-medium")).text_child(hit.page_title))
        .child(h("div").cls(StaticText("truncate text-zv-muted dark:text-zv-muted-dark")).text_child(hit.snippet))
        .on("click", [editor, status, hit](Event&) {
          editor.with_mut([&](NotesEditor& e) { e.select_page(hit.notebook_id, hit.section_id, hit.page_id); });
          status.set("Jump: " + hit.page_title);
        });
    out.push_back(std::move(b));
  }
  return ui_runtime::fragment(std::move(out));
}

// Takes the list of all tags and the list of open to-dos separately, since each has its own count
// and its own cap.
Element tags_tab(const std::vector<office::notes::tags::TagHit>& all, const std::vector<office::notes::tags::TagHit>& todos) {
  std::vector<Element> out;
  out.push_back(h("div").cls(StaticText("mb-2 font-semibold")).text_child("Unchecked to-dos (" + std::to_string(todos.size()) + ")"));
  for (std::size_t i = 0; i < todos.size() && i < kTodoRows; ++i) {
    out.push_back(h("div").cls(StaticText("mb-1 truncate")).text_child("\u2610 " + todos[i].text));
  }
  out.push_back(h("div").cls(StaticText("mb-2 mt-3 font-semibold")).text_child("All tags (" + std::to_string(all.size()) + ")"));
  for (std::size_t i = 0; i < all.size() && i < kTagRows; ++i) {
    out.push_back(h("div")
                      .cls(StaticText("mb-1"))
                      .child(h("span").cls(StaticText("font-medium")).text_child(all[i].kind.label()))
                      .child(h("span")
                                 .cls(StaticText("text-zv-muted dark:text-zv-muted-dark"))
                                 .text_child(" \u2014 " + all[i].page_title)));
  }
  return ui_runtime::fragment(std::move(out));
}

// The comment being typed lives in the shared comment_text rather than here, so it outlasts a
// redraw of the tab.
Element notes_tab(const RightPaneProps& p, const std::vector<nm::PageComment>& comments) {
  std::vector<Element> out;
  for (const nm::PageComment& c : comments) {
    out.push_back(h("div").cls(StaticText("mb-2 rounded border bg-white p-1 dark:bg-zv-panel-dark")).text_child(c.text));
  }
  Element area = h("textarea");
  area.cls(StaticText("mb-1 w-full rounded border p-1"))
      .attr("rows", StaticText("3"))
      .value(p.comment_text.read())
      .on("input", [text = p.comment_text](Event& e) { text.set(e.form().value); });
  out.push_back(std::move(area));
  Element add = h("button");
  add.cls(StaticText("rounded bg-[var(--of-accent,#1976d2)] px-2 py-1 text-white"))
      .text_child("Add comment")
      .on("click", [editor = p.editor, text = p.comment_text, status = p.status](Event&) {
        // Copied out before the field is cleared below; the comment added is the text as it stood
        // at the click.
        const std::string t = text.peek();
        editor.with_mut([&](NotesEditor& e) { e.add_comment(t); });
        text.set(std::string());
        status.set("Comment added");
      });
  out.push_back(std::move(add));
  return ui_runtime::fragment(std::move(out));
}

// One side of the rectangle, chosen by which: 0 to 3 for x, y, w and h. The handler starts from
// the rectangle as drawn and replaces that side alone: typing 140 for W in 10, 20, 100, 50 sets
// 10, 20, 140, 50.
Element rect_field(const Editor& editor, const std::string& id, nm::Rect rect, int which) {
  static constexpr const char* kLetters[] = {"X", "Y", "W", "H"};
  // The fraction is lost in the shown text only. Editing one side passes the other three on with
  // their full values.
  const float v = which == 0 ? rect.x : which == 1 ? rect.y : which == 2 ? rect.w : rect.h;
  Element input = h("input");
  input.attr("type", StaticText("number"))
      .cls(StaticText("ml-1 w-16 rounded border px-1"))
      .value(field_text(v))
      .on("change", [editor, id, rect, which](Event& e) {
        const std::optional<float> parsed = parse_f32(e.form().value);
        // Text that isn't a finite number leaves the object as it was.
        if (!parsed) return;
        nm::Rect r = rect;
        (which == 0 ? r.x : which == 1 ? r.y : which == 2 ? r.w : r.h) = *parsed;
        // The change is wrapped in a gesture of its own, so these three calls must stay in this
        // order, with the rectangle set between begin and end.
        editor.with_mut([](NotesEditor& ed) { ed.begin_object_gesture(); });
        editor.with_mut([&](NotesEditor& ed) { ed.set_object_rect(id, r); });
        editor.with_mut([](NotesEditor& ed) { ed.end_object_gesture(); });
      });
  Element label = h("label");
  label.text_child(kLetters[which]).child(std::move(input));
  return label;
}

// Shows the position fields for the first selected object, then one of four endings: its chart,
// the chart block at the caret, or a hint for having nothing or a plain object selected.
Element format_tab(const RightPaneProps& p, const NotesEditor& ed) {
  const Editor editor = p.editor;
  std::vector<Element> out;
  out.push_back(h("div").cls(StaticText("mb-2 font-semibold")).text_child("Format"));
  const nm::Page* page = ed.page();
  const nm::PageObject* obj = nullptr;
  // front() is valid only for a selection that isn't empty. If no object on the page has that id,
  // obj stays null and the position fields are left out.
  if (page && !ed.selected_objects.empty()) {
    for (const nm::PageObject& o : page->objects) {
      if (o.meta.id == ed.selected_objects.front()) {
        obj = &o;
        break;
      }
    }
  }
  if (obj) {
    Element box = h("div");
    box.cls(StaticText("mb-2 space-y-1 rounded border p-1"))
        .child(h("div").cls(StaticText("text-zv-muted dark:text-zv-muted-dark")).text_child("Object: " + obj->meta.name));
    for (int i = 0; i < 4; ++i) box.child(rect_field(editor, obj->meta.id, obj->meta.rect, i));
    out.push_back(std::move(box));
  }
  namespace ch = office_ui::chrome::chart;
  // A selected object's chart comes before one in the body, so the caret's block is asked only
  // when the selection yields none.
  if (auto chart = ed.selected_chart()) {
    // Taken by value for the handler, which writes the whole edited model back under this id.
    // Reading front() relies on selected_chart giving a chart only while something is selected.
    const std::string id = ed.selected_objects.front();
    out.push_back(h("div").cls(StaticText("mb-1 font-semibold")).text_child("Chart"));
    out.push_back(ui_runtime::component(
        ch::ChartInspector, ch::ChartInspectorProps{std::move(*chart), ch::ChartChange([editor, id](office::chart::model::ChartModel m) {
                                                      editor.with_mut([&](NotesEditor& e) { e.set_object_chart(id, std::move(m)); });
                                                    })}));
  } else if (auto block = ed.caret_block_chart()) {
    // The body chart is addressed by its block's index as of this render, not by an id, so the
    // handler fits the drawing only while the blocks keep their order.
    const std::uint64_t index = block->first;
    out.push_back(h("div").cls(StaticText("mb-1 font-semibold")).text_child("Body chart"));
    out.push_back(ui_runtime::component(
        ch::ChartInspector, ch::ChartInspectorProps{std::move(block->second), ch::ChartChange([editor, index](office::chart::model::ChartModel m) {
                                                      editor.with_mut([&](NotesEditor& e) { e.set_block_chart(index, std::move(m)); });
                                                    })}));
  } else if (ed.selected_objects.empty()) {
    out.push_back(h("p").cls(StaticText("text-zv-muted dark:text-zv-muted-dark")).text_child("Select a freeform object or chart block to edit."));
  } else {
    out.push_back(h("p").cls(StaticText("text-zv-muted dark:text-zv-muted-dark")).text_child("Drag to move. Use the corner handle to resize."));
  }
  return ui_runtime::fragment(std::move(out));
}

// What the pane last drew and from what: a render after edits that only
// moved objects or drew ink (the Format tab: only drew ink), with the same
// inputs, hands the drawing on instead of searching and summing up tags
// over the whole workspace again.
struct PaneMemo {
  // Empty until the first drawing is stored, which makes the first render build the pane.
  std::optional<Element> drawn;
  // The editor's state at the last render, whether that one drew anew or handed the drawing on.
  EditMark seen;
  std::uint8_t tab = 0;
  std::string query, comment;
  ns::SearchScope scope = ns::SearchScope::AllOpenNotebooks;
  nm::ActivePath active;
  std::vector<std::string> selected;
  std::uint64_t caret = 0;
};

}  // namespace

// Hook and reads come first, then the comparison with the memo, then, if needed, a full build. A
// new input that a tab reads must be added to the memo, to same_inputs and to the stores below it;
// otherwise the pane can keep showing an old drawing.
Element RightPane(const RightPaneProps& p) {
  const NotesEditor& ed = p.editor.read();
  const std::uint8_t tab = ed.pane_tab;
  // The memo is held by pointer, so what is written to it in one render is there in the next.
  auto& memo = ui_runtime::use_hook([] { return std::make_shared<PaneMemo>(); });
  const std::string& query = p.query.read();
  const ns::SearchScope scope = p.scope.read();
  const std::string& comment = p.comment_text.read();
  const auto ledger = ui_runtime::try_use_context<QuietLedger>();
  // Without a ledger a mark is still made, but the test below then fails and each render draws the
  // pane anew.
  const EditMark now = ledger && *ledger ? (*ledger)->mark(ed) : edit_mark(ed);
  // The Format tab shows an object's coordinates, so a moved object has to redraw it. The other
  // tabs show none, and a move may leave their drawing as it is.
  const auto touches = tab >= 3 ? std::optional<QuietEdits::Kind>(QuietEdits::Kind::ObjectPlaces) : std::nullopt;
  PaneMemo& m = *memo;
  const bool same_inputs = m.drawn && m.tab == tab && m.query == query && m.scope == scope && m.comment == comment &&
                           m.active == ed.workspace.active && m.selected == ed.selected_objects &&
                           m.caret == ed.caret_block;
  // Equal inputs are not enough, as page text, tags or comments may have changed without touching
  // them. The ledger must also confirm that only quiet edits lie between the two marks.
  if (same_inputs && ledger && *ledger && (*ledger)->only_between(m.seen, now, touches)) {
    // Moves the mark on though nothing was drawn, so the next render asks only about edits made
    // after this one.
    m.seen = now;
    return *m.drawn;
  }
  m.seen = now;
  m.tab = tab;
  m.query = query;
  m.scope = scope;
  m.comment = comment;
  m.active = ed.workspace.active;
  m.selected = ed.selected_objects;
  m.caret = ed.caret_block;
  Element bar = h("div");
  bar.cls(StaticText("flex border-b"));
  // Each handler holds its own i. A click changes pane_tab, which no longer matches the memo's
  // tab, so the next render draws the new content.
  for (std::uint8_t i = 0; i < 4; ++i) {
    Element b = h("button");
    b.cls(i == tab ? StaticText("flex-1 bg-white px-1 py-1.5 font-semibold dark:bg-zv-panel-dark") : StaticText("flex-1 px-1 py-1.5"))
        .text_child(kTabNames[i])
        .on("click", [editor = p.editor, i](Event&) { editor.with_mut([&](NotesEditor& e) { e.pane_tab = i; }); });
    bar.child(std::move(b));
  }
  Element content = h("div");
  content.cls(StaticText("min-h-0 flex-1 overflow-y-auto p-2"));
  // Only the tab shown reads the workspace: a drag under the Format tab
  // searches nothing and sums up no tags.
  switch (tab) {
    case 0:
      content.child(search_tab(p, ns::search(ed.workspace, query, scope)));
      break;
    case 1:
      // The last argument picks the list: false for all tags, true for the unchecked to-dos, in
      // the order tags_tab takes them.
      content.child(tags_tab(office::notes::tags::tag_summary(ed.workspace, std::nullopt, false),
                             office::notes::tags::tag_summary(ed.workspace, std::nullopt, true)));
      break;
    case 2:
      // Without a current page the tab gets an empty list and still shows the field for a new
      // comment.
      content.child(notes_tab(p, ed.page() ? ed.page()->comments : std::vector<nm::PageComment>{}));
      break;
    // Takes tab 3 and anything above it, in line with the tab >= 3 test earlier; for a number
    // above 3 no button in the bar is marked.
    default:
      content.child(format_tab(p, ed));
      break;
  }
  Element root = h("div");
  root.cls(StaticText("np-right flex w-64 shrink-0 flex-col overflow-hidden border-l bg-zv-header "
                      "dark:bg-zv-header-dark text-xs dark:bg-zv-chat-dark"))
      .child(std::move(bar))
      .child(std::move(content));
  // Stored last, once the tree is complete. The memo keeps one copy for later renders, and the
  // caller gets the other.
  m.drawn = root;
  return root;
}

}  // namespace office_ui::hosts::notes
