// The frame intake: both transports' batches, grouped by peer, hellos
// first, then everything else by kind.
#include <utility>

#include <quarn_client/proxy.hpp>

#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

// Joins both transports' batches under one key per peer, data-channel texts ahead of onion ones.
// The inputs are consumed: the texts are moved out, since file chunks are costly to copy.
std::map<std::string, std::vector<std::string>> received_frames(Json&& dc_batch, Drained&& onion) {
  std::map<std::string, std::vector<std::string>> out;
  if (dc_batch.is_object()) {
    for (auto& [key, texts] : dc_batch.members()) {
      if (!texts.is_array()) continue;
      // Creates the entry even when no text follows, so a key may map to an empty list;
      // take_frames removes those.
      auto& list = out[key];
      for (Json& t : texts.items()) {
        if (t.is_string()) list.push_back(t.take_string());
      }
    }
  }
  for (auto& [key, texts] : onion) {
    // Frames of inbound links no signed hello has vouched for: nobody is
    // known to have sent them.
    if (key == "onion") continue;
    auto& list = out[key];
    for (std::string& t : texts) list.push_back(std::move(t));
  }
  return out;
}

// For callers that keep their batches: it works on copies and leaves the arguments as they were.
std::map<std::string, std::vector<std::string>> received_frames(const Json& dc_batch, const Drained& onion) {
  return received_frames(Json(dc_batch), Drained(onion));
}

namespace {

// Keeps one entry for each text, empty where the text is no peer frame, so that index i here and
// index i in the source list mean the same message. handle_frames relies on that when it goes back
// from a parsed frame to its text.
std::map<std::string, std::vector<std::optional<ChatFrame>>> parse_chat_frames(
    const std::map<std::string, std::vector<std::string>>& frames) {
  std::map<std::string, std::vector<std::optional<ChatFrame>>> out;
  for (const auto& [key, texts] : frames) {
    auto& list = out[key];
    list.reserve(texts.size());
    for (const std::string& text : texts) {
      auto frame = ChatFrame::from_json(text);
      list.push_back(frame ? std::optional<ChatFrame>(std::move(*frame)) : std::nullopt);
    }
  }
  return out;
}

}  // namespace

// The first reader that accepts the text decides, so the order matters for a text that more than
// one of them would take.
FrameClass classify_frame(std::string_view text) {
  if (quarn_client::proxy::parse_request(text) || quarn_client::proxy::parse_response(text)) return FrameClass::Proxy;
  if (device_pair::parse_frame(text)) return FrameClass::DevicePair;
  if (ChatFrame::from_json(text)) return FrameClass::Chat;
  return FrameClass::Unknown;
}

// Example: once the pairing link's hello has made contact "c7", a frame still filed under kPairId
// goes to "c7". Without an accepted hello it stays under kPairId, and other keys pass through
// unchanged.
std::string resolve_inbox_contact_id(const std::string& key, const std::optional<std::string>& pair_id) {
  if (key == kPairId && pair_id) return *pair_id;
  return key;
}

// Keeps texts for a later round; take_frames puts them ahead of whatever the links deliver then,
// so a peer's order holds.
void LiveEngine::hand_back(std::string key, std::vector<std::string> texts) {
  auto& list = handed_back_[key];
  for (std::string& t : texts) list.push_back(std::move(t));
}

Task<std::map<std::string, std::vector<std::string>>> LiveEngine::take_frames() {
  auto dc_taking = links_->take_all_messages();
  Json dc = co_await std::move(dc_taking);
  auto onion_taking = links_->take_all_onion_messages();
  Drained onion = co_await std::move(onion_taking);
  // Taken only after both waits, so texts handed back while the links were being drained are
  // included. The clear that follows is needed because a moved-from map has no guaranteed content.
  std::map<std::string, std::vector<std::string>> frames = std::move(handed_back_);
  handed_back_.clear();
  for (auto& [key, texts] : received_frames(std::move(dc), std::move(onion))) {
    auto& list = frames[key];
    for (auto& t : texts) list.push_back(std::move(t));
  }
  // Lets handle_frames treat an empty map as "nothing arrived".
  std::erase_if(frames, [](const auto& e) { return e.second.empty(); });
  co_return frames;
}

