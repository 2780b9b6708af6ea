#pragma once
// The timed phases of a call. Each task holds copies of the signal handles
// and its session number, and changes nothing once another session is
// current or the call has ended (phase 4 is never moved).
#include <cstdint>

#include <ui_runtime/reactive.hpp>

#include "parlora_ui/state/app_state.hpp"
#include "parlora_ui/state/call_controller.hpp"

namespace parlora_ui {

using CallControllerSignal = ui_runtime::Signal<call_state::CallController>;
using AppStateSignal = ui_runtime::Signal<state::AppState>;

namespace call_spawn {

inline constexpr std::uint64_t kConnectingAfterMs = 1500;
inline constexpr std::uint64_t kActiveAfterConnectingMs = 1000;
inline constexpr std::uint64_t kAcceptToActiveMs = 800;
inline constexpr std::uint64_t kTickMs = 1000;
inline constexpr std::int64_t kIncomingTimeoutMs = 20000;

// Calling -> connecting after 1500 ms -> active 1000 ms later. Belongs to
// the application: it outlives the screen that started the call.
void spawn_outbound_phases(CallControllerSignal calls, std::uint64_t session);

// After 20000 ms a call of `session` still ringing becomes a missed entry at
// the front of the call history. Belongs to the application, since ringing
// navigates away from the screen that started it.
void spawn_incoming_timeout(CallControllerSignal calls, AppStateSignal app, std::uint64_t session);

// Active 800 ms after an accept; a task of the calling component.
void spawn_connect_then_active(CallControllerSignal calls, std::uint64_t session);

// One second more every second while the call is active; a task of the
// calling component. The count stops at the largest 32-bit value.
void spawn_elapsed_ticker(CallControllerSignal calls, std::uint64_t session);

}  // namespace call_spawn
}  // namespace parlora_ui
