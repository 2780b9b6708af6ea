#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

ui_runtime::Element Contacts(const ContactsProps&) {
  // The people glyph: the icon table draws it for Group.
  return welcome_pane(IconKind::Group, "Contacts",
                      "Select a contact on the left to see their details \u2014 or open one from the list on mobile.");
}

}  // namespace parlora_ui::components
