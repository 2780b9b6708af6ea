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

Element section_view(const nm::Section& s, const std::string& notebook_id, const std::string& active_section,
                     const std::string& active_page, const Editor& editor, const Text& status) {
  Element box = h("div");
  box.cls(StaticText("mb-2"));
  box.child(h("div")
                .cls(StaticText("mb-0.5 truncate rounded px-1 py-0.5 font-semibold text-white"))
                .attr("style", "background:" + css_color(s.color, nm::kDefaultSectionColor))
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

}  // namespace

// Groups nest as deep as a bundle makes them: the walk keeps its own stack
// of open wrappers instead of calling itself per level.
Element render_nav(const std::vector<nm::NavNode>& nodes, const std::string& notebook_id,
                   const std::string& active_section, const std::string& active_page, const Editor& editor,
                   const Text& status) {
  struct Frame {
    const std::vector<nm::NavNode>* nodes;
    std::size_t next = 0;
    std::vector<Element> out;
    // The group box that receives this level's wrapper when it closes.
    std::optional<Element> group_box;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&nodes, 0, {}, std::nullopt});
  for (;;) {
    Frame& top = stack.back();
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
      stack.push_back(Frame{&g.children, 0, {}, std::move(box)});
    }
  }
  return ui_runtime::fragment(std::move(stack.front().out));
}

Element NotebookRail(const NotebookRailProps& p) {
  const NotesEditor& ed = p.editor.read();
  const Editor editor = p.editor;
  const Text status = p.status;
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
  return rail;
}

Element SectionPageRail(const SectionPageRailProps& p) {
  const NotesEditor& ed = p.editor.read();
  const Editor editor = p.editor;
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
  return rail;
}

}  // namespace office_ui::hosts::notes
