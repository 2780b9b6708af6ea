/*
 * Turns the parts a section hands over into elements of the interface library, holding no state of
 * its own: callbacks are copied into the props, while each outlet is moved into its layout.
 */
#include "gui/unbuilt.hpp"

#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/contacts.hpp>
#include <parlora_ui/components/layout.hpp>

#include "ai_native/host.hpp"
#include "gui/route.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using ui_runtime::component;
using ui_runtime::Element;

Element unbuilt_page(const Route& route) {
  const std::string path = route.to_path();
  // Drops the path's first character, so "/files" is shown as "files". An empty path starts at 0
  // instead, since substr(1) on an empty string throws.
  return component(lib::NotFound, lib::NotFoundProps{path.substr(path.empty() ? 0 : 1)});
}

// The header menu keeps the library's entries; the speed dial opens the
// local AI, a new contact or a new group.
Element chats_layout(ChatsLayoutParts parts) {
  // The same two callbacks also go to the layout below, so they are copied here; moving them would
  // leave the layout's unusable.
  Element fab = component(ai_native::ChatsSpeedDial, ai_native::ChatsSpeedDialProps{parts.new_contact, parts.new_group});
  return component(lib::ChatsLayout, lib::ChatsLayoutProps{parts.active, std::nullopt, parts.new_contact,
                                                           parts.new_group, std::move(fab), std::move(parts.outlet)});
}

Element chats_page() { return component(lib::Chats, lib::ChatsProps{}); }

Element contacts_layout(ContactsLayoutParts parts) {
  return component(lib::ContactsLayout,
                   lib::ContactsLayoutProps{parts.active, std::nullopt, parts.new_contact, std::nullopt,
                                            std::move(parts.outlet)});
}

}  // namespace quarn_app::gui
