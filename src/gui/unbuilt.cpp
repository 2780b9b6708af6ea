#include "gui/unbuilt.hpp"

#include <parlora_ui/components/contacts.hpp>
#include <parlora_ui/components/layout.hpp>

#include "gui/route.hpp"

namespace quarn_app::gui {

using ui_runtime::Element;

Element unbuilt_page(const Route& route) {
  const std::string path = route.to_path();
  return ui_runtime::component(parlora_ui::components::NotFound,
                               parlora_ui::components::NotFoundProps{path.substr(path.empty() ? 0 : 1)});
}

Element chats_layout(ChatsLayoutParts parts) { return unbuilt_page(Route::from_target(parts.active)); }

Element chats_page() { return unbuilt_page(Route::chats()); }

Element contacts_layout(ContactsLayoutParts parts) {
  namespace lib = parlora_ui::components;
  return ui_runtime::component(lib::ContactsLayout, lib::ContactsLayoutProps{parts.active, std::nullopt, parts.new_contact,
                                                                             std::nullopt, std::move(parts.outlet)});
}

}  // namespace quarn_app::gui
