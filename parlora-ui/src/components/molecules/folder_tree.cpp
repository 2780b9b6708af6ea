#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

Element TreeNodeView(const TreeNodeViewProps& p) {
  auto expanded = ui_runtime::use_signal(p.depth < 2);
  const FolderTreeNode& node = p.node;
  const bool has_children = !node.children.empty();
  const bool open = expanded.read();

  Element row = h("div")
                    .cls(std::string("flex w-full items-center gap-1 rounded-md px-2 py-1 ") +
                         (node.id == p.active_id
                              ? "bg-zv-teal/15 text-zv-teal dark:bg-zv-green/20 dark:text-zv-accent-dark"
                              : "text-zv-ink hover:bg-zv-header dark:text-zv-ink-dark dark:hover:bg-zv-header-dark"))
                    .attr("style", "padding-left: " + std::to_string(std::uint64_t{p.depth} * 12 + 8) + "px");
  if (has_children) {
    row.child(h("button")
                  .attr("type", "button")
                  .cls("inline-flex h-4 w-4 shrink-0 items-center justify-center")
                  .on("click", [expanded](Event&) { expanded.with_mut([](bool& v) { v = !v; }); })
                  .child(icon(open ? IconKind::ExpandMore : IconKind::ChevronRight, "h-3.5 w-3.5")));
  } else {
    row.child(h("span").cls("inline-block h-4 w-4 shrink-0"));
  }
  row.child(h("button")
                .attr("type", "button")
                .cls("flex min-w-0 flex-1 items-center gap-1 text-left")
                .on("click", [nav = p.on_navigate, id = node.id](Event&) { nav(id); })
                .child(icon(IconKind::Folder, "h-4 w-4 shrink-0 text-zv-teal dark:text-zv-accent-dark"))
                .child(h("span").cls("truncate").attr("title", node.name).text_child(node.name)));

  // The drop is not stopped: every enclosing row reports it too, innermost
  // first, and the explorer acts on the first report only.
  Element outer = h("div")
                      .on("dragover", [](Event& e) { e.prevent_default(); })
                      .on("drop",
                          [drop = p.on_drop_target, id = node.id](Event& e) {
                            e.prevent_default();
                            drop(id);
                          })
                      .child(std::move(row));
  if (has_children && open) {
    for (const FolderTreeNode& child : node.children) {
      outer.child(component(TreeNodeView, TreeNodeViewProps{child, p.active_id, p.depth + 1, p.on_navigate,
                                                            p.on_drop_target}));
    }
  }
  return outer;
}

Element FolderTree(const FolderTreeProps& p) {
  return h("div")
      .cls("flex h-full min-h-0 flex-col overflow-auto text-sm")
      .child(component(TreeNodeView, TreeNodeViewProps{p.node, p.active_id, 0, p.on_navigate, p.on_drop_target}));
}

}  // namespace parlora_ui::components
