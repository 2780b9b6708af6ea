/*
 * Draws the two navigation rails of the notes host: the open notebooks, and the active notebook's
 * tree of groups, sections and pages. Each rail keeps a RailMemo between renders and looks for the
 * cheapest way out first. It asks the QuietLedger whether only quiet edits happened, then compares
 * a text digest of what it would draw, and builds elements only when both say no. Clicks go the
 * other way: handlers change the NotesEditor through with_mut, and some also set the status text.
 * The digest and the drawing must cover the same fields, or a rail would go on showing old
 * content.
 */
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "office_ui/hosts/notes/notes.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
using office::notes::edit::NotesEditor;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

namespace {

// The ink that reads on a section's own colour: dark on light colours,
// white on dark ones (a colour it cannot read stays under white).
const char* ink_on(std::string_view color) {
  // Accepts #rrggbb and #rgb only. The length test comes first, so an empty string never reaches
  // color[0].
  if (color.size() != 7 && color.size() != 4) return "#ffffff";
  if (color[0] != '#') return "#ffffff";
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    // In the short form one digit serves as both halves, so #f80 reads as 255, 136, 0, the same as
    // #ff8800.
    const int hi = color.size() == 7 ? hex(color[1 + 2 * i]) : hex(color[1 + i]);
    const int lo = color.size() == 7 ? hex(color[2 + 2 * i]) : hi;
    if (hi < 0 || lo < 0) return "#ffffff";
    rgb[i] = hi * 16 + lo;
  }
  // Undoes the sRGB gamma curve, because luminance has to be summed from linear light.
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // Relative luminance, from 0 for black to 1 for white, with green weighing most.
  const double l = 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
  // Contrast ratios of white and of the dark ink against the colour; 0.0605 is about the luminance
  // of #111b21 plus 0.05. The two meet near l = 0.2, so mid greys already get dark text. A tie
  // goes to white.
  const double on_white = 1.05 / (l + 0.05), on_ink = (l + 0.05) / 0.0605;
  return on_white >= on_ink ? "#ffffff" : "#111b21";
}

}  // namespace

// One section: a title bar in its colour, then a button per page. The ink is worked out from the
// same css_color result as the background, so the two agree when the default colour steps in. A
// page is marked active only if its section id matches as well. Indent grows with level: level 2
// gives 8 + 12 * 2 = 32px.
Element section_view(const nm::Section& s, const std::string& notebook_id, const std::string& active_section,
                     const std::string& active_page, const Editor& editor, const Text& status) {
  Element box = h("div");
  box.cls(StaticText("mb-2"));
  box.child(h("div")
                .cls(StaticText("mb-0.5 truncate rounded px-1 py-0.5 font-semibold"))
                .attr("style", "background:" + css_color(s.color, nm::kDefaultSectionColor) + "; color: " +
                                   ink_on(css_color(s.color, nm::kDefaultSectionColor)))
                .text_child(s.title));
  for (const nm::Page& p : s.pages) {
    Element b = h("button");
    b.cls(s.id == active_section && p.id == active_page ? StaticText("np-page-item np-page-item-active")
                                                         : StaticText("np-page-item"))
        .attr("style", "padding-left: " + std::to_string(8 + 12 * static_cast<int>(p.level)) + "px")
        .text_child(p.title)
        .on("click", [editor, status, notebook_id, section_id = s.id, page_id = p.id, title = p.title](Event&) {
          editor.with_mut([&](NotesEditor& e) { e.select_page(notebook_id, section_id, page_id); });
          status.set("Page: " + title);
        });
    box.child(std::move(b));
  }
  return box;
}

// What a rail draws, as one text: a render that finds the same text hands
// the last drawing on, so an edit of a page's content (a keystroke, a
// stroke, a drag step) does not rebuild a hundred page buttons.
struct RailMemo {
  // The digest that drawn was built from; the two are replaced together at the end of a full draw.
  std::string digest;
  // Empty until the first full draw, and both shortcuts test it before handing it out.
  std::optional<Element> drawn;
  // Where the editor stood when the digest was taken, and the page shown.
  EditMark seen;
  nm::ActivePath active;
};

// Whether only object moves and ink lie between the drawing and now, on
// the same page: then the tree is as it was drawn.
EditMark mark_now(const NotesEditor& ed) {
  // The ledger's own mark is used when a ledger is provided and not null, otherwise the plain
  // edit_mark.
  const auto ledger = ui_runtime::try_use_context<QuietLedger>();
  return ledger && *ledger ? (*ledger)->mark(ed) : edit_mark(ed);
}

// The cheap test, made without walking the tree. It says no on the first render, after a change of
// active path, and when there is no ledger; the caller then falls back on the digest.
bool quietly_same(const RailMemo& memo, const NotesEditor& ed) {
  if (!memo.drawn || !(memo.active == ed.workspace.active)) return false;
  const auto ledger = ui_runtime::try_use_context<QuietLedger>();
  return ledger && *ledger && (*ledger)->only_between(memo.seen, mark_now(ed), std::nullopt);
}