// One intake round: drains the links, then handles what came. The live set is held by reference
// across the waits, so the caller must keep it alive until the task ends.
Task<IncomingFrames> LiveEngine::handle_dc_frames_with(ApiHandlePtr api, IdSet& live,
                                                       std::optional<std::string> open_chat,
                                                       std::function<void()> on_transfer) {
  auto taking = take_frames();
  auto frames = co_await std::move(taking);
  auto handling = handle_frames(api, live, std::move(open_chat), std::move(on_transfer), std::move(frames));
  co_return co_await std::move(handling);
}

// Goes over the batch twice. The first pass applies hellos, so that a pairing link's new contact
// id is known before the second pass files chats, receipts and calls under it, even if they
// arrived ahead of the hello.
Task<IncomingFrames> LiveEngine::handle_frames(ApiHandlePtr api, IdSet& live, std::optional<std::string> open_chat,
                                               std::function<void()> on_transfer,
                                               std::map<std::string, std::vector<std::string>> frames) {
  // What the retries beside the round opened since the last intake.
  IncomingFrames record = std::exchange(opened_late_, IncomingFrames{});
  // Merged before the empty check, so late results reach the caller even in a round without
  // frames.
  live.insert(live_late_.begin(), live_late_.end());
  live_late_.clear();
  if (frames.empty()) co_return record;
  // Each text is read as a peer frame once: a file's chunks are large, and
  // both passes below and the other readers would each read them again.
  std::map<std::string, std::vector<std::optional<ChatFrame>>> parsed_frames = parse_chat_frames(frames);
  std::optional<std::string> pair_id;
  for (const auto& [key, texts] : frames) {
    for (const std::optional<ChatFrame>& frame : parsed_frames[key]) {
      if (!frame || !frame->is<chat::Hello>()) continue;
      auto applying = apply_hello_frame(*frame->get<chat::Hello>(), api, live, key, record);
      const std::optional<std::string> resolved = co_await std::move(applying);
      // Only a hello accepted for its contact has what waits for that
      // contact sent on its link.
      if (!resolved) continue;
      const std::string peer = *resolved;
      auto resuming = quarn_client::files::resume_incomplete(api, transfers_, peer);
      co_await std::move(resuming);
      auto resending = resend_after_hello(api, peer);
      co_await std::move(resending);
      if (key == kPairId) pair_id = resolved;
    }
  }
  for (const auto& [key, texts] : frames) {
    const std::string contact = resolve_inbox_contact_id(key, pair_id);
    std::vector<std::optional<ChatFrame>>& parsed_list = parsed_frames[key];
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[i];
      // A large device frame arrives in parts, and only on the device link.
      if (key == kDevicePairId && device_pair::is_parts_envelope(text)) {
        // Parts may be spread over several rounds: the assembler is a member and keeps its state
        // between them. No result means more are awaited or the message was dropped.
        std::optional<std::string> whole = device_parts_.take(text);
        if (!whole) continue;
        if (std::optional<Json> pairing = device_pair::parse_frame(*whole)) {
          record.device_pair = std::move(*pairing);
          record.changed = true;
        }
        continue;
      }
      // A peer frame's one "kind" is none of the proxy's or the device
      // link's, so a text read as one is neither of those.
      if (!parsed_list[i]) {
        // Proxy texts are tried first; a true result means the text was consumed and no other
        // reader sees it.
        auto proxying = handle_proxy_frame(api, contact, text);
        if (co_await std::move(proxying)) continue;
        if (std::optional<Json> pairing = device_pair::parse_frame(text)) {
          // A pairing frame counts only on the device link; from any other peer it is ignored.
          if (key == kDevicePairId) {
            record.device_pair = std::move(*pairing);
            record.changed = true;
          }
        }
        continue;
      }
      ChatFrame& frame = *parsed_list[i];
      if (const auto* c = frame.get<chat::Chat>()) {
        auto ingesting =
            ingest_or_queue_chat(api, open_chat, contact, c->id, c->sender_id, c->body, c->created_at, live, record);
        co_await std::move(ingesting);
      } else if (const auto* t = frame.get<chat::Typing>()) {
        // There is a single slot, so a later typing frame in the batch replaces an earlier one,
        // whereas receipts are collected in a list.
        record.typing = std::pair(contact, t->on);
        record.changed = true;
      } else if (const auto* r = frame.get<chat::Receipt>()) {
        // Any status other than Read counts as Delivered.
        const DeliveryStatus state =
            r->status == chat::ReceiptStatus::Read ? DeliveryStatus::Read : DeliveryStatus::Delivered;
        record.receipts.push_back(ReceiptEntry{r->id, contact, state});
        record.changed = true;
        // A confirmed live text no longer needs the mailbox, nor a resend
        // after a restart: its row waits no longer (a read receipt's
        // acknowledgement in the round ends the wait too).
        const bool waited =
            std::erase_if(pending_live_, [&](const PendingLive& p) { return p.id == r->id && p.contact_id == contact; }) > 0;
        // Before this run took up what its store keeps waiting, a receipt
        // may answer a text the last run sent.
        const bool unread_store = recovered_for_.lock() != api;
        // Example: a delivered receipt for an id that is not pending is acknowledged while the
        // store has not been taken up for this API handle, and skipped afterwards. A read receipt
        // clears the pending entry but makes no call here.
        if ((waited || unread_store) && state == DeliveryStatus::Delivered) {
          auto acking = api->dispatch(
              "POST", "/messages/sent-ack",
              Json::object({{"outboundMessageId", r->id}, {"status", "delivered"}, {"contactId", contact}}));
          (void)co_await std::move(acking);
        }
      } else if (const auto* inv = frame.get<chat::CallInvite>()) {
        record.call_invite = std::pair(contact, std::string(inv->media == chat::CallMediaKind::Video ? "video" : "voice"));
      } else if (frame.is<chat::CallAccept>()) {
        record.call_accepted.push_back(contact);
      } else if (frame.is<chat::CallReject>() || frame.is<chat::CallHangup>()) {
        record.call_ended.push_back(contact);
        auto stopping = links_->stop_media(contact);
        (void)co_await std::move(stopping);
      } else if (const auto* rot = frame.get<chat::SessionRotate>()) {
        // Indexed by the enum's value, so the order must follow SessionRotateStage, and a stage
        // added there needs its word here. send_session_rotate reads the same words back into
        // stages.
        static constexpr std::string_view kStages[] = {"request", "accept", "reject", "done"};
        record.rotations.push_back(
            RotationEntry{contact, rot->id, std::string(kStages[static_cast<std::size_t>(rot->stage)])});
        record.changed = true;
      } else if (frame.is<chat::FileOffer>() || frame.is<chat::FileChunk>() || frame.is<chat::FileAck>() ||
                 frame.is<chat::FileComplete>() || frame.is<chat::FileCancel>() || frame.is<chat::FileResume>()) {
        // The id and the complete flag are read now because handle_frame below takes the frame by
        // move. The requires test lets the visitor compile for frame kinds that have no id.
        std::string transfer_id;
        std::visit(
            [&](const auto& f) {
              if constexpr (requires { f.id; }) transfer_id = f.id;
            },
            frame.value);
        const bool complete = frame.is<chat::FileComplete>();
        auto handling = quarn_client::files::handle_frame(std::move(frame), api, transfers_, contact);
        const std::expected<bool, std::string> result = co_await std::move(handling);
        // A failed or unaccepted frame ends here: neither the callback nor the record hears of it.
        if (!result || !*result) continue;
        if (on_transfer) on_transfer();
        // A complete frame that was accepted settles the transfer, so its session need not be
        // looked up.
        if (complete) {
          record.transfer_done = true;
          record.changed = true;
          continue;
        }
        // Other frames can end a transfer too, so the session's phase decides. A session that is
        // no longer found, or is still running, counts as progress, which does not set changed.
        const auto* session = transfers_->mux.get(transfer_id);
        if (session != nullptr && webrtc_core::transfer::is_terminal(session->phase())) {
          record.transfer_done = true;
          record.changed = true;
        } else {
          record.transfer_progress = true;
        }
      }
    }
  }
  co_return record;
}

}  // namespace quarn_live
