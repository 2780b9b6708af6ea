// The receiving side of the transfer manager: file frames applied and
// answered, whole texts opened and stored as received messages, and the
// unfinished work of a contact picked up again when the contact is back.
#include <algorithm>
#include <set>

#include "internal.hpp"
#include "quarn_client/files/transfers.hpp"
#include "support/encoding.hpp"

namespace quarn_client::files {

using support::Json;
using webrtc_core::transfer::FileOfferMeta;
using webrtc_core::transfer::is_terminal;
using webrtc_core::transfer::TransferPhase;
namespace chat = webrtc_core::chat;
using Handled = std::expected<bool, std::string>;
using detail::diagnostic;

namespace {

std::string text_member(const Json& row, std::string_view key) {
  const Json* v = row.is_object() ? row.find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

std::int64_t int_member(const Json& row, std::string_view key) {
  const Json* v = row.is_object() ? row.find(key) : nullptr;
  if (v == nullptr) return 0;
  if (v->is_int()) return v->as_int();
  if (v->is_uint() && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->as_uint());
  return 0;
}

std::uint64_t decoded_length(std::string_view b64) {
  std::size_t pad = 0;
  while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
  return b64.size() / 4 * 3 - (b64.size() % 4 == 0 ? pad : 0);
}

// A peer asks about a transfer this side does not hold for it (after a
// restart, or an id of someone else's): tell it so with the one frame that
// ends a transfer, so that its send does not wait for ever.
void tell_unknown(Transfers& t, const std::string& peer, const std::string& id) {
  auto owner = t.contact_of(id);
  if (owner && *owner == peer && t.mux.get(id) != nullptr) return;  // its own, of the other direction
  (void)send_frame(t, peer, ChatFrame::file_cancel(id, kUnknownTransfer));
}

// Answers a peer that asks again about an ended transfer (a chunk or an
// offer for it) with where it stands: all of it held, or the cancel that
// ended it.
void tell_ended(Transfers& t, const std::string& peer, const TransferSession& s) {
  const std::string& id = s.meta().id;
  if (s.phase() == TransferPhase::Complete) {
    if (s.incoming()) (void)send_frame(t, peer, ChatFrame{chat::FileResume{id, s.meta().ciphertext_len}});
    return;
  }
  (void)send_frame(t, peer, ChatFrame::file_cancel(id, t.end_reason(id).value_or("user")));
}

// The last acknowledgement, sent once the file is kept: it ends the send.
void acknowledge_whole(Transfers& t, const std::string& peer, const TransferSession& s) {
  (void)send_frame(t, peer, ChatFrame{chat::FileAck{s.meta().id, s.meta().ciphertext_len}});
}

// Whether an offer is the one a receive was made from, as a sender that
// restarted offers it again (without the sender id or preview it kept).
bool same_file(const FileOfferMeta& held, const FileOfferMeta& offered) {
  return held.ciphertext_len == offered.ciphertext_len && held.size == offered.size && held.name == offered.name;
}

ui_runtime::Task<std::string> sender_profile_of(std::shared_ptr<ApiHandle> api, std::string contact_id) {
  auto asked = api->dispatch("GET", "/contacts", Json::object());
  api_core::Response r = co_await std::move(asked);
  const Json* rows = r.body.is_object() ? r.body.find("contacts") : nullptr;
  if (rows != nullptr && rows->is_array())
    for (const Json& row : rows->items())
      if (text_member(row, "id") == contact_id) co_return text_member(row, "peerProfileId");
  co_return std::string();
}

// The request bodies are made outside the coroutines (g++ 12 cannot
// build braced lists of members inside one). A braced list is copied from,
// so the long text is set on its own: it is copied once, or moved.
Json unseal_body(const std::string& peer, const std::string& text) {
  Json body = Json::object({{"fromContactId", peer}, {"raw", true}});
  body.set("ciphertext", text);
  return body;
}

Json received_body(const FileOfferMeta& meta, const std::string& sender, const std::string& peer, std::uint64_t size,
                   std::string b64) {
  Json body = Json::object({{"id", meta.id},
                            {"senderId", sender},
                            {"fromContactId", peer},
                            {"attachmentName", meta.name},
                            {"attachmentMime", meta.mime},
                            {"attachmentSize", static_cast<long long>(size)},
                            {"createdAt", static_cast<long long>(meta.created_at)}});
  body.set("attachmentData", std::move(b64));
  return body;
}

std::string base64_text(const std::string& body) {
  return support::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// Whether another text of this contact may still open first: a receive
// session of the contact neither ended nor itself waiting to open.
bool another_on_its_way(Transfers& t, const std::string& peer, const std::string& self) {
  for (const std::string& id : t.ids_of(peer)) {
    if (id == self || t.unopened.contains(id)) continue;
    const TransferSession* s = t.mux.get(id);
    if (s != nullptr && s->incoming() && !is_terminal(s->phase())) return true;
  }
  return false;
}

using detail::retry_unopened;

// Whether the inbox holds the contact's message of this id.
ui_runtime::Task<bool> already_stored(std::shared_ptr<ApiHandle> api, std::string id, std::string peer) {
  auto asked = api->dispatch("GET", "/messages/inbox", Json::object());
  api_core::Response r = co_await std::move(asked);
  const Json* rows = r.body.is_object() ? r.body.find("messages") : nullptr;
  if (rows != nullptr && rows->is_array())
    for (const Json& row : rows->items())
      if (text_member(row, "outboundMessageId") == id && text_member(row, "fromContactId") == peer) co_return true;
  co_return false;
}

}  // namespace

void detail::fail_and_tell(Transfers& t, const std::string& peer, TransferSession& s, std::string_view reason,
                           std::string text) {
  const std::string id = s.meta().id;
  s.fail();
  t.set_failure(id, std::move(text));
  t.set_end_reason(id, std::string(reason));
  (void)send_frame(t, peer, ChatFrame::file_cancel(id, reason));
}

ui_runtime::Task<Outcome> finish_receive(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string transfer_id,
                                         std::string peer) {
  TransferSession* s = t->session_of(transfer_id, peer);
  if (s == nullptr || !s->incoming()) co_return std::unexpected(std::string(kUnknownTransfer));
  if (is_terminal(s->phase()) || t->delivering.contains(transfer_id) || t->unopened.contains(transfer_id))
    co_return Outcome{};
  if (s->ciphertext().size() < s->meta().ciphertext_len)
    co_return std::unexpected(std::string("transfer: the text is not whole yet"));
  t->delivering.insert(transfer_id);
  const FileOfferMeta meta = s->meta();

  std::string b64;
  if (auto kept = t->opened.find(transfer_id); kept != t->opened.end()) {
    b64 = kept->second;
  } else {
    // The request takes its copy of the text; the session keeps its own
    // until the transfer ends.
    auto opening = api->dispatch("POST", "/messages/unseal", unseal_body(peer, s->ciphertext()));
    api_core::Response opened = co_await std::move(opening);
    if (opened.status != 200) {
      t->delivering.erase(transfer_id);
      const std::string why = "unseal: " + diagnostic(opened.body);
      if (t->session_of(transfer_id, peer) == nullptr) co_return std::unexpected(why);
      if (another_on_its_way(*t, peer, transfer_id)) {
        t->unopened.insert(transfer_id);
        co_return Outcome{};
      }
      // A text opens once: one opened before a restart may already be stored.
      auto looking = already_stored(api, meta.id, peer);
      if (co_await std::move(looking)) {
        if (TransferSession* now = t->session_of(transfer_id, peer)) {
          now->set_phase(TransferPhase::Complete);
          auto writing = upsert_transfer(api, t, transfer_id, peer);
          co_await std::move(writing);
          if (TransferSession* kept = t->session_of(transfer_id, peer)) acknowledge_whole(*t, peer, *kept);
        }
        auto again = retry_unopened(api, t, peer);
        co_await std::move(again);
        co_return Outcome{};
      }
      // The sender hears it and ends failed too, rather than complete.
      detail::fail_and_tell(*t, peer, *t->session_of(transfer_id, peer), kNotOpenedReason,
                            std::string(kNotOpenedReason));
      auto writing = upsert_transfer(api, t, transfer_id, peer);
      co_await std::move(writing);
      auto again = retry_unopened(api, t, peer);
      co_await std::move(again);
      co_return std::unexpected(why);
    }
    if (Json* d = opened.body.find("dataB64"); d && d->is_string()) {
      b64 = d->take_string();
    } else if (const Json* b = opened.body.find("body"); b && b->is_string()) {
      b64 = base64_text(b->as_string());
    }
  }
  // The message names the sender as this user knows the contact, whatever
  // the offer claimed.
  auto asking = sender_profile_of(api, peer);
  std::string sender = co_await std::move(asking);
  if (sender.empty()) sender = meta.sender_id;
  const std::uint64_t size = decoded_length(b64);
  auto storing = api->dispatch("POST", "/messages/direct-receive", received_body(meta, sender, peer, size, b64));
  api_core::Response stored = co_await std::move(storing);
  if (stored.status != 200) {
    // Not stored: the whole text stays (on this device too, for a restart)
    // and the delivery is tried again at the next fileComplete or hello.
    // The text has been opened and will not open again, so what it gave is
    // kept beside it: without it a restart would lose the file.
    t->opened[transfer_id] = std::move(b64);
    if (auto store = t->device_store()) {
      // A transfer that ended meanwhile (a cancel heard) keeps no text.
      const TransferSession* held = t->session_of(transfer_id, peer);
      if (!t->has_cipher_written(transfer_id) && held != nullptr && !is_terminal(held->phase()) &&
          held->ciphertext().size() >= held->meta().ciphertext_len) {
        const std::string id = transfer_id;
        auto text = std::make_shared<const std::string>(held->ciphertext());
        auto job = detail::write_text_job(store, id, text);
        const bool written = co_await std::move(job);
        if (written) t->mark_cipher_written(transfer_id);
      }
      // Only beside a kept text of a transfer still going: alone it would
      // never be taken up, nor removed.
      const TransferSession* now = t->session_of(transfer_id, peer);
      if (now != nullptr && !is_terminal(now->phase()) && t->has_cipher_written(transfer_id) &&
          t->opened.contains(transfer_id) && !t->opened_on_device.contains(transfer_id)) {
        const std::string id = transfer_id;
        auto kept = std::make_shared<const std::string>(t->opened[transfer_id]);
        auto job = detail::write_opened_job(store, id, kept);
        const bool written = co_await std::move(job);
        if (written) t->opened_on_device.insert(transfer_id);
      }
    }
    t->delivering.erase(transfer_id);
    if (t->session_of(transfer_id, peer) != nullptr) {
      auto writing = upsert_transfer(api, t, transfer_id, peer);
      co_await std::move(writing);
    }
    // Kept on this device, the file is the receiver's even before it is
    // stored: the send may end. Kept nowhere, the send waits for the next try.
    if (const TransferSession* now = t->session_of(transfer_id, peer);
        now != nullptr && t->has_cipher_written(transfer_id) && t->opened_on_device.contains(transfer_id))
      acknowledge_whole(*t, peer, *now);
    co_return std::unexpected("direct-receive: " + diagnostic(stored.body));
  }
  t->delivering.erase(transfer_id);
  t->opened.erase(transfer_id);
  if (TransferSession* now = t->session_of(transfer_id, peer)) {
    now->set_phase(TransferPhase::Complete);
    // The message was committed by its store; the record of how the
    // transfer ended is on the device once this returns.
    auto writing = upsert_transfer(api, t, transfer_id, peer);
    co_await std::move(writing);
    // Stored and recorded: only now may the sender count the file as kept.
    if (TransferSession* kept = t->session_of(transfer_id, peer)) acknowledge_whole(*t, peer, *kept);
  }
  auto again = retry_unopened(api, t, peer);
  co_await std::move(again);
  co_return Outcome{};
}

namespace detail {

ui_runtime::Task<void> retry_unopened(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string peer) {
  std::vector<std::string> waiting;
  for (const std::string& id : t->unopened)
    if (t->session_of(id, peer) != nullptr) waiting.push_back(id);
  for (const std::string& id : waiting) t->unopened.erase(id);
  for (const std::string& id : waiting) {
    auto finishing = finish_receive(api, t, id, peer);
    (void)co_await std::move(finishing);
  }
}

}  // namespace detail

namespace {

// A sender offers again what this side is receiving from it (after a
// restart, or an offer it thought lost): it hears where the receive stands
// and goes on from there.
ui_runtime::Task<void> answer_repeated_offer(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string id,
                                             std::string peer) {
  TransferSession* s = t->session_of(id, peer);
  if (s == nullptr) co_return;
  if (is_terminal(s->phase())) {
    tell_ended(*t, peer, *s);
    co_return;
  }
  const std::uint64_t held = s->ciphertext().size();
  if (held < s->meta().ciphertext_len) {
    (void)send_frame(*t, peer, ChatFrame{chat::FileResume{id, held}});
    co_return;
  }
  // All of it is here: the last acknowledgement follows the delivery.
  auto finishing = finish_receive(api, t, id, peer);
  (void)co_await std::move(finishing);
}

ui_runtime::Task<void> write_record(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string id, std::string peer) {
  auto writing = upsert_transfer(std::move(api), std::move(t), std::move(id), std::move(peer));
  co_await std::move(writing);
}

// The receiver no longer holds a send this side still has whole (it
// restarted, and a receiver keeps no part of a text): the send starts over
// with the same offer, which makes a receiver that holds nothing begin
// again from nothing. False when it may not (a receive, a text already let
// go, offered again as often as it may be): the send then ends as before.
ui_runtime::Task<bool> offer_from_start(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string id,
                                        std::string peer) {
  TransferSession* s = t->session_of(id, peer);
  if (s == nullptr || s->incoming() || is_terminal(s->phase())) co_return false;
  if (t->offered_again[id] >= kMaxOffersAgain) co_return false;
  if (!s->apply_resume(0)) co_return false;
  ++t->offered_again[id];
  t->note_progress(id);
  const ChatFrame offer = s->offer_frame();
  // Nothing confirmed, on the device too: a restart of this side, or the
  // next hello, offers it again should this offer be lost.
  auto writing = write_record(api, t, id, peer);
  co_await std::move(writing);
  if (TransferSession* now = t->session_of(id, peer); now == nullptr || is_terminal(now->phase())) co_return true;
  if (auto sent = send_frame(*t, peer, offer); !sent) co_return true;
  auto pump = pump_sends(api, t, peer);
  co_await std::move(pump);
  co_return true;
}

}  // namespace

ui_runtime::Task<Handled> handle_frame(ChatFrame frame, std::shared_ptr<ApiHandle> api, TransfersPtr t,
                                       std::string peer) {
  if (const auto* o = frame.get<chat::FileOffer>()) {
    auto meta = FileOfferMeta::from_frame(frame);
    if (!meta) co_return Handled(std::unexpect, meta.error().text());
    const std::string id = o->id;
    const auto refuse = [&](std::string_view reason, std::string why) {
      (void)send_frame(*t, peer, ChatFrame::file_cancel(id, reason));
      return Handled(std::unexpect, webrtc_core::WebrtcError::transfer(std::move(why)).text());
    };
    if (TransferSession* held = t->mux.get(id)) {
      const auto owner = t->contact_of(id);
      const bool theirs = owner && *owner == peer;
      if (theirs && held->incoming() && same_file(held->meta(), *meta)) {
        auto answering = answer_repeated_offer(api, t, id, peer);
        co_await std::move(answering);
        co_return true;
      }
      if (theirs && !held->incoming() && !is_terminal(held->phase())) {
        // Both sides sent under one id: one session cannot be both, so
        // neither goes on, and both say why.
        detail::fail_and_tell(*t, peer, *held, kIdCollisionReason, *failure_heard(kIdCollisionReason, false));
        auto writing = write_record(api, t, id, peer);
        co_await std::move(writing);
        co_return Handled(std::unexpect,
                          webrtc_core::WebrtcError::transfer("both sides sent a file under transfer id " + id).text());
      }
      // A send's id or another contact's is not this offer's to take.
      co_return refuse(kIdInUseReason, "transfer id already in use");
    }
    if (!t->may_receive(peer)) co_return refuse(kTooManyReason, std::string(kTooManyReason));
    auto session = TransferSession::receiver_from_offer(std::move(*meta));
    if (!session) co_return Handled(std::unexpect, session.error().text());
    t->remember_contact(id, peer);
    t->mux.insert(std::move(*session));
    t->note_progress(id);
    watch_idle(api, t);
    auto writing = upsert_transfer(api, t, id, peer);
    co_await std::move(writing);
    co_return true;
  }
  if (const auto* c = frame.get<chat::FileChunk>()) {
    const std::string id = c->id;
    TransferSession* s = t->session_of(id, peer);
    if (s == nullptr || !s->incoming()) {
      tell_unknown(*t, peer, id);
      co_return Handled(std::unexpect, std::string(kUnknownTransfer));
    }
    if (is_terminal(s->phase())) {
      // The sender did not hear how it ended (a lost frame, a restart).
      tell_ended(*t, peer, *s);
      co_return true;
    }
    const std::size_t before = s->ciphertext().size();
    auto ack = s->on_chunk(c->offset, c->data);
    if (!ack) co_return Handled(std::unexpect, ack.error().text());
    if (s->ciphertext().size() > before) t->note_progress(id);
    // The chunk that makes the text whole is acknowledged by its delivery.
    const bool whole = s->ciphertext().size() >= s->meta().ciphertext_len;
    if (!whole)
      if (auto sent = send_frame(*t, peer, *ack); !sent) co_return Handled(std::unexpect, sent.error());
    auto writing = upsert_transfer(api, t, id, peer);
    co_await std::move(writing);
    s = t->session_of(id, peer);
    if (whole && s != nullptr && s->incoming()) {
      auto finishing = finish_receive(api, t, id, peer);
      if (auto done = co_await std::move(finishing); !done) co_return Handled(std::unexpect, done.error());
    }
    co_return true;
  }
  if (const auto* a = frame.get<chat::FileAck>()) {
    const std::string id = a->id;
    bool acked_here = false;
    if (TransferSession* s = t->session_of(id, peer); s != nullptr && !s->incoming()) {
      FrameLink* link = t->link_for(peer);
      const std::uint64_t before = s->acked();
      s->on_ack(a->bytes_received, link != nullptr ? link->now_ms() : 0);
      if (s->acked() > before) t->note_progress(id);
      acked_here = true;
    }
    // The next chunk leaves first, so that it waits for no record. A pump
    // that sent this session's next frame wrote its record after the send,
    // with the count confirmed here; only when it sent none is the
    // confirmed count written here.
    auto pump = pump_sends(api, t, peer);
    co_await std::move(pump);
    if (const TransferSession* s = acked_here ? t->session_of(id, peer) : nullptr;
        s != nullptr && !s->in_flight() && !is_terminal(s->phase())) {
      auto writing = upsert_transfer(api, t, id, peer);
      co_await std::move(writing);
    }
    co_return true;
  }
  if (const auto* c = frame.get<chat::FileComplete>()) {
    const std::string id = c->id;
    TransferSession* s = t->session_of(id, peer);
    if (s == nullptr || !s->incoming()) {
      tell_unknown(*t, peer, id);
      co_return Handled(std::unexpect, std::string(kUnknownTransfer));
    }
    auto finishing = finish_receive(api, t, id, peer);
    if (auto done = co_await std::move(finishing); !done) co_return Handled(std::unexpect, done.error());
    co_return true;
  }
  if (const auto* c = frame.get<chat::FileCancel>()) {
    const std::string id = c->id;
    TransferSession* s = t->session_of(id, peer);
    if (s == nullptr || is_terminal(s->phase())) co_return true;
    if (!s->incoming() && c->reason == kUnknownTransfer) {
      auto offering = offer_from_start(api, t, id, peer);
      if (co_await std::move(offering)) co_return true;
      s = t->session_of(id, peer);
      if (s == nullptr || is_terminal(s->phase())) co_return true;
    }
    const bool incoming = s->incoming();
    if (auto text = failure_heard(c->reason, incoming)) {
      s->fail();
      t->set_failure(id, std::move(*text));
    } else {
      (void)s->cancel(c->reason);
    }
    t->set_end_reason(id, c->reason);
    // The peer's word is kept, so that the send does not come back after a restart.
    auto writing = upsert_transfer(api, t, id, peer);
    co_await std::move(writing);
    if (incoming) {
      auto again = retry_unopened(api, t, peer);
      co_await std::move(again);
    }
    co_return true;
  }
  if (const auto* r = frame.get<chat::FileResume>()) {
    if (TransferSession* s = t->session_of(r->id, peer); s != nullptr && !s->incoming() && !is_terminal(s->phase())) {
      if (auto ok = s->apply_resume(r->bytes_received); !ok) co_return Handled(std::unexpect, ok.error().text());
      t->note_progress(r->id);
      // All of it was held: the send has ended, and its record says so.
      if (is_terminal(s->phase())) {
        auto writing = write_record(api, t, r->id, peer);
        co_await std::move(writing);
      }
    }
    auto pump = pump_sends(api, t, peer);
    co_await std::move(pump);
    co_return true;
  }
  co_return false;
}

ui_runtime::Task<void> resume_incomplete(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string contact_id) {
  // The link was down: whatever was in flight is lost both ways.
  std::vector<std::string> pending_deliveries;
  for (const std::string& id : t->ids_of(contact_id)) {
    TransferSession* s = t->mux.get(id);
    if (s == nullptr || is_terminal(s->phase())) continue;
    if (!s->incoming()) {
      s->rewind_to_acked();
      // Nothing confirmed yet: the offer itself may never have arrived.
      if (s->acked() == 0) (void)send_frame(*t, contact_id, s->offer_frame());
    } else if (!s->ciphertext().empty() && s->ciphertext().size() >= s->meta().ciphertext_len)
      pending_deliveries.push_back(id);
  }
  for (const std::string& id : pending_deliveries) {
    auto finishing = finish_receive(api, t, id, contact_id);
    (void)co_await std::move(finishing);
  }
  std::vector<std::string> unrecorded;
  for (const std::string& id : t->unrecorded)
    if (t->session_of(id, contact_id) != nullptr) unrecorded.push_back(id);
  for (const std::string& id : unrecorded) {
    auto writing = upsert_transfer(api, t, id, contact_id);
    co_await std::move(writing);
  }

  std::vector<Json> records;
  auto store = t->device_store();
  if (store) {
    auto job = detail::records_job(store);
    records = co_await std::move(job);
  }
  const std::size_t local_count = records.size();
  {
    // Records an older version kept in the mailbox; the device's own record
    // of a transfer is the newer word on it.
    std::set<std::string, std::less<>> on_device;
    for (const Json& rec : records) on_device.insert(text_member(rec, "id"));
    auto listing = api->dispatch("GET", "/resources/file-transfers", Json::object());
    api_core::Response r = co_await std::move(listing);
    if (const Json* items = r.body.is_object() ? r.body.find("items") : nullptr; items && items->is_array())
      for (const Json& row : items->items())
        if (!on_device.contains(text_member(row, "id"))) records.push_back(row);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& rec = records[i];
    const bool local = i < local_count;
    if (text_member(rec, "contactId") != contact_id) continue;
    const Json* contact = rec.find("contactId");
    if (contact == nullptr || !contact->is_string()) continue;
    const std::string phase = text_member(rec, "phase");
    if (phase == "failed" || phase == "cancelled" || phase == "complete") continue;
    const std::string id = text_member(rec, "id");
    if (id.empty() || t->mux.get(id) != nullptr) continue;
    const Json* name_v = rec.find("name");
    const std::string name = name_v && name_v->is_string() ? name_v->as_string() : "file";
    bool same_name = false;
    for (const std::string& other : t->ids_of(contact_id))
      if (const TransferSession* s = t->mux.get(other); s && s->meta().name == name) same_name = true;
    if (same_name) continue;
    const bool receive = text_member(rec, "direction") == "receive";
    // Received texts are kept only once whole and not yet stored.
    if (receive && !local) continue;

    std::string text;
    if (local) {
      auto job = detail::read_text_job(store, id);
      auto got = co_await std::move(job);
      if (got) text = std::move(*got);
    }
    if (text.empty()) text = text_member(rec, "ciphertext");
    if (text.empty()) continue;
    t->remember_contact(id, contact_id);
    const std::int64_t size = std::max<std::int64_t>(int_member(rec, "size"), 0);
    const std::int64_t done = std::max<std::int64_t>(int_member(rec, "bytesDone"), 0);
    FileOfferMeta meta{id,          "",
                       name,        text_member(rec, "mime"),
                       "",          static_cast<std::uint64_t>(size),
                       text.size(), int_member(rec, "createdAt")};
    if (receive) {
      auto s = TransferSession::receiver_from_offer(std::move(meta));
      if (!s) continue;
      if (!s->on_chunk(0, text)) continue;
      // A text opened before the restart opens no more: the store goes on
      // with what it gave then.
      auto reading = detail::read_opened_job(store, id);
      auto opened = co_await std::move(reading);
      if (t->mux.get(id) != nullptr) continue;
      t->mux.insert(std::move(*s));
      t->note_progress(id);
      t->mark_cipher_written(id);
      if (opened) {
        t->opened[id] = std::move(*opened);
        t->opened_on_device.insert(id);
      }
      auto finishing = finish_receive(api, t, id, contact_id);
      (void)co_await std::move(finishing);
      continue;
    }
    // A send an older version kept in the mailbox moves to this device: its
    // text first, then its record, and only then does the mailbox's copy go.
    bool moved = false;
    if (!local && store) {
      auto kept = std::make_shared<const std::string>(text);
      auto job = detail::write_text_job(store, id, kept);
      moved = co_await std::move(job);
      if (t->mux.get(id) != nullptr) continue;
    }
    auto s = TransferSession::resume_sender(std::move(meta), std::move(text), static_cast<std::uint64_t>(done));
    if (!s) continue;
    if (done == 0) (void)send_frame(*t, contact_id, s->offer_frame());
    const bool ended = is_terminal(s->phase());
    t->mux.insert(std::move(*s));
    t->note_progress(id);
    if (local || moved) t->mark_cipher_written(id);
    if (!local) t->note_mailbox_record(id);
    // Every byte was confirmed before the restart: the send has ended (and
    // the mailbox's record goes with it).
    if (ended || moved) {
      auto writing = upsert_transfer(api, t, id, contact_id);
      co_await std::move(writing);
    }
    if (moved && !ended && t->has_mailbox_record(id)) {
      auto written = Transfers::store_written(t, id);
      if (co_await std::move(written)) {
        auto removing = api->dispatch("DELETE", "/resources/file-transfers/" + id, Json::object());
        api_core::Response removed = co_await std::move(removing);
        if (removed.status == 200 || removed.status == 404) t->forget_mailbox_record(id);
      }
    }
  }
  watch_idle(api, t);
  auto pump = pump_sends(api, t, contact_id);
  co_await std::move(pump);
}

}  // namespace quarn_client::files
