#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

Element ManageProfilePanel(const ManageProfilePanelProps& p) {
  Element root = h("section").cls("flex flex-col gap-3 bg-zv-panel px-4 py-3 dark:bg-zv-panel-dark");
  root.child(h("p")
                 .cls("text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark")
                 .child(text("Manage profile")));
  root.child(component(FormField, FormFieldProps{"Display name", p.display_name, "text", p.on_display_name}));
  root.child(component(FormField, FormFieldProps{"Handle", p.handle, "text", p.on_handle}));
  if (!p.error.empty()) {
    root.child(h("p")
                   .attr("role", "alert")
                   .cls("rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-700 dark:text-red-300")
                   .child(text(p.error)));
  }
  root.child(h("div").cls("flex justify-end").child(component(
      Button, ButtonProps{ButtonVariant::Primary, p.on_save, text(p.busy ? "Saving\u2026" : "Save")})));
  return root;
}

}  // namespace parlora_ui::components
