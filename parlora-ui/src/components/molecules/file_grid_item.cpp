#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"
#include "support/text.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

SelectClick click_of(const std::string& id, const ui_runtime::MouseData& m) {
  return SelectClick{id, m.modifiers.ctrl || m.modifiers.meta, m.modifiers.shift};
}

}  // namespace

// The handlers a tile and a row share.
Element with_item_handlers(Element e, const ExplorerItem& item, const ui_runtime::Callback<void(std::string)>& on_open,
                           const ui_runtime::Callback<void(SelectClick)>& on_select,
                           const ui_runtime::Callback<void(std::string, double, double)>& on_context) {
  return e.attr("type", "button")
      .attr("data-explorer-item", item.id)
      .attr("draggable", "true")
      .on("click", [on_select, id = item.id](Event& ev) { on_select(click_of(id, ev.mouse())); })
      .on("dblclick", [on_open, id = item.id](Event&) { on_open(id); })
      .on("contextmenu",
          [on_context, id = item.id](Event& ev) {
            ev.prevent_default();
            const auto m = ev.mouse();
            on_context(id, m.client_x, m.client_y);
          })
      .on("dragstart", [](Event&) {});
}

Element FileGridItem(const FileGridItemProps& p) {
  const ExplorerItem& item = p.item;
  Element picture = h("div").cls(
      "flex h-14 w-14 items-center justify-center overflow-hidden rounded-md text-zv-teal dark:text-zv-accent-dark");
  if (item.thumbnail && !item.thumbnail->empty()) {
    picture.child(h("img").attr("src", *item.thumbnail).attr("alt", item.name).cls("h-full w-full object-cover"));
  } else {
    picture.child(icon(explorer::item_kind_icon(item.kind), "h-10 w-10"));
  }
  // Whole class texts: no text is put together per tile.
  Element tile = h("button").cls(p.selected ? "flex w-24 flex-col items-center gap-1 rounded-lg p-2 text-center transition-colors "
                                              "ring-2 ring-zv-teal bg-zv-teal/10 dark:ring-zv-green dark:bg-zv-green/10"
                                            : "flex w-24 flex-col items-center gap-1 rounded-lg p-2 text-center transition-colors "
                                              "hover:bg-zv-header dark:hover:bg-zv-header-dark");
  return with_item_handlers(std::move(tile), item, p.on_open, p.on_select, p.on_context)
      .child(std::move(picture))
      .child(h("span")
                 .cls("w-full truncate text-xs text-zv-ink dark:text-zv-ink-dark")
                 .attr("title", support::visible_direction_controls(item.name))
                 .text_child(support::visible_direction_controls(item.name)));
}

}  // namespace parlora_ui::components
