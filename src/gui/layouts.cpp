#include "gui/layouts.hpp"

#include "gui/contact_screen.hpp"

#include "drive/conflicts.hpp"
#include "drive/page.hpp"
#include "drive/save_to_drive.hpp"

#include <office_ui/hosts/unsaved.hpp>
#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/calls.hpp>
#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/contacts.hpp>
#include <parlora_ui/components/explorer.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <quarn_client/ops.hpp>
#include <support/text.hpp>
#include <ui_runtime/router.hpp>

#include "ai_native/host.hpp"
#include "gui/assets.hpp"
#include "gui/call_watch.hpp"
#include "gui/chat_page.hpp"
#include "gui/live.hpp"
#include "gui/route.hpp"
#include "gui/unbuilt.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using parlora_ui::nav::Nav;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

std::string route_path(const Route& r) { return r.to_path(); }

}  // namespace

Element NavBridge(const NavBridgeProps&) {
  const ui_runtime::Navigator navigator = ui_runtime::use_navigator();
  const Nav nav = ui_runtime::use_hook([navigator] {
    // Every way to another page (the rail, links, a call's page) leaves the
    // open document through the way-out guard, which asks first when it is
    // unsaved; a link to the page already shown leaves nothing.
    const auto found = ui_runtime::try_use_context<office_ui::hosts::unsaved::LeaveGuard>();
    const office_ui::hosts::unsaved::LeaveGuard guard = found ? *found : office_ui::hosts::unsaved::LeaveGuard{};
    auto through_guard = [navigator, guard](std::string path, bool replace) {
      auto go = [navigator, path, replace] {
        if (replace) navigator.replace(path);
        else navigator.push(path);
      };
      if (!guard || path == navigator.current()) go();
      else guard.leave(go);
    };
    return Nav::make([through_guard](NavTarget t) { through_guard(route_path(Route::from_target(t)), false); },
                     [](const NavTarget& t) { return route_path(Route::from_target(t)); },
                     [through_guard](NavTarget t) { through_guard(route_path(Route::from_target(t)), true); });
  });
  ui_runtime::provide_context(nav);
  // The AI dialogs open over whichever page is shown.
  return h("div")
      .cls("relative h-full w-full")
      .child(ui_runtime::outlet())
      .child(component(ai_native::AiHostOverlays, ai_native::AiHostOverlaysProps{}))
      .child(component(CallWatch, CallWatchProps{}));
}

NavTarget shell_target(const NavTarget& route_target, bool document_open) {
  if (route_target.kind() == NavTarget::Kind::Drive && document_open) return NavTarget::DriveDetail();
  return route_target;
}

Element AppShellRoute(const AppShellRouteProps& p) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  // The sync conflicts, known on every screen of the frame (the drive's
  // banner reads the same watch) and named on each but the Drive.
  ui_runtime::provide_context(drive::use_conflict_watch(client.api));
  const Nav nav = parlora_ui::nav::use_nav();
  const ui_runtime::Callback<void()> open_drive([nav] { nav.go(NavTarget::Drive()); });
  const NavTarget active = shell_target(p.active, client.document_open.read());
  const OwnSync& sync = client.own_sync.read();
  std::optional<parlora_ui::explorer::SyncState> shown;
  if (sync.kind != OwnSync::Kind::Unknown) shown = as_sync_state(sync);
  const bool on_drive = p.active.kind() == NavTarget::Kind::Drive;
  return ui_runtime::fragment({component(lib::AppShell, lib::AppShellProps{active, LOGO, ui_runtime::outlet(), shown}),
                               component(drive::ConflictNotice, drive::ConflictNoticeProps{on_drive, open_drive})});
}

void open_new_contact(const ClientCtx& client, const DialogFlags& dialogs) {
  client.pair_now_mode.set(client.local_only.peek());
  dialogs.add_contact_open.set(true);
}

void open_new_group(const DialogFlags& dialogs) { dialogs.new_group_open.set(true); }

Element ChatsLayoutRoute(const ChatsLayoutRouteProps& p) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  const auto dialogs = ui_runtime::use_context<DialogFlags>();
  const Callback<void()> new_contact([client, dialogs] { open_new_contact(client, dialogs); });
  const Callback<void()> new_group([dialogs] { open_new_group(dialogs); });
  return chats_layout(ChatsLayoutParts{p.active, new_contact, new_group, ui_runtime::outlet()});
}

