#include <algorithm>

#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

Element NewFileDialog(const NewFileDialogProps& p) {
  auto selected_kind = ui_runtime::use_signal<std::size_t>(0);
  auto file_name = ui_runtime::use_signal(std::string("Untitled.txt"));
  const std::string default_ext = p.kinds.empty() ? std::string(".txt") : p.kinds.front().extension;
  // Every opening starts again from the first type and its extension.
  ui_runtime::use_effect(p.open, [open = p.open, selected_kind, file_name, default_ext] {
    if (!open) return;
    selected_kind.set(0);
    file_name.set("Untitled" + default_ext);
  });
  if (!p.open || p.kinds.empty()) return ui_runtime::empty();

  const std::size_t current = std::min(selected_kind.read(), p.kinds.size() - 1);
  const std::string name = file_name.read();
  const bool valid = explorer::valid_entry_name(name).has_value();
  const std::vector<NewFileKind> kinds = p.kinds;

  auto create = [file_name, selected_kind, kinds, on_create = p.on_create] {
    const auto trimmed = explorer::valid_entry_name(file_name.peek());
    if (!trimmed) return;
    const NewFileKind& kind = kinds[std::min(selected_kind.peek(), kinds.size() - 1)];
    file_name.set("");
    on_create(NewFileRequest{*trimmed, kind.key, kind.template_bytes});
  };
  auto dismiss = [file_name, on_close = p.on_close] {
    file_name.set("");
    on_close();
  };

  Element grid = h("div").cls("grid grid-cols-2 gap-2 sm:grid-cols-3").attr("role", "listbox").attr("aria-label", "File type");
  for (std::size_t i = 0; i < p.kinds.size(); ++i) {
    const NewFileKind& k = p.kinds[i];
    const bool is_current = i == current;
    grid.child(h("button")
                   .attr("type", "button")
                   .attr("role", "option")
                   .attr("aria-selected", is_current ? "true" : "false")
                   .cls(std::string("flex flex-col items-start gap-1 rounded-lg p-3 text-left transition-colors ") +
                        (is_current ? "ring-2 ring-zv-teal bg-zv-teal/10 dark:ring-zv-green dark:bg-zv-green/10"
                                    : "border border-zv-border hover:bg-zv-header dark:border-zv-border-dark "
                                      "dark:hover:bg-zv-header-dark"))
                   .on("click",
                       [i, ext = k.extension, kinds, selected_kind, file_name](Event&) {
                         const std::size_t at = selected_kind.peek();
                         const std::string old_ext = at < kinds.size() ? kinds[at].extension : std::string();
                         selected_kind.set(i);
                         file_name.set(explorer::apply_extension(file_name.peek(), old_ext, ext));
                       })
                   .child(h("div")
                              .cls("flex items-center gap-2 text-zv-teal dark:text-zv-accent-dark")
                              .child(icon(k.icon, "h-6 w-6 shrink-0"))
                              .child(h("span").cls("text-sm font-semibold text-zv-ink dark:text-zv-ink-dark").text_child(k.label)))
                   .child(h("span").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(k.description)));
  }

  Element body =
      h("div")
          .cls("flex flex-col gap-4")
          .child(h("p")
                     .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                     .text_child("Choose a type, name the file, then Create to open it."))
          .child(std::move(grid))
          .child(h("div")
                     .cls("flex flex-col gap-1")
                     .child(h("label")
                                .cls("text-xs font-semibold uppercase tracking-wide text-zv-muted dark:text-zv-muted-dark")
                                .attr("for", "new-file-name")
                                .text_child("Name"))
                     .child(h("input")
                                .attr("id", "new-file-name")
                                .cls("w-full rounded-lg border border-zv-border bg-transparent px-3 py-2 text-sm "
                                     "text-zv-ink dark:border-zv-border-dark dark:text-zv-ink-dark")
                                .value(name)
                                .on("input", [file_name](Event& e) { file_name.set(e.form().value); })
                                .on("keydown", [create](Event& e) {
                                  if (e.keyboard().key == "Enter") create();
                                })));
  Element footer = ui_runtime::fragment({
      component(Button, ButtonProps{ButtonVariant::Secondary, MouseHandler([dismiss](Event&) { dismiss(); }),
                                    ui_runtime::text("Cancel")}),
      h("div")
          .cls(valid ? "" : "opacity-50 pointer-events-none")
          .child(component(Button, ButtonProps{ButtonVariant::Primary, MouseHandler([create](Event&) { create(); }),
                                               ui_runtime::text("Create")})),
  });
  return component(OverlayDialog, OverlayDialogProps{"Create file", true, MouseHandler([dismiss](Event&) { dismiss(); }),
                                                     std::move(body), std::move(footer)});
}

}  // namespace parlora_ui::components
