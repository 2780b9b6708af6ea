#include "quarn_client/files/overlay.hpp"

#include <algorithm>

#include "parlora_ui/data/time.hpp"
#include "quarn_client/ui_adapter.hpp"

namespace quarn_client::files {

namespace models = parlora_ui::data::models;
using webrtc_core::transfer::TransferPhase;
using webrtc_core::transfer::TransferSnapshot;

namespace {

bool terminal(models::TransferPhase p) {
  return p == models::TransferPhase::Complete || p == models::TransferPhase::Failed ||
         p == models::TransferPhase::Cancelled;
}

models::FileTransferView view_of(const TransferSnapshot& snap) {
  models::FileTransferView v;
  v.transfer_id = snap.id;
  v.file_name = snap.name;
  if (!snap.mime.empty()) v.mime = snap.mime;
  v.bytes_done = snap.bytes_done;
  v.bytes_total = snap.ciphertext_len == 0 ? 1 : snap.ciphertext_len;
  switch (snap.phase) {
    case TransferPhase::Encrypting: v.phase = models::TransferPhase::Encrypting; break;
    case TransferPhase::Transferring:
      v.phase = snap.incoming ? models::TransferPhase::Receiving : models::TransferPhase::Sending;
      break;
    case TransferPhase::Paused: v.phase = models::TransferPhase::Paused; break;
    case TransferPhase::Complete: v.phase = models::TransferPhase::Complete; break;
    case TransferPhase::Failed: v.phase = models::TransferPhase::Failed; break;
    case TransferPhase::Cancelled: v.phase = models::TransferPhase::Cancelled; break;
  }
  return v;
}

// The message that is to carry the transfer's view, among `chats`.
models::Message* carrier(std::vector<models::Chat*>& chats, const TransferSnapshot& snap) {
  for (models::Chat* chat : chats) {
    for (models::Message& m : chat->messages) {
      if (m.transfer && m.transfer->transfer_id == snap.id) return &m;
      if (m.attachment && m.attachment->name == snap.name && (!m.transfer || !terminal(m.transfer->phase)))
        return &m;
      if (m.transfer && m.transfer->file_name == snap.name && !terminal(m.transfer->phase)) return &m;
    }
  }
  return nullptr;
}

}  // namespace

models::FileTransferView view_from_session(const TransferSession& session) { return view_of(session.snapshot()); }

models::MessageAttachment attachment_from_snap(const TransferSnapshot& snap) {
  models::MessageAttachment a;
  a.name = snap.name;
  a.mime = snap.mime.empty() ? "application/octet-stream" : snap.mime;
  a.size = snap.size;
  return a;
}

void overlay_file_transfers(parlora_ui::state::AppState& app_state, const Transfers& t,
                            const std::map<std::uint64_t, std::string>& chat_contacts, std::int64_t now_ms) {
  for (const TransferSnapshot& snap : t.mux.snapshots()) {
    const models::FileTransferView view = view_of(snap);
    const auto contact = t.contact_of(snap.id);
    // The transfer's own chat, when the caller names one for its contact.
    models::Chat* own = nullptr;
    if (contact) {
      for (const auto& [chat_id, contact_id] : chat_contacts) {
        if (contact_id != *contact) continue;
        if ((own = app_state.chat(chat_id)) != nullptr) break;
      }
    }
    std::vector<models::Chat*> chats;
    if (own != nullptr) {
      chats.push_back(own);
    } else {
      for (models::Chat& c : app_state.chats) chats.push_back(&c);
    }
    // A same-named file elsewhere is another file: a view found by id in any
    // chat still counts.
    models::Message* found = carrier(chats, snap);
    if (found == nullptr && own != nullptr) {
      for (models::Chat& c : app_state.chats)
        for (models::Message& m : c.messages)
          if (found == nullptr && m.transfer && m.transfer->transfer_id == snap.id) found = &m;
    }
    if (found != nullptr) {
      found->transfer = view;
      if (!found->attachment) found->attachment = attachment_from_snap(snap);
      continue;
    }
    if (own == nullptr) continue;
    const TransferSession* session = t.mux.get(snap.id);
    const std::int64_t created = session != nullptr ? session->meta().created_at : 0;
    own->messages.erase_if([](const models::Message& m) { return m.author.is_system(); });
    models::Message m;
    m.author = snap.incoming ? models::MessageAuthor::contact(own->id) : models::MessageAuthor::own();
    m.transfer = view;
    auto [time_label, day_label] = parlora_ui::data::time::format_message_labels(created, now_ms);
    m.time_label = std::move(time_label);
    m.day_label = std::move(day_label);
    m.attachment = attachment_from_snap(snap);
    m.id = ui_adapter::client_message_id(snap.id);
    m.seq = created;
    own->messages.push_back(std::move(m));
    std::stable_sort(own->messages.begin(), own->messages.end(),
                     [](const models::Message& a, const models::Message& b) { return a.seq < b.seq; });
  }
}

}  // namespace quarn_client::files
