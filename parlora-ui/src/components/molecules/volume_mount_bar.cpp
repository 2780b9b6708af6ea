#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

Element VolumeMountBar(const VolumeMountBarProps& p) {
  Element strip = h("div").cls(
      "flex flex-wrap items-center gap-2 rounded-lg border border-zv-border bg-zv-header/40 px-3 py-2 "
      "dark:border-zv-border-dark dark:bg-zv-header-dark/40");
  strip.child(icon(IconKind::Folder, "h-4 w-4 text-zv-teal dark:text-zv-accent-dark"));
  strip.child(h("span").cls("text-sm font-semibold text-zv-ink dark:text-zv-ink-dark").text_child(p.root_label));
  if (p.is_demo) {
    strip.child(h("span")
                    .cls("rounded-full bg-zv-teal/15 px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wide "
                         "text-zv-teal dark:bg-zv-green/20 dark:text-zv-accent-dark")
                    .text_child("Demo"));
  }
  if (p.status) strip.child(h("span").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(*p.status));
  Element buttons = h("div").cls("ml-auto flex flex-wrap items-center gap-2");
  if (p.allow_mount) {
    // A folder can be typed as well as chosen.
    buttons.child(h("form")
                      .cls("flex items-center gap-1")
                      .attr("action", "javascript:void(0)")
                      .on("submit",
                          [cb = p.on_mount_typed](ui_runtime::Event& e) {
                            e.prevent_default();
                            cb();
                          })
                      .child(h("input")
                                 .attr("type", "text")
                                 .attr("placeholder", "Folder path")
                                 .attr("aria-label", "Folder path")
                                 .cls("h-9 w-48 rounded-lg border border-zv-border bg-white px-2 text-sm text-zv-ink "
                                      "outline-none focus:border-zv-teal dark:border-zv-border-dark "
                                      "dark:bg-zv-panel-dark dark:text-zv-ink-dark")
                                 .value(p.typed_folder)
                                 .on("input", [cb = p.on_typed_folder](ui_runtime::Event& e) { cb(e.form().value); }))
                      .child(h("button")
                                 .attr("type", "submit")
                                 .cls("h-9 rounded-lg px-3 text-sm font-semibold text-zv-teal hover:bg-black/5 "
                                      "dark:text-zv-accent-dark dark:hover:bg-white/5")
                                 .text_child("Mount")));
    buttons.child(component(IconButton, IconButtonProps{IconKind::Folder, "Mount folder",
                                                        "flex h-10 w-10 shrink-0 items-center justify-center rounded-full "
                                                        "text-zv-teal hover:bg-black/5 dark:text-zv-accent-dark "
                                                        "dark:hover:bg-white/5",
                                                        p.on_mount}));
  }
  if (p.import_label) {
    buttons.child(component(Button, ButtonProps{ButtonVariant::Primary, p.on_import, ui_runtime::text(*p.import_label)}));
  }
  const bool reset_due = p.show_reset ? *p.show_reset : !p.is_demo;
  if (reset_due) {
    buttons.child(component(Button, ButtonProps{ButtonVariant::Secondary, p.on_demo, ui_runtime::text(p.reset_label)}));
  }
  strip.child(std::move(buttons));
  return strip;
}

}  // namespace parlora_ui::components
