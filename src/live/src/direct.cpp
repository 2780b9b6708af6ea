// Sending one frame to a contact over whichever link reaches it, the
// session controls, and the live texts that wait for their receipt.
#include <algorithm>

#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

// What a send reports when a session exists but its channel is not open:
// nothing went, and the caller must know.
inline constexpr std::string_view kChannelNotOpen = "the data channel is not open yet";

Task<Done> LiveEngine::send_direct_frame(ApiHandlePtr api, std::string contact_id, std::string target,
                                         std::string frame) {
  auto opening = links_->peer_open(contact_id);
  if (co_await std::move(opening)) {
    auto sending = links_->dc_send(contact_id, std::move(frame));
    co_return co_await std::move(sending);
  }
  // An onion link proven to be the contact's carries the frame, whichever
  // side dialled it and whatever address the record names.
  auto onion_opening = links_->onion_peer_open(contact_id);
  if (co_await std::move(onion_opening)) {
    auto sending = links_->onion_send(contact_id, std::move(frame));
    co_return co_await std::move(sending);
  }
  auto status_asking = links_->peer_status(contact_id);
  const std::optional<Json> status = co_await std::move(status_asking);
  const bool session = status && quarn_client::webrtc_js::js_has_session(*status);
  const std::string_view trimmed = detail::trim_space(target);
  if (trimmed.starts_with("onion:") || trimmed.find(".onion") != std::string_view::npos) {
    auto sending = links_->onion_send(target, std::move(frame));
    co_return co_await std::move(sending);
  }
  std::vector<std::string> onions;
  if (api) {
    auto listing = api->dispatch("GET", "/contacts", Json::object());
    const api_core::Response contacts = co_await std::move(listing);
    if (const Json* c = find_contact(contacts.body, contact_id)) {
      const Json* devices = member(*c, "peerDevices");
      auto parsed = support::parse_json(devices != nullptr && devices->is_string() ? devices->as_string() : "[]");
      if (parsed && parsed->is_array()) {
        for (const Json& d : parsed->items()) {
          std::string onion = text_of(d, "onionAddress");
          if (!onion.empty()) onions.push_back(std::move(onion));
        }
      }
    }
  }
  if (!onions.empty()) {
    std::sort(onions.begin(), onions.end());
    auto sending = links_->onion_send(onions.front(), std::move(frame));
    co_return co_await std::move(sending);
  }
  if (session) co_return std::unexpected(std::string(kChannelNotOpen));
  auto sending = links_->dc_send(contact_id, std::move(frame));
  co_return co_await std::move(sending);
}

Task<std::optional<std::string>> LiveEngine::contact_git_url(ApiHandlePtr api, std::string contact_id) {
  if (!api) co_return std::nullopt;
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  for (const Json& c : contacts_of(contacts.body)) {
    if (text_of(c, "id") != contact_id) continue;
    std::string url = text_of(c, "gitUrl");
    if (!url.empty()) co_return url;
  }
  co_return std::nullopt;
}

Task<Done> LiveEngine::send_session_rotate(ApiHandlePtr api, std::string contact_id, std::string rotation_id,
                                           std::string stage) {
  chat::SessionRotateStage s = chat::SessionRotateStage::Request;
  if (stage == "accept") s = chat::SessionRotateStage::Accept;
  if (stage == "reject") s = chat::SessionRotateStage::Reject;
  if (stage == "done") s = chat::SessionRotateStage::Done;
  ChatFrame frame{chat::SessionRotate{rotation_id, s}};
  auto text = frame.to_json();
  if (!text) co_return std::unexpected(text.error().message);
  auto url_asking = contact_git_url(api, contact_id);
  const std::string url = (co_await std::move(url_asking)).value_or(std::string());
  auto sending = send_direct_frame(api, contact_id, url, std::move(*text));
  co_return co_await std::move(sending);
}

Task<Done> LiveEngine::reset_peer_session(ApiHandlePtr api, std::string contact_id) {
  auto resetting = api->dispatch("POST", "/peer/reset-session", Json::object({{"contactId", contact_id}}));
  const api_core::Response r = co_await std::move(resetting);
  if (r.status == 200 && detail::is_true(r.body, "reset")) co_return Done{};
  co_return std::unexpected("reset-session failed: " + r.body.dump());
}

