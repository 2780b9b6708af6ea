#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;

Element ContactsLayout(const ContactsLayoutProps& p) {
  return component(ListSplit,
                   ListSplitProps{component(ContactListPane, ContactListPaneProps{p.current, p.on_add, p.on_retry, p.menu}),
                                  p.children, open_contact_of(p.current).has_value()});
}

}  // namespace parlora_ui::components
