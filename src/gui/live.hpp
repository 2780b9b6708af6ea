#pragma once
// The session host's side of the live engine: the program's one engine, and
// the live state of the loops made of the host's signals.
#include <parlora_ui/call_spawn.hpp>
#include <quarn_live/engine.hpp>
#include <ui_runtime/task.hpp>

#include "gui/session.hpp"

namespace quarn_app::gui {

// The program's engine on the WebRTC facade and the Tor client, made on
// first use on the interface thread.
quarn_live::LiveEngine& live_engine();

// The loops' signals under their landed names; `calls` may be empty for the
// offers round, which never reads it.
quarn_live::LiveCtx live_ctx(const Session& s, parlora_ui::CallControllerSignal calls);

// The signaling half of an offers round, given its poll's answer: true when
// it pushed.
ui_runtime::Task<bool> live_signaling(Session s, support::Json poll_answer);

}  // namespace quarn_app::gui
