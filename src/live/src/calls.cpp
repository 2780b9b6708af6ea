// Calls: the media of a call started once, the call frames, the caller's
// ring timeout, and what a change of the call controller asks for.
#include "quarn_live/calls.hpp"

#include <parlora_ui/time_util.hpp>

#include "quarn_live/engine.hpp"

namespace quarn_live {

using parlora_ui::call_state::CallController;
using parlora_ui::call_state::CallPhase;
using parlora_ui::call_state::CurrentCall;
using parlora_ui::components::ToastKind;
using parlora_ui::components::ToastMessage;
namespace chat = webrtc_core::chat;

namespace {
// The current call stores its phase as a number, so each comparison below goes through this cast.
constexpr std::uint8_t phase_of(CallPhase p) { return static_cast<std::uint8_t>(p); }
}  // namespace

// Compares two snapshots of the controller and returns what to do, in order, without doing it. An
// incoming call that ends here gives SendReject then StopMedia; an outgoing one that vanishes
// gives SendHangup then StopMedia.
std::vector<CallAction> call_transitions(const std::optional<CurrentCall>& before,
                                         const std::optional<CurrentCall>& after, bool ended_by_peer) {
  using K = CallAction::Kind;
  std::vector<CallAction> out;
  // Calls are told apart by session, not by contact, so a second call with the same contact counts
  // as a new one.
  const bool same = before && after && before->session == after->session;
  // A call that is already Ended asks for nothing more, so clearing it from the controller later
  // does not send a second hangup.
  if (before && before->phase != phase_of(CallPhase::Ended) &&
      (!same || after->phase == phase_of(CallPhase::Ended))) {
    // When the peer ended the call it needs no frame about it, but the media here still has to
    // stop.
    if (!ended_by_peer) {
      const bool rang_here = before->phase == phase_of(CallPhase::Incoming);
      out.push_back(CallAction{rang_here ? K::SendReject : K::SendHangup, before->contact_id, before->video});
    }
    out.push_back(CallAction{K::StopMedia, before->contact_id, before->video});
  }
  // When one call replaces another, the old call's closing actions are already in the list before
  // this page is opened.
  if (after && !same && after->phase == phase_of(CallPhase::Incoming)) {
    out.push_back(CallAction{K::OpenPage, after->contact_id, after->video});
  }
  // Only the step out of Incoming counts as accepting. A later change from Connecting to Active
  // adds nothing, so the accept is asked for once.
  if (same && before->phase == phase_of(CallPhase::Incoming) &&
      (after->phase == phase_of(CallPhase::Connecting) || after->phase == phase_of(CallPhase::Active))) {
    out.push_back(CallAction{K::SendAccept, after->contact_id, after->video});
    out.push_back(CallAction{K::StartMedia, after->contact_id, after->video});
  }
  return out;
}

// Searches by value through a map ordered by interface id; if two entries held the same API id,
// the smallest interface id would win.
std::optional<std::uint64_t> interface_contact(const std::map<std::uint64_t, std::string>& ids,
                                               std::string_view api_id) {
  for (const auto& [ui_id, id] : ids) {
    if (id == api_id) return ui_id;
  }
  return std::nullopt;
}

namespace {
ui_runtime::Task<void> outgoing_timeout(parlora_ui::CallControllerSignal calls, parlora_ui::AppStateSignal app,
                                        std::uint64_t session) {
  co_await parlora_ui::time_util::sleep_ms(static_cast<std::uint64_t>(kOutgoingRingMs));
  // The signals may have gone during the sleep, so both are checked before either is touched.
  if (!calls.alive() || !app.alive()) co_return;
  std::optional<parlora_ui::data::models::CallEntry> entry;
  calls.with_mut([&](CallController& c) {
    // The session must still be the one this timer was started for and still be ringing. A call
    // that was answered, or a newer one placed meanwhile, is left alone.
    if (!c.current || c.current->session != session || c.current->phase != phase_of(CallPhase::Calling)) return;
    entry = c.end_call(false);
  });
  // The entry is carried out of the controller's change and added to the app state afterwards. It
  // stays empty when the timer found nothing to end.
  if (entry) app.with_mut([&](parlora_ui::state::AppState& s) { s.prepend_call(*entry); });
}
}  // namespace

void spawn_outgoing_timeout(parlora_ui::CallControllerSignal calls, parlora_ui::AppStateSignal app,
                            std::uint64_t session) {
  ui_runtime::spawn_app(outgoing_timeout(std::move(calls), std::move(app), session));
}

// One contact's media: started, or on its way with others waiting for it.
struct LiveEngine::MediaState {
  // The map and a suspended caller each hold this through a shared pointer, so erasing the map's
  // entry does not pull it away from under a waiter.
  bool done = false;
  Done result;
  std::vector<ui_runtime::Sender<int>> waiting;
};

// The first caller for a contact does the work and gets `first` as true; later ones get false and
// the stored result. A finished entry, also a failed one, answers until stop_call_media removes
// it.
Task<LiveEngine::MediaStart> LiveEngine::start_call_media(std::string contact_id, bool video) {
  if (auto it = media_.find(contact_id); it != media_.end()) {
    std::shared_ptr<MediaState> state = it->second;
    if (!state->done) {
      // Each waiter brings its own channel. The number received is ignored: it only wakes the
      // waiter, which then reads the result from the state.
      auto ch = ui_runtime::channel<int>();
      state->waiting.push_back(ch.first);
      (void)co_await ch.second.recv();
    }
    co_return MediaStart{false, state->result};
  }
  // The entry is in the map before the first await, so a start that comes in meanwhile finds it
  // and joins.
  auto state = std::make_shared<MediaState>();
  media_[contact_id] = state;
  ++media_starts_;
  auto starting = links_->start_mic_cam(contact_id, video);
  Done result = co_await std::move(starting);
  // Each step runs only if the one before worked, so the result is the first error met, or success
  // after all three.
  if (result) {
    auto self = links_->attach_video(std::string(kSelfVideoId), std::string(kLocalSide), contact_id);
    result = co_await std::move(self);
  }
  // The remote element waits in the page for the peer's track; attaching it
  // fails only when the page cannot play media at all.
  if (result) {
    auto remote = links_->attach_video(std::string(kRemoteVideoId), std::string(kRemoteSide), contact_id);
    result = co_await std::move(remote);
  }
  // The result is stored before `done` is set and the waiters are woken, since both lead others to
  // read it.
  state->result = result;
  state->done = true;
  for (auto& tx : state->waiting) (void)tx.send(1);
  state->waiting.clear();
  co_return MediaStart{true, std::move(result)};
}

namespace {
ui_runtime::Task<void> call_media_task(LiveEngine* engine, parlora_ui::components::ToastController toast,
                                       std::string contact_id, bool video) {
  auto starting = engine->start_call_media(std::move(contact_id), video);
  const LiveEngine::MediaStart started = co_await std::move(starting);
  // Only the caller that did the start reports its failure, so several callers joining one start
  // do not show the same message again.
  if (started.first && !started.result) {
    toast.show(ToastMessage{std::string(kMediaUnavailable) + started.result.error(), std::nullopt, ToastKind::Error});
  }
}
}  // namespace

void LiveEngine::spawn_call_media(parlora_ui::components::ToastController toast, std::string contact_id, bool video) {
  ui_runtime::spawn_app(call_media_task(this, std::move(toast), std::move(contact_id), video));
}

Task<void> LiveEngine::stop_call_media(std::string contact_id) {
  // Removing the entry is what lets the next call start its media afresh. The links are told to
  // stop even when no entry was found.
  if (auto it = media_.find(contact_id); it != media_.end()) {
    // Anyone still waiting on a start hears its end.
    for (auto& tx : it->second->waiting) (void)tx.send(0);
    media_.erase(it);
  }
  auto stopping = links_->stop_media(std::move(contact_id));
  (void)co_await std::move(stopping);
}

// Goes over the data channel only, with no other route tried. A frame that cannot be written
// becomes an error here and nothing is sent.
Task<Done> LiveEngine::send_call_frame(std::string contact_id, webrtc_core::ChatFrame frame) {
  auto text = frame.to_json();
  if (!text) co_return std::unexpected(std::string("the call frame could not be written"));
  auto sending = links_->dc_send(std::move(contact_id), std::move(*text));
  co_return co_await std::move(sending);
}

// The invite needs an open data channel, but the local media starts either way, and a failed start
// is shown without ending the call.
Task<void> LiveEngine::place_call(parlora_ui::components::ToastController toast, std::string contact_id, bool video) {
  auto asking = links_->peer_open(contact_id);
  if (co_await std::move(asking)) {
    webrtc_core::ChatFrame invite{chat::CallInvite{1, video ? chat::CallMediaKind::Video : chat::CallMediaKind::Voice}};
    // A lost invite leaves the call ringing here until its timeout.
    auto sending = send_call_frame(contact_id, std::move(invite));
    (void)co_await std::move(sending);
  }
  auto starting = start_call_media(contact_id, video);
  const MediaStart started = co_await std::move(starting);
  if (started.first && !started.result) {
    toast.show(ToastMessage{std::string(kMediaUnavailable) + started.result.error(), std::nullopt, ToastKind::Error});
  }
}

// Reading the mark also removes it, so a marked session answers true once and false from then on.
bool LiveEngine::take_peer_ended(std::uint64_t session) { return peer_ended_.erase(session) > 0; }

Task<void> LiveEngine::pump_sends_for(ApiHandlePtr api, std::string contact_id, std::function<void()> on_sent) {
  // One pump per contact: a second call returns at once and its `on_sent` is dropped unused. The
  // mark goes after the pump ends, so a later call can start anew.
  if (!pumping_.insert(contact_id).second) co_return;
  auto pumping = quarn_client::files::pump_sends_on(api, transfers_, contact_id, std::move(on_sent));
  co_await std::move(pumping);
  pumping_.erase(contact_id);
}

}  // namespace quarn_live
