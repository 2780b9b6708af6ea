/*
 * Turns each change of the current call into call frames, media starts and stops, and a move to
 * the call page. An effect compares the call it saw last with the present one, gets the actions
 * between them from call_transitions and passes them to act in order. Navigation happens directly,
 * while frames and media go to the live engine without the effect waiting for them.
 */
#include "gui/call_watch.hpp"

#include <memory>
#include <optional>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/nav.hpp>
#include <quarn_live/calls.hpp>
#include <ui_runtime/reactive.hpp>

#include "gui/contexts.hpp"
#include "gui/live.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
namespace chat = webrtc_core::chat;
using parlora_ui::call_state::CallPhase;
using parlora_ui::call_state::CurrentCall;
using parlora_ui::nav::NavTarget;
using quarn_live::CallAction;

namespace {

ui_runtime::Task<void> send_frame(std::string contact, webrtc_core::ChatFrame frame) {
  // A link that is down loses the frame; the peer's own timeout ends its side.
  auto sending = live_engine().send_call_frame(std::move(contact), std::move(frame));
  (void)co_await std::move(sending);
}

ui_runtime::Task<void> stop_media(std::string contact) {
  auto stopping = live_engine().stop_call_media(std::move(contact));
  co_await std::move(stopping);
}

void act(const CallAction& a, std::uint64_t session, const ClientCtx& client, const lib::ToastController* toast,
         const parlora_ui::nav::Nav& nav) {
  using K = CallAction::Kind;
  if (a.kind == K::OpenPage) {
    nav.go(NavTarget::ActiveCall(a.contact, a.video ? "video" : "voice"));
    return;
  }
  const auto& ids = client.contact_ids.peek();
  // Actions carry the interface's contact id, the engine takes the mapped one. Without a mapping
  // the action is dropped; OpenPage needs none, so it is handled earlier.
  const auto it = ids.find(a.contact);
  if (it == ids.end()) return;
  const std::string& contact = it->second;
  switch (a.kind) {
    case K::SendAccept: ui_runtime::spawn_app(send_frame(contact, webrtc_core::ChatFrame{chat::CallAccept{session}})); break;
    case K::SendReject: ui_runtime::spawn_app(send_frame(contact, webrtc_core::ChatFrame{chat::CallReject{session}})); break;
    case K::SendHangup: ui_runtime::spawn_app(send_frame(contact, webrtc_core::ChatFrame{chat::CallHangup{session}})); break;
    case K::StartMedia:
      if (toast != nullptr) live_engine().spawn_call_media(*toast, contact, a.video);
      break;
    case K::StopMedia: ui_runtime::spawn_app(stop_media(contact)); break;
    case K::OpenPage: break;
  }
}

}  // namespace

ui_runtime::Element CallWatch(const CallWatchProps&) {
  const auto calls = ui_runtime::try_use_context<parlora_ui::CallControllerSignal>();
  const auto client = ui_runtime::try_use_context<ClientCtx>();
  const auto toast = ui_runtime::try_use_context<lib::ToastController>();
  const parlora_ui::nav::Nav nav = parlora_ui::nav::use_nav();
  // Shared by pointer, so the effect's copy of the capture still updates the value the next run
  // compares with.
  auto& before = ui_runtime::use_hook([] { return std::make_shared<std::optional<CurrentCall>>(); });
  ui_runtime::use_effect([calls, client, toast, nav, before] {
    if (!calls || !client) return;
    const std::optional<CurrentCall> now = calls->read().current;
    const std::optional<CurrentCall> was = *before;
    *before = now;
    if (!was && !now) return;
    // A replaced call counts as ended too: going from session 7 to session 9 ends 7 although a
    // call is still current.
    const bool ended = was && (!now || now->session != was->session ||
                               now->phase == static_cast<std::uint8_t>(CallPhase::Ended));
    const bool by_peer = ended && live_engine().take_peer_ended(was->session);
    for (const CallAction& a : quarn_live::call_transitions(was, now, by_peer)) {
      // With session 7 for contact A replaced by 9 for B, an action for A carries 7 and one for B
      // carries 9. If both are for A, it carries 9.
      const std::uint64_t session = (now && now->contact_id == a.contact) ? now->session : (was ? was->session : 0);
      act(a, session, *client, toast ? &*toast : nullptr, nav);
    }
  });
  return ui_runtime::empty();
}

}  // namespace quarn_app::gui
