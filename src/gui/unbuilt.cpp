#include "gui/unbuilt.hpp"

#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/contacts.hpp>
#include <parlora_ui/components/layout.hpp>

#include "gui/route.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using ui_runtime::component;
using ui_runtime::Element;

Element unbuilt_page(const Route& route) {
  const std::string path = route.to_path();
  return component(lib::NotFound, lib::NotFoundProps{path.substr(path.empty() ? 0 : 1)});
}

// The chats speed dial comes with the local assistant; the header menu
// keeps the library's entries.
Element chats_layout(ChatsLayoutParts parts) {
  return component(lib::ChatsLayout, lib::ChatsLayoutProps{parts.active, std::nullopt, parts.new_contact,
                                                           parts.new_group, std::nullopt, std::move(parts.outlet)});
}

Element chats_page() { return component(lib::Chats, lib::ChatsProps{}); }

Element contacts_layout(ContactsLayoutParts parts) {
  return component(lib::ContactsLayout,
                   lib::ContactsLayoutProps{parts.active, std::nullopt, parts.new_contact, std::nullopt,
                                            std::move(parts.outlet)});
}

}  // namespace quarn_app::gui
