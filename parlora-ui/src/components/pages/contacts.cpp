#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

Element Contacts(const ContactsProps&) {
  Element card = h("div").cls("max-w-md rounded-2xl bg-zv-panel/90 px-8 py-10 shadow-sm dark:bg-zv-panel-dark/90");
  // The people glyph: the icon table draws it for Group.
  card.child(h("div").cls("mb-4 flex justify-center text-zv-teal dark:text-zv-green").child(icon(IconKind::Group, "h-14 w-14")));
  card.child(h("h2").cls("text-2xl font-light text-zv-ink dark:text-zv-ink-dark").text_child("Contacts"));
  card.child(h("p")
                 .cls("mt-3 text-sm leading-relaxed text-zv-muted dark:text-zv-muted-dark")
                 .text_child("Select a contact on the left to see their details \u2014 or open one from the list on mobile."));
  return component(PatternBackground,
                   PatternBackgroundProps{"h-full w-full bg-zv-chat dark:bg-zv-chat-dark",
                                          h("div")
                                              .cls("relative z-10 flex h-full flex-col items-center justify-center px-6 "
                                                   "text-center")
                                              .child(card),
                                          PatternStyle::Leaves});
}

}  // namespace parlora_ui::components
