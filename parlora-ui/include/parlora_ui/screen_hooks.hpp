#pragma once
// Handlers and first values that screens of other parts of the interface
// share: the incoming-call entries of the call list, the chat list pane's
// entries, the new-file dialog's reset, and the first values of a few text
// signals.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/explorer/new_file_kind.hpp"
#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/state/app_state.hpp"
#include "parlora_ui/state/call_controller.hpp"

namespace parlora_ui {


namespace screen_hooks {

// "Incoming voice" / "Incoming video": rings the first contact (1 without
// contacts), has `start_timeout` start its timeout and opens the
// active-call screen.
void start_incoming_call(CallControllerSignal calls, AppStateSignal app, const nav::Nav& nav, bool video,
                         const std::function<void(std::uint64_t)>& start_timeout);

// The call list's header menu entries: "New call" (sets `new_call`), a
// divider, "Incoming voice", "Incoming video". The timeouts of the calls
// they start belong to the application.
ui_runtime::Element use_call_list_menu_entries(ui_runtime::Signal<bool> new_call, CallControllerSignal calls,
                                               AppStateSignal app, nav::Nav nav);

// The chat list pane's first entries; each shows only with its callback.
ui_runtime::Element chat_list_menu_entries(std::optional<ui_runtime::Callback<void()>> on_new_group,
                                           std::optional<ui_runtime::Callback<void()>> on_add_contact);

// The new-file dialog's reset: each time `open` becomes true (and at the
// first render when it is), the first kind is selected and the name is
// "Untitled" with that kind's extension (".txt" without kinds).
void use_new_file_reset(bool open, const std::vector<explorer::NewFileKind>& kinds,
                        ui_runtime::Signal<std::size_t> selected_kind, ui_runtime::Signal<std::string> file_name);

// First values of screens' text signals.
ui_runtime::Signal<std::string> use_archive_name();
ui_runtime::Signal<std::string> use_new_file_name();
ui_runtime::Signal<std::string> use_drive_scope_kind();
ui_runtime::Signal<std::string> use_profile_handle(const state::AppState& state);

}  // namespace screen_hooks
}  // namespace parlora_ui
