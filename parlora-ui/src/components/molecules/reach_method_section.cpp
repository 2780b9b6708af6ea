#include "parlora_ui/components/contacts.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

Element ReachMethodSection(const ReachMethodSectionProps& p) {
  Element section = h("section").cls("bg-zv-panel px-4 py-3 dark:bg-zv-panel-dark");
  section.child(h("p")
                    .cls("text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark")
                    .text_child("How you reach them"));
  section.child(h("p")
                    .cls("mt-1 text-sm text-zv-muted dark:text-zv-muted-dark")
                    .text_child("Pick one method. A contact has a single address \u2014 git, P2P, or onion."));
  section.child(h("div").cls("mt-3").child(
      component(ContactSourceChips, ContactSourceChipsProps{p.mode, p.show_tor, p.labels, p.on_mode})));
  if (!p.summary.empty()) {
    section.child(h("p")
                      .cls("mt-2 break-all font-mono text-xs text-zv-muted dark:text-zv-muted-dark")
                      .text_child(p.summary));
  }
  section.child(h("div").cls("mt-3").child(p.children.value_or(ui_runtime::empty())));
  return section;
}

}  // namespace parlora_ui::components
