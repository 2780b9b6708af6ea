// The frame round's side of a session-key rotation.
#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
using parlora_ui::components::ToastKind;
using parlora_ui::components::ToastMessage;
using webrtc_core::ChatFrame;

namespace {
void toast_of(const parlora_ui::components::ToastController& toast, std::string text, ToastKind kind) {
  toast.show(ToastMessage{std::move(text), std::nullopt, kind});
}

// now - since, saturating.
std::int64_t age_ms(std::int64_t now, std::int64_t since) {
  std::int64_t out = 0;
  // A subtraction overflows upwards only when `since` is negative, and downwards otherwise. For
  // now = INT64_MAX and since = -1 the result is INT64_MAX, which counts as stale; for now =
  // INT64_MIN and since = 1 it is INT64_MIN, which does not.
  if (__builtin_sub_overflow(now, since, &out)) return since < 0 ? INT64_MAX : INT64_MIN;
  return out;
}
}  // namespace

// Resets the session, tells the peer "done", then seals and sends a short chat message. The order
// matters: the message is sealed after the reset, and the peer is told before it is sent. The
// first failing step returns its error, and the steps before it are not undone.
Task<Done> LiveEngine::complete_session_rotate_as_initiator(ApiHandlePtr api, std::string contact_id,
                                                            std::string rotation_id) {
  auto resetting = reset_peer_session(api, contact_id);
  const Done reset = co_await std::move(resetting);
  if (!reset) co_return reset;
  auto telling = send_session_rotate(api, contact_id, rotation_id, "done");
  const Done told = co_await std::move(telling);
  if (!told) co_return told;
  auto profile_asking = my_profile_id(api);
  const std::optional<std::string> own = co_await std::move(profile_asking);
  if (!own) co_return std::unexpected(std::string("Could not load your profile for live rotate."));
  auto sealing = api->dispatch("POST", "/messages/seal",
                               Json::object({{"toContactId", contact_id}, {"body", "session keys rotated"}}));
  const api_core::Response sealed = co_await std::move(sealing);
  const Json* cipher = member(sealed.body, "ciphertext");
  if (sealed.status != 200 || cipher == nullptr || !cipher->is_string()) {
    co_return std::unexpected(std::string("Could not encrypt the message for this peer."));
  }
  // The frame id comes from the rotation id, so rotation "42" is sent as "rot-42".
  auto text = ChatFrame::chat("rot-" + rotation_id, *own, cipher->as_string(), now()).to_json();
  if (!text) co_return std::unexpected(text.error().message);
  auto url_asking = contact_git_url(api, contact_id);
  // A contact without a git URL is no error here: send_direct_frame then gets an empty string.
  const std::string url = (co_await std::move(url_asking)).value_or(std::string());
  auto sending = send_direct_frame(api, contact_id, url, std::move(*text));
  co_return co_await std::move(sending);
}

// Applies entries in order to one pending note per contact. An accept counts only on the side that
// started the rotation, a done only on the other side, and a reject on both. Entries that fit no
// note are skipped without a toast.
Task<void> LiveEngine::handle_rotations(ApiHandlePtr api, std::vector<RotationEntry> entries,
                                        ui_runtime::Signal<std::map<std::string, RotatePending>> notes,
                                        parlora_ui::components::ToastController toast) {
  for (const RotationEntry& e : entries) {
    const auto& current = notes.peek();
    const auto it = current.find(e.contact_id);
    // Contact and rotation id must both agree, so a late entry from an earlier rotation cannot end
    // the current one. Both flags are plain values taken before with_mut changes the map that `it`
    // points into.
    const bool matching = it != current.end() && it->second.rotation_id == e.rotation_id;
    const bool initiator = matching && it->second.initiator;
    if (e.stage == "request") {
      // A repeated request keeps the first note and its start time, so resending does not extend
      // the 60 seconds or show a second toast. A request with a new id replaces the contact's
      // note.
      if (matching) continue;
      notes.with_mut([&](auto& m) { m[e.contact_id] = RotatePending{e.rotation_id, "incoming", now(), false}; });
      toast_of(toast, "Peer requested a session key rotate. Open the contact to confirm.", ToastKind::Info);
    } else if (e.stage == "accept") {
      if (!initiator) continue;
      // Set before the await, so the note shows "completing" while the reset and the sends run.
      notes.with_mut([&](auto& m) { m[e.contact_id].phase = "completing"; });
      auto completing = complete_session_rotate_as_initiator(api, e.contact_id, e.rotation_id);
      const Done done = co_await std::move(completing);
      // Removed on success and on failure alike; after an error a new rotation has to be started.
      notes.with_mut([&](auto& m) { m.erase(e.contact_id); });
      if (done) {
        toast_of(toast, "Session keys rotated.", ToastKind::Success);
      } else {
        toast_of(toast, "Session rotate failed: " + done.error(), ToastKind::Error);
      }
    } else if (e.stage == "reject") {
      if (!matching) continue;
      notes.with_mut([&](auto& m) { m.erase(e.contact_id); });
      toast_of(toast, "Session rotate cancelled.", ToastKind::Info);
    } else if (e.stage == "done") {
      // The initiator's note ends in the accept branch, so only the side that was asked finishes
      // on "done".
      if (!matching || initiator) continue;
      notes.with_mut([&](auto& m) { m.erase(e.contact_id); });
      toast_of(toast, "Session keys rotated.", ToastKind::Success);
    }
  }
  // Read after the loop, because completing a rotation can take a while and its waiting time
  // should count.
  const std::int64_t at = now();
  bool stale = false;
  // A note lasts 60,000 ms inclusive: started at 1,000 it survives a check at 61,000 and goes at
  // 61,001. This first pass only reads, so a round with nothing to drop does not write to the
  // signal.
  for (const auto& [id, note] : notes.peek()) stale = stale || age_ms(at, note.since_ms) >= 60'001;
  if (stale) {
    notes.with_mut([&](auto& m) { std::erase_if(m, [&](const auto& e) { return age_ms(at, e.second.since_ms) >= 60'001; }); });
  }
}

}  // namespace quarn_live