// Writes the length before the text so that neighbouring fields cannot run together: "ab", "c"
// gives 2:ab1:c, while "a", "bc" gives 1:a2:bc. Titles may therefore contain the marker letters
// used below.
void add_field(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

// Iterative, like the drawing: the tree may be deep.
void nav_digest(std::string& out, const std::vector<nm::NavNode>& nodes) {
  // Each entry is a list and the index of its next node.
  std::vector<std::pair<const std::vector<nm::NavNode>*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      out += ')';
      stack.pop_back();
      continue;
    }
    // The index moves on before a child list is pushed, so the walk resumes after the group when
    // that list is done. The node itself lives in the tree, not on the stack.
    const nm::NavNode& node = (*list)[next++];
    if (const nm::Section* s = node.section()) {
      out += 'S';
      add_field(out, s->id);
      add_field(out, s->title);
      add_field(out, s->color);
      for (const nm::Page& p : s->pages) {
        out += 'P';
        add_field(out, p.id);
        add_field(out, p.title);
        out += std::to_string(p.level);
      }
      continue;
    }
    const nm::SectionGroup& g = *node.group();
    out += g.collapsed ? 'c' : 'G';
    add_field(out, g.id);
    add_field(out, g.title);
    // Children of a collapsed group are not drawn, so they stay out of the digest and edits among
    // them cause no rebuild.
    if (g.collapsed) continue;
    out += '(';
    // Growing the stack may move its entries, so list and next must not be used after this.
    stack.emplace_back(&g.children, 0);
  }
}

}  // namespace

// Groups nest as deep as a bundle makes them: the walk keeps its own stack
// of open wrappers instead of calling itself per level.
Element render_nav(const std::vector<nm::NavNode>& nodes, const std::string& notebook_id,
                   const std::string& active_section, const std::string& active_page, const Editor& editor,
                   const Text& status) {
  // One open level of the tree: the nodes being walked, the position in them and the elements made
  // so far.
  struct Frame {
    const std::vector<nm::NavNode>* nodes;
    std::size_t next = 0;
    std::vector<Element> out;
    // The group box that receives this level's wrapper when it closes.
    std::optional<Element> group_box;
  };
  std::vector<Frame> stack;
  // The root level has no group box; its elements are returned as a fragment.
  stack.push_back(Frame{&nodes, 0, {}, std::nullopt});
  for (;;) {
    Frame& top = stack.back();
    // A finished level is wrapped, put into its group box, and the box goes to the parent level.
    // The parent added nothing meanwhile, so order is kept. The root is tested first because it
    // has no box to fill.
    if (top.next == top.nodes->size()) {
      if (stack.size() == 1) break;
      Frame done = std::move(stack.back());
      stack.pop_back();
      Element wrapper = h("div");
      wrapper.cls(StaticText("ml-2 border-l pl-1")).children(std::move(done.out));
      done.group_box->child(std::move(wrapper));
      stack.back().out.push_back(std::move(*done.group_box));
      continue;
    }
    const nm::NavNode& node = (*top.nodes)[top.next++];
    if (const nm::Section* s = node.section()) {
      top.out.push_back(section_view(*s, notebook_id, active_section, active_page, editor, status));
      continue;
    }
    const nm::SectionGroup& g = *node.group();
    Element button = h("button");
    button.cls(StaticText("flex w-full items-center gap-1 rounded px-1 py-0.5 font-medium hover:bg-zv-header "
                          "dark:hover:bg-zv-header-dark"))
        .child(h("span").text_child(g.collapsed ? "\u25B8" : "\u25BE"))
        .text_child(g.title)
        .on("click", [editor, id = g.id](Event&) {
          editor.with_mut([&](NotesEditor& e) { e.toggle_section_group(id); });
        });
    Element box = h("div");
    box.cls(StaticText("mb-1")).child(std::move(button));
    if (g.collapsed) {
      top.out.push_back(std::move(box));
    } else {
      // The box waits in the new frame until its children are done. This push may move the frames,
      // so top is not touched again before the loop takes it anew.
      stack.push_back(Frame{&g.children, 0, {}, std::move(box)});
    }
  }
  return ui_runtime::fragment(std::move(stack.front().out));
}

