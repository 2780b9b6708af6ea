#pragma once
// Where the sections' screens of the interface library plug in, and the
// page of routes whose screens are not built yet: those keep the
// application frame (the section's rail link stays) and show the not-found
// page with the route's path.
#include <parlora_ui/nav.hpp>
#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace quarn_app::gui {

struct Route;

struct ChatsLayoutParts {
  parlora_ui::nav::NavTarget active;
  ui_runtime::Callback<void()> new_contact;
  ui_runtime::Callback<void()> new_group;
  ui_runtime::Element outlet;
};
// The chat section's layout around the outlet.
ui_runtime::Element chats_layout(ChatsLayoutParts parts);
// The chat list page.
ui_runtime::Element chats_page();

struct ContactsLayoutParts {
  parlora_ui::nav::NavTarget active;
  ui_runtime::Callback<void()> new_contact;
  ui_runtime::Element outlet;
};
// The contacts section's list beside the outlet.
ui_runtime::Element contacts_layout(ContactsLayoutParts parts);

// The not-found page for a route whose page is not built yet.
ui_runtime::Element unbuilt_page(const Route& route);

}  // namespace quarn_app::gui
