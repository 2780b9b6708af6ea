#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

Element create_button(IconKind glyph, const char* label, MouseHandler onclick) {
  return component(Button, ButtonProps{ButtonVariant::Secondary, std::move(onclick),
                                       ui_runtime::fragment({icon(glyph, "mr-1 inline h-4 w-4"), ui_runtime::text(label)})});
}

}  // namespace

Element ExplorerToolbar(const ExplorerToolbarProps& p) {
  struct Mode {
    ExplorerViewMode mode;
    const char* title;
    IconKind glyph;
    const char* base;
  };
  static constexpr Mode kModes[] = {
      {ExplorerViewMode::Grid, "Icon grid", IconKind::GridView, "px-2 py-1.5 "},
      {ExplorerViewMode::Details, "Details list", IconKind::List,
       "px-2 py-1.5 border-l border-zv-border dark:border-zv-border-dark "},
      {ExplorerViewMode::ListPreview, "List with preview", IconKind::Visibility,
       "px-2 py-1.5 border-l border-zv-border dark:border-zv-border-dark "},
  };
  Element modes = h("div").cls("inline-flex overflow-hidden rounded-lg border border-zv-border dark:border-zv-border-dark");
  for (const Mode& m : kModes) {
    const bool current = m.mode == p.view_mode;
    modes.child(h("button")
                    .attr("type", "button")
                    .attr("title", m.title)
                    .cls(std::string(m.base) +
                         (current ? "bg-zv-teal/15 text-zv-teal dark:bg-zv-green/20 dark:text-zv-accent-dark"
                                  : "text-zv-muted hover:bg-zv-header dark:text-zv-muted-dark dark:hover:bg-zv-header-dark"))
                    .on("click", [cb = p.on_view_mode, mode = m.mode](Event&) { cb(mode); })
                    .child(icon(m.glyph, "h-4 w-4")));
  }
  return h("div")
      .cls("flex flex-wrap items-center gap-2")
      .child(create_button(IconKind::Description, "New file", p.on_create_file))
      .child(create_button(IconKind::Folder, "New folder", p.on_create_folder))
      .child(p.on_upload ? create_button(IconKind::Upload, "Upload", *p.on_upload) : ui_runtime::empty())
      .child(std::move(modes))
      .child(h("input")
                 .cls("min-w-[8rem] flex-1 rounded-lg border border-zv-border bg-transparent px-2 py-1 text-sm "
                      "dark:border-zv-border-dark")
                 .attr("placeholder", "Search")
                 .value(p.search_query)
                 .on("input", [cb = p.on_search](Event& e) { cb(e.form().value); })
                 // Keys typed here are the search's: Space, Delete and F2
                 // never reach the explorer's own bindings.
                 .on("keydown", [](Event& e) { e.stop_propagation(); }))
      .child(h("div").cls("ml-auto").child(component(SyncIndicator, SyncIndicatorProps{p.sync_state})));
}

}  // namespace parlora_ui::components