Task<Done> LiveEngine::send_live_text(ApiHandlePtr api, std::string contact_id, std::string git_url,
                                      std::string message_id, std::string body, std::int64_t created_at) {
  std::erase_if(pending_live_, [&](const PendingLive& e) { return e.id == message_id; });
  std::string failure;
  std::optional<std::string> frame_text;
  auto profile_asking = my_profile_id(api);
  const std::optional<std::string> sender = co_await std::move(profile_asking);
  if (!sender) {
    failure = "Could not load your profile for live send.";
  } else {
    auto sealing =
        api->dispatch("POST", "/messages/seal", Json::object({{"toContactId", contact_id}, {"body", body}}));
    const api_core::Response sealed = co_await std::move(sealing);
    const Json* cipher = member(sealed.body, "ciphertext");
    if (sealed.status != 200 || cipher == nullptr || !cipher->is_string()) {
      failure = "Could not encrypt the message for this peer.";
    } else if (auto text = ChatFrame::chat(message_id, *sender, cipher->as_string(), created_at).to_json()) {
      frame_text = std::move(*text);
    } else {
      failure = "Could not encode the live message.";
    }
  }
  if (!frame_text) {
    // Recorded already: the mailbox takes it now.
    pending_live_.push_back(PendingLive{message_id, contact_id, body, created_at, now() - kLiveConfirmMs, false});
    auto settling = settle_pending_live(api);
    co_await std::move(settling);
    co_return std::unexpected(failure);
  }
  // Pending from the moment it leaves: a dial to a link that just died can
  // wait minutes before it gives up, and the mailbox carries the text once
  // its time is up meanwhile (the peer keeps one copy of an id).
  pending_live_.push_back(PendingLive{message_id, contact_id, body, created_at, now(), false, true});
  auto sending = send_direct_frame(api, contact_id, git_url, std::move(*frame_text));
  const Done sent = co_await std::move(sending);
  auto pending = std::find_if(pending_live_.begin(), pending_live_.end(),
                              [&](const PendingLive& e) { return e.id == message_id; });
  // Taken by the mailbox meanwhile, or confirmed: nothing is left to do.
  if (pending == pending_live_.end()) co_return Done{};
  // Sent or not, the text is recorded: it stays pending until the peer
  // confirms it, and the mailbox carries it when the link does not.
  pending->sending = false;
  pending->sent_ms = now();
  if (!sent) {
    auto settling = settle_pending_live(api);
    co_await std::move(settling);
  }
  co_return Done{};
}

Task<bool> LiveEngine::link_down(std::string contact_id) {
  auto opening = links_->peer_open(contact_id);
  if (co_await std::move(opening)) co_return false;
  auto onion = links_->onion_peer_open(contact_id);
  co_return !co_await std::move(onion);
}

Task<void> LiveEngine::recover_awaiting(ApiHandlePtr api) {
  if (!api || recovered_for_.lock() == api) co_return;
  auto asking = api->dispatch("GET", "/messages/awaiting-receipt", Json::object());
  const api_core::Response r = co_await std::move(asking);
  if (r.status != 200) co_return;
  recovered_for_ = api;
  const Json* rows = member(r.body, "messages");
  if (rows == nullptr || !rows->is_array()) co_return;
  for (const Json& row : rows->items()) {
    const std::string id = text_of(row, "id");
    if (id.empty()) continue;
    if (std::any_of(pending_live_.begin(), pending_live_.end(), [&](const PendingLive& p) { return p.id == id; })) {
      continue;
    }
    // Due at once: whatever link carried it before is gone with the run
    // that sent it.
    const Json* created = member(row, "createdAt");
    pending_live_.push_back(PendingLive{id, text_of(row, "contactId"), text_of(row, "body"),
                                        created != nullptr && created->is_integer() ? created->as_int() : 0,
                                        now() - kLiveConfirmMs, false, false});
  }
}

Task<void> LiveEngine::settle_pending_live(ApiHandlePtr api) {
  {
    auto recovering = recover_awaiting(api);
    co_await std::move(recovering);
  }
  if (!api || pending_live_.empty()) co_return;
  const std::int64_t at = now();
  std::vector<PendingLive> due;
  // A copy: a send may add to the list while a look at a link waits.
  const std::vector<PendingLive> pending = pending_live_;
  for (const PendingLive& p : pending) {
    if (p.await_hello) continue;
    bool go = at - p.sent_ms >= kLiveConfirmMs;
    if (!go && !p.sending) {
      auto looking = link_down(p.contact_id);
      go = co_await std::move(looking);
    }
    if (go) due.push_back(p);
  }
  if (due.empty()) co_return;
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  for (const PendingLive& p : due) {
    const Json* c = find_contact(contacts.body, p.contact_id);
    if (c != nullptr && detail::has_no_mailbox(*c)) {
      for (PendingLive& e : pending_live_) {
        if (e.id == p.id) e.await_hello = true;
      }
      continue;
    }
    auto sending = api->dispatch("POST", "/messages/send",
                                 Json::object({{"toContactId", p.contact_id}, {"body", p.body}, {"directId", p.id}}));
    const api_core::Response sent = co_await std::move(sending);
    // Carried (or refused for good: a contact gone): no longer pending. A
    // refusal that may pass (a busy store) is tried again next round.
    if (sent.status == 200 || sent.status == 404 || sent.status == 400) {
      std::erase_if(pending_live_, [&](const PendingLive& e) { return e.id == p.id; });
    }
  }
}

Task<void> LiveEngine::resend_after_hello(ApiHandlePtr api, std::string contact_id) {
  std::vector<PendingLive> again;
  for (PendingLive& p : pending_live_) {
    if (p.contact_id == contact_id && p.await_hello) again.push_back(p);
  }
  for (const PendingLive& p : again) {
    std::erase_if(pending_live_, [&](const PendingLive& e) { return e.id == p.id; });
    auto sending = send_live_text(api, p.contact_id, std::string(), p.id, p.body, p.created_at);
    (void)co_await std::move(sending);
  }
}

}  // namespace quarn_live
