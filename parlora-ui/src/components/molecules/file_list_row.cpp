#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"
#include "support/text.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::h;

Element with_item_handlers(Element e, const ExplorerItem& item, const ui_runtime::Callback<void(std::string)>& on_open,
                           const ui_runtime::Callback<void(SelectClick)>& on_select,
                           const ui_runtime::Callback<void(std::string, double, double)>& on_context);

Element FileListRow(const FileListRowProps& p) {
  const ExplorerItem& item = p.item;
  Element name = h("span").cls("flex min-w-0 items-center gap-2 text-zv-ink dark:text-zv-ink-dark");
  if (item.thumbnail && !item.thumbnail->empty()) {
    name.child(h("img").attr("src", *item.thumbnail).attr("alt", "").cls("h-5 w-5 shrink-0 rounded object-cover"));
  } else {
    name.child(icon(explorer::item_kind_icon(item.kind), "h-4 w-4 shrink-0 text-zv-teal dark:text-zv-accent-dark"));
  }
  name.child(h("span").cls("truncate").attr("title", support::visible_direction_controls(item.name))
                     .text_child(support::visible_direction_controls(item.name)));
  Element row = h("button").cls(
      std::string("grid w-full grid-cols-[1fr_6rem_5rem_7rem] items-center gap-2 border-b border-zv-border px-3 py-2 "
                  "text-left text-sm transition-colors dark:border-zv-border-dark ") +
      (p.selected ? "bg-zv-teal/10 dark:bg-zv-green/10" : "hover:bg-zv-header dark:hover:bg-zv-header-dark"));
  return with_item_handlers(std::move(row), item, p.on_open, p.on_select, p.on_context)
      .child(std::move(name))
      .child(h("span")
                 .cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark")
                 .text_child(std::string(explorer::item_kind_label(item.kind))))
      .child(h("span")
                 .cls("truncate text-right text-xs text-zv-muted dark:text-zv-muted-dark")
                 .text_child(explorer::format_size(item.size)))
      .child(h("span")
                 .cls("truncate text-right text-xs text-zv-muted dark:text-zv-muted-dark")
                 .text_child(item.modified ? *item.modified : std::string("\u2014")));
}

}  // namespace parlora_ui::components
