// Live chat frames: opened and stored through the API, receipted, and kept
// for a later try when they do not open yet.
#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

std::string notification_preview(std::string_view body) {
  if (body.empty()) return "New message";
  // The first 120 scalar values: stop before the 121st lead byte.
  std::size_t count = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto b = static_cast<unsigned char>(body[i]);
    if ((b & 0xC0) != 0x80) {
      if (count == 120) return std::string(body.substr(0, i));
      ++count;
    }
  }
  return std::string(body);
}

std::vector<DeliveryStatus> receipts_for_incoming_chat(const std::optional<std::string>& open_chat,
                                                       std::string_view contact_id) {
  std::vector<DeliveryStatus> out{DeliveryStatus::Delivered};
  if (open_chat && *open_chat == contact_id) out.push_back(DeliveryStatus::Read);
  return out;
}

void LiveEngine::queue_unseal(PendingUnseal p) {
  const std::int64_t at = now();
  // Old ones go first, then the contact's oldest past its share, then the
  // oldest of all past the whole bound.
  std::erase_if(unseals_, [&](const PendingUnseal& u) { return at - u.queued_ms > kUnsealMaxAgeMs; });
  std::size_t of_contact = 0;
  for (const PendingUnseal& u : unseals_) of_contact += u.contact_id == p.contact_id ? 1 : 0;
  if (of_contact >= kMaxUnsealsPerContact) {
    for (auto it = unseals_.begin(); it != unseals_.end(); ++it) {
      if (it->contact_id == p.contact_id) {
        unseals_.erase(it);
        break;
      }
    }
  }
  if (unseals_.size() >= kMaxUnseals) unseals_.pop_front();
  if (p.queued_ms == 0) p.queued_ms = at;
  unseals_.push_back(std::move(p));
}

Task<void> LiveEngine::ingest_or_queue_chat(ApiHandlePtr api, std::optional<std::string> open_chat,
                                            std::string contact_id, std::string message_id, std::string sender_id,
                                            std::string ciphertext, std::int64_t created_at, IdSet& live,
                                            IncomingFrames& record) {
  auto opening = api->dispatch("POST", "/messages/unseal",
                               Json::object({{"fromContactId", contact_id}, {"ciphertext", ciphertext}}));
  const api_core::Response opened = co_await std::move(opening);
  Json receive = Json::object({{"id", message_id},
                               {"senderId", sender_id},
                               {"fromContactId", contact_id},
                               {"createdAt", static_cast<long long>(created_at)},
                               {"body", ""}});
  const Json* body = member(opened.body, "body");
  const Json* data = member(opened.body, "dataB64");
  const bool readable = (body != nullptr && body->is_string()) || (data != nullptr && data->is_string());
  if (!readable || opened.status != 200) {
    queue_unseal(PendingUnseal{contact_id, message_id, sender_id, ciphertext, created_at, 0});
    co_return;
  }
  std::string preview_source;
  if (body != nullptr && body->is_string()) {
    receive.set("body", body->as_string());
    preview_source = body->as_string();
  } else {
    receive.set("attachmentData", data->as_string());
    receive.set("attachmentName", "bin");
  }
  auto storing = api->dispatch("POST", "/messages/direct-receive", std::move(receive));
  const api_core::Response stored = co_await std::move(storing);
  if (stored.status != 200) co_return;
  if (!cached_profile_id_ || cached_profile_id_->empty()) {
    auto asking = my_profile_id(api);
    if (std::optional<std::string> own = co_await std::move(asking)) cached_profile_id_ = *own;
  }
  const bool own = cached_profile_id_ && !cached_profile_id_->empty() && *cached_profile_id_ == sender_id;
  // A copy the mailbox or an earlier frame brought is stored once and told
  // once; its receipts still go, since the sender may be waiting for them.
  const bool duplicate = detail::is_true(stored.body, "duplicate");
  if (!own && !duplicate) record.notifications.emplace_back(contact_id, notification_preview(preview_source));
  record.changed = true;
  live.insert(contact_id);
  // Receipts go the way the contact is reached: the data channel, else
  // its onion link.
  auto url_asking = contact_git_url(api, contact_id);
  const std::string url = (co_await std::move(url_asking)).value_or(std::string());
  for (DeliveryStatus status : receipts_for_incoming_chat(open_chat, contact_id)) {
    ChatFrame frame{chat::Receipt{
        message_id, status == DeliveryStatus::Read ? chat::ReceiptStatus::Read : chat::ReceiptStatus::Delivered}};
    auto text = frame.to_json();
    if (!text) continue;
    auto sending = send_direct_frame(api, contact_id, url, std::move(*text));
    (void)co_await std::move(sending);
  }
}

Task<void> LiveEngine::retry_pending_unseals(ApiHandlePtr api, std::optional<std::string> open_chat, IdSet& live,
                                             IncomingFrames& record) {
  std::deque<PendingUnseal> copy = std::move(unseals_);
  unseals_.clear();
  const std::int64_t at = now();
  std::erase_if(copy, [&](const PendingUnseal& p) { return at - p.queued_ms > kUnsealMaxAgeMs; });
  for (PendingUnseal& p : copy) {
    const std::size_t before = unseals_.size();
    auto ingesting = ingest_or_queue_chat(api, open_chat, p.contact_id, p.message_id, p.sender_id, p.ciphertext,
                                          p.created_at, live, record);
    co_await std::move(ingesting);
    // Still closed: it keeps its first time, so that its age bound holds.
    if (unseals_.size() > before && unseals_.back().message_id == p.message_id) {
      unseals_.back().queued_ms = p.queued_ms;
    }
  }
}

}  // namespace quarn_live
