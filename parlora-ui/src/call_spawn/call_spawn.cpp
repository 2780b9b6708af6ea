#include "parlora_ui/call_spawn.hpp"

#include <limits>

#include <ui_runtime/task.hpp>

#include "parlora_ui/time_util.hpp"

namespace parlora_ui::call_spawn {

using call_state::CallController;
using call_state::CallPhase;
using data::models::CallEntry;
using data::models::CallKind;

namespace {

constexpr std::uint8_t phase_of(CallPhase p) { return static_cast<std::uint8_t>(p); }

bool same_session(const CallController& c, std::uint64_t session) {
  return c.current && c.current->session == session;
}

// Moves the call of `session` to `to` unless it has ended; false when the
// check fails (the task then stops).
bool advance(CallControllerSignal calls, std::uint64_t session, CallPhase to) {
  if (!calls.alive()) return false;
  bool moved = false;
  calls.with_mut([&](CallController& c) {
    if (!same_session(c, session) || c.current->phase == phase_of(CallPhase::Ended)) return;
    c.current->phase = phase_of(to);
    if (to == CallPhase::Active) c.current->elapsed_secs = 0;
    moved = true;
  });
  return moved;
}

ui_runtime::Task<void> outbound(CallControllerSignal calls, std::uint64_t session) {
  co_await time_util::sleep_ms(kConnectingAfterMs);
  if (!advance(calls, session, CallPhase::Connecting)) co_return;
  co_await time_util::sleep_ms(kActiveAfterConnectingMs);
  advance(calls, session, CallPhase::Active);
}

ui_runtime::Task<void> connect(CallControllerSignal calls, std::uint64_t session) {
  co_await time_util::sleep_ms(kAcceptToActiveMs);
  advance(calls, session, CallPhase::Active);
}

bool ticking(const CallController& c, std::uint64_t session) {
  return same_session(c, session) && c.current->phase == phase_of(CallPhase::Active);
}

ui_runtime::Task<void> ticker(CallControllerSignal calls, std::uint64_t session) {
  for (;;) {
    co_await time_util::sleep_ms(kTickMs);
    if (!calls.alive() || !ticking(calls.peek(), session)) co_return;
    calls.with_mut([&](CallController& c) {
      if (!ticking(c, session)) return;
      if (c.current->elapsed_secs < std::numeric_limits<std::uint32_t>::max()) ++c.current->elapsed_secs;
    });
  }
}

ui_runtime::Task<void> incoming_timeout(CallControllerSignal calls, AppStateSignal app, std::uint64_t session) {
  co_await time_util::sleep_ms(kIncomingTimeoutMs);
  if (!calls.alive() || !app.alive()) co_return;
  // The controller first, the interface state inside it: the state is
  // released first.
  calls.with_mut([&](CallController& c) {
    if (!same_session(c, session) || c.current->phase != phase_of(CallPhase::Incoming)) return;
    const std::uint64_t contact = c.current->contact_id;
    const bool video = c.current->video;
    c.current.reset();
    const std::uint64_t id = c.take_history_id();
    app.with_mut([&](state::AppState& s) { s.prepend_call(CallEntry{"Just now", id, contact, video, CallKind::Missed}); });
  });
}

}  // namespace

void spawn_outbound_phases(CallControllerSignal calls, std::uint64_t session) {
  ui_runtime::spawn_app(outbound(calls, session));
}

void spawn_incoming_timeout(CallControllerSignal calls, AppStateSignal app, std::uint64_t session) {
  ui_runtime::spawn_app(incoming_timeout(calls, app, session));
}

void spawn_connect_then_active(CallControllerSignal calls, std::uint64_t session) {
  ui_runtime::spawn(connect(calls, session));
}

void spawn_elapsed_ticker(CallControllerSignal calls, std::uint64_t session) {
  ui_runtime::spawn(ticker(calls, session));
}

}  // namespace parlora_ui::call_spawn