Element NotebookRail(const NotebookRailProps& p) {
  const NotesEditor& ed = p.editor.read();
  const Editor editor = p.editor;
  const Text status = p.status;
  // The shared memo outlives a single render, which lets the next one reuse the drawing.
  auto& memo = ui_runtime::use_hook([] { return std::make_shared<RailMemo>(); });
  if (quietly_same(*memo, ed)) {
    // Moves the mark forward, so the next check spans only the edits made after this render.
    memo->seen = mark_now(ed);
    return *memo->drawn;
  }
  // Mark and path are taken before the digest is compared, so a matching digest also renews them
  // and the quick test can succeed next time.
  memo->seen = mark_now(ed);
  memo->active = ed.workspace.active;
  // Holds everything the buttons show: the active id, then each open id in order with title and
  // colour, or a dash if it finds no notebook. A newly drawn field must be added here too.
  std::string digest;
  add_field(digest, ed.workspace.active.notebook_id);
  for (const std::string& id : ed.workspace.open_ids) {
    add_field(digest, id);
    if (const nm::Notebook* nb = ed.workspace.notebook(id)) {
      add_field(digest, nb->title);
      add_field(digest, nb->color);
    } else {
      digest += '-';
    }
  }
  if (memo->drawn && memo->digest == digest) return *memo->drawn;
  Element rail = h("div");
  rail.cls(StaticText("np-nb-rail flex w-36 shrink-0 flex-col gap-1 overflow-y-auto border-r bg-zv-header "
                      "dark:bg-zv-header-dark p-2 text-xs dark:bg-zv-panel-dark"))
      .child(h("div")
                 .cls(StaticText("mb-1 font-semibold uppercase tracking-wide text-zv-muted dark:text-zv-muted-dark"))
                 .text_child("Notebooks"));
  for (const std::string& id : ed.workspace.open_ids) {
    const nm::Notebook* nb = ed.workspace.notebook(id);
    const std::string title = nb ? nb->title : std::string();
    Element b = h("button");
    b.cls(id == ed.workspace.active.notebook_id ? StaticText("np-nb-item np-nb-item-active") : StaticText("np-nb-item"))
        .attr("style", "border-left: 4px solid " + (nb ? css_color(nb->color, nm::kDefaultNotebookColor) : std::string("#888")))
        .text_child(title)
        .on("click", [editor, status, id, title](Event&) {
          // The notebook is looked up again at click time, because its sections may have changed
          // since the drawing. The target is the first page of the first section; if either is
          // missing, the click does nothing. Ids are copied into target before the editor is
          // changed, so no pointer into the workspace is used during the edit.
          std::optional<nm::ActivePath> target;
          if (const nm::Notebook* n = editor.peek().workspace.notebook(id)) {
            const auto sections = nm::sections_in(*n);
            if (!sections.empty() && !sections.front()->pages.empty()) {
              target = nm::ActivePath{id, sections.front()->id, sections.front()->pages.front().id};
            }
          }
          if (!target) return;
          editor.with_mut([&](NotesEditor& e) { e.select_page(target->notebook_id, target->section_id, target->page_id); });
          status.set("Opened " + title);
        });
    rail.child(std::move(b));
  }
  rail.child(h("button")
                 .cls(StaticText("mt-2 rounded border px-1 py-0.5 hover:bg-white dark:hover:bg-zv-header-dark"))
                 .text_child("+ Notebook")
                 .on("click", [editor](Event&) { editor.with_mut([](NotesEditor& e) { e.add_notebook("Notebook"); }); }));
  memo->digest = std::move(digest);
  memo->drawn = rail;
  return rail;
}

Element SectionPageRail(const SectionPageRailProps& p) {
  const NotesEditor& ed = p.editor.read();
  const Editor editor = p.editor;
  auto& memo = ui_runtime::use_hook([] { return std::make_shared<RailMemo>(); });
  if (quietly_same(*memo, ed)) {
    memo->seen = mark_now(ed);
    return *memo->drawn;
  }
  memo->seen = mark_now(ed);
  memo->active = ed.workspace.active;
  const nm::ActivePath& active = ed.workspace.active;
  // The three active ids decide the highlight, and the tree follows only if the notebook is found.
  // Without one, just the header is drawn.
  std::string digest;
  add_field(digest, active.notebook_id);
  add_field(digest, active.section_id);
  add_field(digest, active.page_id);
  if (const nm::Notebook* nb = ed.workspace.notebook(active.notebook_id)) nav_digest(digest, nb->root);
  if (memo->drawn && memo->digest == digest) return *memo->drawn;
  Element header = h("div");
  header.cls(StaticText("mb-1 flex items-center justify-between font-semibold uppercase tracking-wide text-zv-muted "
                        "dark:text-zv-muted-dark"))
      .child(h("span").text_child("Pages"))
      .child(h("button")
                 .cls(StaticText("rounded px-1 hover:bg-zv-header dark:hover:bg-zv-header-dark"))
                 .text_child("+")
                 .on("click", [editor](Event&) {
                   editor.with_mut([](NotesEditor& e) { e.add_page("Untitled", nm::TemplateKind::Blank); });
                 }));
  Element rail = h("div");
  rail.cls(StaticText("np-sec-rail flex w-52 shrink-0 flex-col overflow-y-auto border-r bg-zv-header "
                      "dark:bg-zv-header-dark p-2 text-xs dark:bg-zv-chat-dark"))
      .child(std::move(header));
  const nm::ActivePath& a = ed.workspace.active;
  if (const nm::Notebook* nb = ed.workspace.notebook(a.notebook_id)) {
    rail.child(render_nav(nb->root, a.notebook_id, a.section_id, a.page_id, editor, p.status));
  }
  memo->digest = std::move(digest);
  memo->drawn = rail;
  return rail;
}

}  // namespace office_ui::hosts::notes
