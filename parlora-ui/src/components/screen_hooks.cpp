#include "parlora_ui/screen_hooks.hpp"

#include <ui_runtime/task.hpp>

#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/profile/handle_hint.hpp"
#include "parlora_ui/time_util.hpp"

namespace parlora_ui {

using data::models::CallEntry;
using data::models::CallKind;
using ui_runtime::component;
using ui_runtime::Element;

namespace call_spawn {
namespace {

ui_runtime::Task<void> incoming_timeout(CallControllerSignal calls, AppStateSignal app, std::uint64_t session) {
  co_await time_util::sleep_ms(kIncomingTimeoutMs);
  if (!calls.alive() || !app.alive()) co_return;
  // The controller first, the interface state inside it: the state is
  // released first.
  calls.with_mut([&](call_state::CallController& c) {
    if (!c.current || c.current->session != session ||
        c.current->phase != static_cast<std::uint8_t>(call_state::CallPhase::Incoming)) {
      return;
    }
    const std::uint64_t contact = c.current->contact_id;
    const bool video = c.current->video;
    c.current.reset();
    const std::uint64_t id = c.take_history_id();
    app.with_mut([&](state::AppState& s) { s.prepend_call(CallEntry{"Just now", id, contact, video, CallKind::Missed}); });
  });
}

}  // namespace

void spawn_incoming_timeout(CallControllerSignal calls, AppStateSignal app, std::uint64_t session) {
  ui_runtime::spawn(incoming_timeout(calls, app, session));
}

}  // namespace call_spawn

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

namespace {

// Runs in the call list's scope and starts each timeout there.
ui_runtime::Task<void> timeouts_of(ui_runtime::Receiver<std::uint64_t> sessions, CallControllerSignal calls,
                                   AppStateSignal app) {
  while (auto session = co_await sessions.recv()) call_spawn::spawn_incoming_timeout(calls, app, *session);
}

}  // namespace

Element use_call_list_menu_entries(ui_runtime::Signal<bool> new_call, CallControllerSignal calls, AppStateSignal app,
                                   nav::Nav nav) {
  using components::HeaderMenuItem;
  using components::HeaderMenuItemProps;
  const auto& sessions = ui_runtime::use_hook([calls, app] {
    auto [tx, rx] = ui_runtime::channel<std::uint64_t>();
    ui_runtime::spawn(timeouts_of(std::move(rx), calls, app));
    return tx;
  });
  const std::function<void(std::uint64_t)> start_timeout = [tx = sessions](std::uint64_t s) { tx.send(s); };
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
