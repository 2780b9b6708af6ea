// Live chat frames: opened and stored through the API, receipted, and kept
// for a later try when they do not open yet.
#include <iostream>
#include <map>

#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

// Cuts by characters, not bytes, so that no UTF-8 sequence is split. A text of 121 two-byte
// letters is cut at byte 240, and one of 120 is returned whole. Nothing marks the cut.
std::string notification_preview(std::string_view body) {
  if (body.empty()) return "New message";
  // The first 120 scalar values: stop before the 121st lead byte.
  std::size_t count = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto b = static_cast<unsigned char>(body[i]);
    // Continuation bytes have the top bits 10 and are not counted. "é" is C3 A9: C3 counts as one
    // character, and A9 is passed over.
    if ((b & 0xC0) != 0x80) {
      if (count == 120) return std::string(body.substr(0, i));
      ++count;
    }
  }
  return std::string(body);
}

// Delivered comes first and Read follows only when this very contact's chat is open; the caller
// sends them in this order.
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
  // New entries join at the back, so the first match from the front is the one that has stood
  // longest in the queue.
  if (of_contact >= kMaxUnsealsPerContact) {
    for (auto it = unseals_.begin(); it != unseals_.end(); ++it) {
      if (it->contact_id == p.contact_id) {
        unseals_.erase(it);
        break;
      }
    }
  }
  // Each call adds one entry, so removing one from the front is enough to keep the bound.
  if (unseals_.size() >= kMaxUnseals) unseals_.pop_front();
  // Zero marks a frame queued for the first time. A frame that comes back from a retry brings both
  // times with it and keeps them.
  if (p.queued_ms == 0) p.queued_ms = at;
  if (p.due_ms == 0) p.due_ms = at + kUnsealFirstRetryMs;
  unseals_.push_back(std::move(p));
}

// Looks at the whole queue because it is not sorted by due time: a retried frame waits longer than
// a fresh one queued after it. Empty when nothing waits.
std::optional<std::int64_t> LiveEngine::next_unseal_due() const {
  std::optional<std::int64_t> due;
  for (const PendingUnseal& u : unseals_) {
    if (!due || u.due_ms < *due) due = u.due_ms;
  }
  return due;
}

Task<void> LiveEngine::ingest_or_queue_chat(ApiHandlePtr api, std::optional<std::string> open_chat,
                                            std::string contact_id, std::string message_id, std::string sender_id,
                                            std::string ciphertext, std::int64_t created_at, IdSet& live,
                                            IncomingFrames& record) {
  // The texts are passed as copies because they are still needed for the queue if the frame does
  // not open. `live` and `record` are references and must outlast the task.
  auto opening = open_chat_frame(api, std::move(open_chat), contact_id, message_id, sender_id, ciphertext,
                                 created_at, live, record);
  if (co_await std::move(opening)) co_return;
  queue_unseal(PendingUnseal{std::move(contact_id), std::move(message_id), std::move(sender_id),
                             std::move(ciphertext), created_at, 0});
}

// False means the frame could not be opened and may be tried again. True means it is done with,
// which includes a frame that opened but was refused by the store.
Task<bool> LiveEngine::open_chat_frame(ApiHandlePtr api, std::optional<std::string> open_chat,
                                       std::string contact_id, std::string message_id, std::string sender_id,
                                       std::string ciphertext, std::int64_t created_at, IdSet& live,
                                       IncomingFrames& record) {
  auto opening = api->dispatch("POST", "/messages/unseal",
                               Json::object({{"fromContactId", contact_id}, {"ciphertext", ciphertext}}));
  const api_core::Response opened = co_await std::move(opening);
  // The body starts as the empty text and is replaced only when the frame held text; an attachment
  // is stored with it still empty.
  Json receive = Json::object({{"id", message_id},
                               {"senderId", sender_id},
                               {"fromContactId", contact_id},
                               {"createdAt", static_cast<long long>(created_at)},
                               {"body", ""}});
  const Json* body = member(opened.body, "body");
  const Json* data = member(opened.body, "dataB64");
  const bool readable = (body != nullptr && body->is_string()) || (data != nullptr && data->is_string());
  if (!readable || opened.status != 200) co_return false;
  std::string preview_source;
  if (body != nullptr && body->is_string()) {
    receive.set("body", body->as_string());
    preview_source = body->as_string();
  } else {
    // The preview source stays empty on this branch, so the notification reads "New message".
    receive.set("attachmentData", data->as_string());
    receive.set("attachmentName", "bin");
  }
  auto storing = api->dispatch("POST", "/messages/direct-receive", std::move(receive));
  const api_core::Response stored = co_await std::move(storing);
  // Opened: a store that refused it is no reason to open it again.
  if (stored.status != 200) co_return true;
  // The own profile id is asked for once and then kept. A missing or empty answer is asked for
  // again with the next frame that gets this far.
  if (!cached_profile_id_ || cached_profile_id_->empty()) {
    auto asking = my_profile_id(api);
    if (std::optional<std::string> own = co_await std::move(asking)) cached_profile_id_ = *own;
  }
  // As long as the own id is unknown this is false, so the message is treated as someone else's.
  const bool own = cached_profile_id_ && !cached_profile_id_->empty() && *cached_profile_id_ == sender_id;
  // A copy the mailbox or an earlier frame brought is stored once and told
  // once; its receipts still go, since the sender may be waiting for them.
  const bool duplicate = detail::is_true(stored.body, "duplicate");
  if (!own && !duplicate) record.notifications.emplace_back(contact_id, notification_preview(preview_source));
  // Set for duplicates and own messages too; only the notification above is held back for them.
  record.changed = true;
  live.insert(contact_id);
  // Receipts go the way the contact is reached: the data channel, else
  // its onion link.
  auto url_asking = contact_git_url(api, contact_id);
  const std::string url = (co_await std::move(url_asking)).value_or(std::string());
  // Each receipt is awaited before the next, which keeps Delivered ahead of Read. One that cannot
  // be written or sent is passed over, and the frame still counts as opened.
  for (DeliveryStatus status : receipts_for_incoming_chat(open_chat, contact_id)) {
    ChatFrame frame{chat::Receipt{
        message_id, status == DeliveryStatus::Read ? chat::ReceiptStatus::Read : chat::ReceiptStatus::Delivered}};
    auto text = frame.to_json();
    if (!text) continue;
    auto sending = send_direct_frame(api, contact_id, url, std::move(*text));
    (void)co_await std::move(sending);
  }
  co_return true;
}

