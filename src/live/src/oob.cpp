// Out-of-band codes: an invite minted, a pasted code applied, and the wait
// until the link is up and the peer's hello says who it is.
#include <utility>

#include <webrtc_core/signaling.hpp>

#include "quarn_live/engine.hpp"

namespace quarn_live {

// Gives the code both as the JSON that create_offer returned and as the QR payload made from it,
// which is the form apply_oob_code parses back. The link layer is waited for first, so a helper
// that did not load and a webview without RTCPeerConnection each fail with their own message
// before an offer is tried.
Task<std::expected<LiveEngine::Code, std::string>> LiveEngine::mint_oob_invite(std::string id) {
  // A new code's pairing is not one that ended before it.
  if (id == kPairId) paired_unclaimed_.reset();
  auto waiting = links_->wait_ready(8000);
  const WebrtcPeerReady ready = co_await std::move(waiting);
  if (ready == WebrtcPeerReady::NoHelper) co_return std::unexpected(std::string("WebrtcPeer did not load."));
  if (ready == WebrtcPeerReady::NoRtc) co_return std::unexpected(std::string("This webview has no RTCPeerConnection."));
  auto creating = links_->create_offer(id);
  TextReply offer = co_await std::move(creating);
  if (!offer) co_return std::unexpected(offer.error());
  co_return Code{*offer, bundle_qr_payload(*offer)};
}

// Three outcomes: an error, a Code to hand back to the other side when the pasted code was an
// offer, or an empty optional when it was an answer and nothing more needs to be passed on. The
// checks run before links_ is touched, so a rejected code starts no accept on the link.
Task<std::expected<std::optional<LiveEngine::Code>, std::string>> LiveEngine::apply_oob_code(std::string id,
                                                                                             std::string code,
                                                                                             std::string own_json,
                                                                                             std::string own_code) {
  if (is_own_code(code, own_json, own_code)) co_return std::unexpected(std::string("That's your own code."));
  // This comes after the own-code check: pasting one's own code by mistake leaves a finished but
  // unclaimed pairing in place for finish_oob_live to pick up.
  if (id == kPairId) paired_unclaimed_.reset();
  if (auto mismatch = pairing_tab_mismatch(code, false)) co_return std::unexpected(*mismatch);
  auto bundle = webrtc_core::SignalingBundle::from_qr_payload(code);
  if (!bundle) co_return std::unexpected(bundle.error().message);
  // The pasted text is a QR payload while accept_offer and accept_answer get JSON, so the bundle
  // is serialised again instead of passing the code through.
  auto json = bundle->to_json();
  if (!json) co_return std::unexpected(json.error().message);
  if (bundle->is_offer()) {
    auto accepting = links_->accept_offer(id, *json);
    TextReply answer = co_await std::move(accepting);
    if (!answer) co_return std::unexpected(answer.error());
    co_return std::optional<Code>(Code{*answer, bundle_qr_payload(*answer)});
  }
  auto accepting = links_->accept_answer(id, *json);
  const Done done = co_await std::move(accepting);
  if (!done) co_return std::unexpected(done.error());
  co_return std::optional<Code>();
}

namespace {
// The finishers dispatch only their own link's frames; the rest wait for
// the next intake.
std::map<std::string, std::vector<std::string>> split_off(std::map<std::string, std::vector<std::string>>& frames,
                                                          const std::string& id) {
  // With frames for "a" and "b" and id "a", the result holds "a" and `frames` keeps "b". An id
  // with no frames gives an empty map, and the callers still run handle_frames on it.
  std::map<std::string, std::vector<std::string>> mine;
  if (auto it = frames.find(id); it != frames.end()) {
    mine.insert(*it);
    frames.erase(it);
  }
  return mine;
}
}  // namespace

// Waits for the channel, then exchanges hellos until the peer is known. A value is the contact a
// pairing produced, an empty optional is an end without a new contact, and an error means the
// channel did not open. `live` is held by reference across every suspension, so the caller must
// keep it alive until the task ends.
Task<std::expected<std::optional<std::string>, std::string>> LiveEngine::finish_oob_live(ApiHandlePtr api,
                                                                                         std::string id, IdSet& live,
                                                                                         bool record) {
  // The pairing's hello may already have been read by the frame loop, which
  // made the contact and moved the session to it.
  const auto claim = [&]() -> std::optional<std::string> {
    if (id != kPairId || !paired_unclaimed_) return std::nullopt;
    // The exchange empties the member, so one pairing is handed out once and a later call cannot
    // return the same contact again.
    return std::exchange(paired_unclaimed_, std::nullopt);
  };
  bool open = false;
  // Up to 41 probes with 40 pauses between them: the break at i == 40 skips a pause that no probe
  // would follow. The claim runs before each probe because a pairing already read elsewhere ends
  // the wait whatever the channel's state.
  for (int i = 0; i <= 40; ++i) {
    if (auto made = claim()) co_return made;
    auto opening = links_->peer_open(id);
    open = co_await std::move(opening);
    if (open || i == 40) break;
    co_await ui_runtime::sleep_ms(finish_pause_ms_);
  }
  if (!open) co_return std::unexpected(std::string("Timed out waiting for the data channel."));
  link_up(id);
  auto greeting = send_hello(api, id);
  co_await std::move(greeting);
  // The hello is repeated each round while the channel is open, then whatever has arrived is
  // handled. There are at most 20 rounds with 19 pauses.
  for (int round = 1; round <= 20; ++round) {
    auto opening = links_->peer_open(id);
    if (co_await std::move(opening)) {
      auto again = send_hello(api, id);
      co_await std::move(again);
    }
    auto taking = take_frames();
    auto frames = co_await std::move(taking);
    auto mine = split_off(frames, id);
    // take_frames also returns frames of other links. Without handing them back they would be lost
    // when this map goes out of scope.
    for (auto& [key, texts] : frames) hand_back(key, std::move(texts));
    auto handling = handle_frames(api, live, std::nullopt, {}, std::move(mine));
    const IncomingFrames in = co_await std::move(handling);
    if (in.paired_contact) {
      // The contact is returned directly here, so the stored copy is dropped; otherwise the next
      // claim for kPairId would report this pairing a second time.
      paired_unclaimed_.reset();
      co_return in.paired_contact;
    }
    // Checked again because the frame loop can run during this round's awaits and read the hello
    // first, in which case handle_frames here saw nothing.
    if (auto made = claim()) co_return made;
    // A contact's link is live once the contact's hello has shown the
    // contact's key: whoever applied the code may be someone else.
    auto checking = links_->peer_open(id);
    if (co_await std::move(checking) && record && id != kPairId && live.contains(id)) {
      co_return std::optional<std::string>();
    }
    if (round < 20) co_await ui_runtime::sleep_ms(finish_pause_ms_);
  }
  // Running out of rounds gives the same empty result as a confirmed contact link; whether the id
  // is in `live` tells the two apart.
  co_return std::optional<std::string>();
}

// Returns the id once the link counts as live, or nullopt after 20 rounds. With `record` set, the
// first round is enough even if no frame came in; without it, handle_frames must have put the id
// into `live`. As in finish_oob_live, `live` must outlive the task.
Task<std::optional<std::string>> LiveEngine::finish_onion_live(ApiHandlePtr api, std::string id, IdSet& live,
                                                               bool record) {
  auto greeting = send_hello(api, id);
  co_await std::move(greeting);
  for (int round = 1; round <= 20; ++round) {
    auto again = send_hello(api, id);
    co_await std::move(again);
    auto taking = take_frames();
    auto frames = co_await std::move(taking);
    auto mine = split_off(frames, id);
    for (auto& [key, texts] : frames) hand_back(key, std::move(texts));
    auto handling = handle_frames(api, live, std::nullopt, {}, std::move(mine));
    (void)co_await std::move(handling);
    if (record || live.contains(id)) {
      // Needed for the `record` case, where the id may not be in the set yet; otherwise the insert
      // changes nothing.
      live.insert(id);
      co_return id;
    }
    if (round < 20) co_await ui_runtime::sleep_ms(finish_pause_ms_);
  }
  co_return std::nullopt;
}

}  // namespace quarn_live