Element CallsLayoutRoute(const CallsLayoutRouteProps& p) {
  return component(lib::CallsLayout, lib::CallsLayoutProps{p.active, ui_runtime::outlet()});
}

Element ContactsLayoutRoute(const ContactsLayoutRouteProps& p) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  const auto dialogs = ui_runtime::use_context<DialogFlags>();
  const Callback<void()> new_contact([client, dialogs] { open_new_contact(client, dialogs); });
  return contacts_layout(ContactsLayoutParts{p.active, new_contact, ui_runtime::outlet()});
}

Element SettingsLayoutRoute(const SettingsLayoutRouteProps& p) {
  return component(lib::SettingsLayout, lib::SettingsLayoutProps{p.active, std::nullopt, ui_runtime::outlet()});
}

// --- Pages.

Element Chats(const ChatsProps&) { return chats_page(); }

// The shared files of a chat or a contact, each of which can be saved to the drive.
Element ChatFiles(const ChatFilesProps& p) { return drive::save_to_drive_page(p.id, std::nullopt); }

Element CallLog(const CallLogProps&) { return component(lib::Calls, lib::CallsProps{}); }

Element CallDetails(const CallDetailsProps& p) { return component(lib::CallDetails, lib::CallDetailsProps{p.id}); }

Element Contacts(const ContactsProps&) { return component(lib::Contacts, lib::ContactsProps{}); }

Element ContactFiles(const ContactFilesProps& p) { return drive::save_to_drive_page(std::nullopt, p.id); }

Element ContactDetails(const ContactDetailsProps& p) {
  return component(ContactScreen, ContactScreenProps{p.id});
}

// Profile and ProfileSection are the settings screens of gui/profile.cpp.

Element AiChat(const AiChatProps&) { return component(ai_native::AiChat, ai_native::AiChatProps{}); }

Element Drive(const DriveProps&) { return drive::drive_route(); }

Element ActiveCallPage(const ActiveCallPageProps& p) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  const auto toast = lib::use_toast();
  const auto calls = ui_runtime::use_context<parlora_ui::CallControllerSignal>();
  const auto& ids = client.contact_ids.read();
  const auto found = ids.find(p.contact_id);
  const std::string api_id = found == ids.end() ? std::string() : found->second;
  const bool video = p.kind == "video";
  // The call's media start once per page, and for a call that rings here
  // only once it is accepted (the camera stays off while it rings, and a
  // call that ends unanswered never opens it). Whoever
  // asked first (the call's placing, its accept) is joined, not repeated.
  auto& started = ui_runtime::use_hook([] { return std::make_shared<bool>(false); });
  ui_runtime::use_effect([calls, toast, api_id, video, started, contact = p.contact_id] {
    if (*started) return;
    // A contact the page cannot name to the engine gets no media, also once
    // the names arrive: the call it shows is not that contact's session.
    if (api_id.empty()) {
      *started = true;
      return;
    }
    // Only for this contact's call while it goes on: not before it is
    // placed, not while it rings here, not once it has ended.
    using parlora_ui::call_state::CallPhase;
    const auto& current = calls.read().current;
    if (!current || current->contact_id != contact || current->phase == static_cast<std::uint8_t>(CallPhase::Incoming) ||
        current->phase == static_cast<std::uint8_t>(CallPhase::Ended)) {
      return;
    }
    *started = true;
    live_engine().spawn_call_media(toast, api_id, video);
  });
  Element remote = h("video")
                       .id("quarn-remote-video")
                       .cls("h-full w-full object-cover")
                       .flag("autoplay", true)
                       .flag("playsinline", true);
  Element self = h("video")
                     .id("quarn-self-video")
                     .cls("h-full w-full object-cover")
                     .flag("autoplay", true)
                     .flag("muted", true)
                     .flag("playsinline", true);
  return component(lib::ActiveCallPage, lib::ActiveCallPageProps{static_cast<std::size_t>(p.contact_id), p.kind,
                                                                 std::move(remote), std::move(self), false});
}

std::string joined_path(const std::vector<std::string>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

Element NotFound(const NotFoundProps& p) {
  return component(lib::NotFound, lib::NotFoundProps{joined_path(p.route)});
}

}  // namespace quarn_app::gui