Task<void> LiveEngine::retry_pending_unseals(ApiHandlePtr api, std::optional<std::string> open_chat, IdSet& live,
                                             IncomingFrames& record) {
  const std::int64_t at = now();
  std::erase_if(unseals_, [&](const PendingUnseal& p) { return at - p.queued_ms > kUnsealMaxAgeMs; });
  // Due frames are moved out of the queue before the first await. Opening suspends, and a frame
  // queued meanwhile would make an iterator into the deque invalid.
  std::deque<PendingUnseal> due;
  for (auto it = unseals_.begin(); it != unseals_.end();) {
    if (it->due_ms <= at) {
      due.push_back(std::move(*it));
      it = unseals_.erase(it);
    } else {
      ++it;
    }
  }
  // One line per contact and pass, however many of its frames went.
  std::map<std::string, std::size_t> dropped;
  for (PendingUnseal& p : due) {
    auto opening = open_chat_frame(api, open_chat, p.contact_id, p.message_id, p.sender_id, p.ciphertext,
                                   p.created_at, live, record);
    if (co_await std::move(opening)) continue;
    // `retries` does not count the first try made on arrival, which is why the message below adds
    // one to the limit.
    if (++p.retries >= kUnsealRetries) {
      ++dropped[p.contact_id];
      continue;
    }
    // It keeps its first time, so that its age bound holds.
    p.due_ms = now() + (kUnsealFirstRetryMs << p.retries);
    queue_unseal(std::move(p));
  }
  for (const auto& [contact, n] : dropped) {
    std::cerr << "live: " << n << " text(s) from contact " << contact << " did not open after "
              << kUnsealRetries + 1 << " tries and are dropped\n";
  }
}

// Cheap to call often: it starts a pass only when none is running and the earliest frame is due.
void LiveEngine::spawn_unseal_retries(ApiHandlePtr api, std::optional<std::string> open_chat) {
  if (unseal_pass_running_ || !api) return;
  const std::optional<std::int64_t> due = next_unseal_due();
  if (!due || *due > now()) return;
  // Set before the task is spawned, so another call cannot start a second pass over the same
  // queue.
  unseal_pass_running_ = true;
  ui_runtime::spawn_app(unseal_retry_pass(std::move(api), std::move(open_chat), alive_));
}

Task<void> LiveEngine::unseal_retry_pass(ApiHandlePtr api, std::optional<std::string> open_chat,
                                         std::weak_ptr<int> alive) {
  // The pass's own record: the round that runs meanwhile has its own.
  IncomingFrames record;
  IdSet live;
  {
    auto retrying = retry_pending_unseals(api, std::move(open_chat), live, record);
    co_await std::move(retrying);
  }
  // The engine may have gone while the pass was suspended. The flag and the late records are its
  // members, so the token is checked before they are touched.
  if (alive.expired()) co_return;
  unseal_pass_running_ = false;
  if (!record.changed) co_return;
  // The results are added to what earlier passes left, not put in its place, and the bell rings
  // last so that whoever it wakes finds them there.
  for (auto& n : record.notifications) opened_late_.notifications.push_back(std::move(n));
  opened_late_.changed = true;
  live_late_.insert(live.begin(), live.end());
  ring_bell();
}

}  // namespace quarn_live
