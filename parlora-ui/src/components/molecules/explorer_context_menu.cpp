#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

Element MenuItem(const MenuItemProps& p) {
  return h("button")
      .attr("type", "button")
      .cls("block w-full px-3 py-1.5 text-left text-sm text-zv-ink hover:bg-zv-header dark:text-zv-ink-dark "
           "dark:hover:bg-zv-header-dark")
      .on("click", [cb = p.onclick](Event& e) { cb(e); })
      .text_child(p.label);
}

namespace {

Element divider() { return h("div").cls("my-1 border-t border-zv-border dark:border-zv-border-dark"); }

}  // namespace

Element ExplorerContextMenu(const ExplorerContextMenuProps& p) {
  if (!p.open) return ui_runtime::empty();
  using Kind = ExplorerContextAction::Kind;
  auto entry = [&p](std::string label, ExplorerContextAction action) {
    return component(MenuItem, MenuItemProps{std::move(label), MouseHandler([cb = p.on_action, action](Event&) {
                                               cb(action);
                                             })});
  };
  Element panel = h("div")
                      .cls("absolute z-[61] min-w-[11rem] overflow-hidden rounded-lg border border-zv-border bg-white "
                           "py-1 shadow-lg dark:border-zv-border-dark dark:bg-zv-panel-dark")
                      .attr("style", "left: " + explorer::css_number(p.x) + "px; top: " + explorer::css_number(p.y) + "px")
                      // The page keeps it inside the window, above or
                      // beside the pointer where it fits, scrolling when
                      // taller than the window.
                      .attr("data-fit-view", "")
                      .on("click", [](Event& e) { e.stop_propagation(); });
  if (p.trash) {
    if (p.has_target) {
      panel.child(entry("Open", {Kind::Open, {}}));
      if (p.can_download) panel.child(entry("Download", {Kind::Download, {}}));
      panel.child(divider());
      panel.child(entry("Restore", {Kind::Restore, {}}));
      panel.child(entry("Delete permanently", {Kind::Delete, {}}));
    } else {
      panel.child(entry("Empty trash", {Kind::EmptyTrash, {}}));
    }
  } else if (p.has_target) {
    panel.child(entry("Open", {Kind::Open, {}}));
    if (!p.open_with.empty()) {
      panel.child(divider());
      panel.child(h("div")
                      .cls("px-3 py-1 text-[10px] font-semibold uppercase tracking-wide text-zv-muted "
                           "dark:text-zv-muted-dark")
                      .text_child("Open with"));
      for (const OpenWithChoice& choice : p.open_with) {
        panel.child(entry("  " + choice.label, {Kind::OpenWith, choice.key}).key(choice.key));
      }
    }
    if (p.can_compress || p.can_download) {
      panel.child(divider());
      if (p.can_compress) panel.child(entry("Compress\u2026", {Kind::Compress, {}}));
      if (p.can_download) panel.child(entry("Download", {Kind::Download, {}}));
    }
    if (p.writable) {
      panel.child(divider());
      panel.child(entry("Rename", {Kind::Rename, {}}));
      panel.child(entry("Delete", {Kind::Delete, {}}));
      panel.child(divider());
    }
  }
  if (p.writable && !p.trash) {
    panel.child(entry("New file", {Kind::NewFile, {}}));
    panel.child(entry("New folder", {Kind::NewFolder, {}}));
  }
  return h("div")
      .cls("fixed inset-0 z-[60]")
      .on("click", [close = p.on_close](Event& e) { close(e); })
      .on("contextmenu",
          [close = p.on_close](Event& e) {
            e.prevent_default();
            close(e);
          })
      .child(std::move(panel));
}

}  // namespace parlora_ui::components
