#include "parlora_ui/screen_hooks.hpp"

#include <ui_runtime/task.hpp>

#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/profile/handle_hint.hpp"
#include "parlora_ui/call_spawn.hpp"

namespace parlora_ui {

using data::models::CallEntry;
using data::models::CallKind;
using ui_runtime::component;
using ui_runtime::Element;


namespace screen_hooks {

void start_incoming_call(CallControllerSignal calls, AppStateSignal app, const nav::Nav& nav, bool video,
                         const std::function<void(std::uint64_t)>& start_timeout) {
  const auto& contacts = app.peek().contacts;
  const std::uint64_t contact = contacts.empty() ? 1 : contacts.front().id;
  const std::uint64_t session =
      calls.with_mut([&](call_state::CallController& c) { return c.start_call(contact, CallKind::Incoming, video); });
  start_timeout(session);
  nav.go(nav::NavTarget::ActiveCall(contact, video ? "video" : "voice"));
}


Element use_call_list_menu_entries(ui_runtime::Signal<bool> new_call, CallControllerSignal calls, AppStateSignal app,
                                   nav::Nav nav) {
  using components::HeaderMenuItem;
  using components::HeaderMenuItemProps;
  // The timeout is the application's: ringing navigates away from the list.
  const std::function<void(std::uint64_t)> start_timeout = [calls, app](std::uint64_t s) {
    call_spawn::spawn_incoming_timeout(calls, app, s);
  };
  return ui_runtime::fragment({
      component(HeaderMenuItem, HeaderMenuItemProps{"New call", IconKind::Call, false,
                                                    ui_runtime::Callback<void()>([new_call] { new_call.set(true); })}),
      component(components::HeaderMenuDivider, components::HeaderMenuDividerProps{}),
      component(HeaderMenuItem,
                HeaderMenuItemProps{"Incoming voice", IconKind::CallReceived, false,
                                    ui_runtime::Callback<void()>([calls, app, nav, start_timeout] {
                                      start_incoming_call(calls, app, nav, false, start_timeout);
                                    })}),
      component(HeaderMenuItem,
                HeaderMenuItemProps{"Incoming video", IconKind::Videocam, false,
                                    ui_runtime::Callback<void()>([calls, app, nav, start_timeout] {
                                      start_incoming_call(calls, app, nav, true, start_timeout);
                                    })}),
  });
}

Element chat_list_menu_entries(std::optional<ui_runtime::Callback<void()>> on_new_group,
                               std::optional<ui_runtime::Callback<void()>> on_add_contact) {
  using components::HeaderMenuItem;
  using components::HeaderMenuItemProps;
  std::vector<Element> entries;
  if (on_new_group) {
    entries.push_back(component(HeaderMenuItem, HeaderMenuItemProps{"New group", IconKind::Group, false,
                                                                     ui_runtime::Callback<void()>([cb = *on_new_group] { cb(); })}));
  }
  if (on_add_contact) {
    entries.push_back(component(HeaderMenuItem,
                                HeaderMenuItemProps{"Add contact", IconKind::PersonAdd, false,
                                                    ui_runtime::Callback<void()>([cb = *on_add_contact] { cb(); })}));
  }
  return ui_runtime::fragment(std::move(entries));
}

void use_new_file_reset(bool open, const std::vector<explorer::NewFileKind>& kinds,
                        ui_runtime::Signal<std::size_t> selected_kind, ui_runtime::Signal<std::string> file_name) {
  const std::string extension = kinds.empty() ? std::string(".txt") : kinds.front().extension;
  ui_runtime::use_effect(open, [open, extension, selected_kind, file_name] {
    if (!open) return;
    selected_kind.set(0);
    file_name.set("Untitled" + extension);
  });
}

ui_runtime::Signal<std::string> use_archive_name() { return ui_runtime::use_signal(std::string("archive.zip")); }
ui_runtime::Signal<std::string> use_new_file_name() { return ui_runtime::use_signal(std::string("Untitled.txt")); }
ui_runtime::Signal<std::string> use_drive_scope_kind() { return ui_runtime::use_signal(std::string("personal")); }
ui_runtime::Signal<std::string> use_profile_handle(const state::AppState& state) {
  return ui_runtime::use_signal_with([&state] { return profile::profile_handle_hint(state.me.subtitle); });
}

}  // namespace screen_hooks
}  // namespace parlora_ui
