/*
 * Moves a sealed text between two peers in acknowledged pieces and shares the link among several
 * transfers. On the sending side next_chunk cuts a FileChunk, and on_ack confirms it and picks the
 * size of the next cut; a FileComplete follows the last confirmation. On the receiving side
 * on_chunk appends in order and answers with the count now held. Both directions use meta_,
 * ciphertext_, acked_ and phase_, while sent_ and in_flight_ matter to the sender alone.
 * TransferMux keeps sessions by id and asks them for frames in turn.
 */
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "webrtc_core/transfer.hpp"

namespace webrtc_core::transfer {

namespace {

WebrtcError fault(std::string m) { return WebrtcError::transfer(std::move(m)); }

// A plaintext of exactly MAX_TRANSFER_BYTES still passes. Both senders and receivers go through
// here before a session exists.
Result<void> check_size(const FileOfferMeta& meta) {
  if (meta.size > MAX_TRANSFER_BYTES)
    return std::unexpected(
        fault("plaintext " + std::to_string(meta.size) + " exceeds " + std::to_string(MAX_TRANSFER_BYTES)));
  return {};
}

// Decimal width of an offset as JSON writes it: 0 gives 1, 16384 gives 5.
std::size_t digits(std::uint64_t n) {
  std::size_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

std::size_t escaped_byte(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::uint64_t max_sealed_len(std::uint64_t size) {
  // Two base64 layers (the inner cascade's ciphertext in its payload, the
  // outer cascade's in the envelope), each over what the layer below gave
  // plus its own framing.
  std::uint64_t n = std::min(size, MAX_TRANSFER_BYTES);
  // Adding 2 before dividing rounds up to whole base64 groups: 10 bytes with overhead give 12 / 3
  // = 4 groups, so 16 characters. The cap on n above keeps the sums small for a huge size.
  for (int layer = 0; layer < 2; ++layer) n = 4 * ((n + SEAL_LAYER_OVERHEAD + 2) / 3);
  return n;
}

// Only the kind of frame is checked here; the sizes are judged when sender or receiver_from_offer
// takes the result.
Result<FileOfferMeta> FileOfferMeta::from_frame(const ChatFrame& frame) {
  const auto* o = frame.get<chat::FileOffer>();
  if (!o) return std::unexpected(fault("expected fileOffer"));
  return FileOfferMeta{o->id, o->sender_id, o->name, o->mime, o->preview, o->size, o->ciphertext_len, o->created_at};
}

// There is no default case, so a compiler can warn when a new phase is left out. The empty text is
// for a value outside the enumerators.
std::string_view phase_name(TransferPhase phase) {
  switch (phase) {
    case TransferPhase::Encrypting: return "Encrypting";
    case TransferPhase::Transferring: return "Transferring";
    case TransferPhase::Paused: return "Paused";
    case TransferPhase::Complete: return "Complete";
    case TransferPhase::Failed: return "Failed";
    case TransferPhase::Cancelled: return "Cancelled";
  }
  return "";
}

// A terminal phase stops next_chunk, on_ack and on_chunk, and is what drop_text waits for.
bool is_terminal(TransferPhase phase) {
  return phase == TransferPhase::Complete || phase == TransferPhase::Failed || phase == TransferPhase::Cancelled;
}

Result<TransferSession> TransferSession::sender(FileOfferMeta meta, std::string ciphertext) {
  if (auto ok = check_size(meta); !ok) return std::unexpected(ok.error());
  // next_chunk takes its total from ciphertext_len and its bytes from the text, so the two must
  // agree from the start.
  if (ciphertext.size() != meta.ciphertext_len) return std::unexpected(fault("ciphertextLen mismatch"));
  TransferSession s;
  s.meta_ = std::move(meta);
  s.ciphertext_ = std::move(ciphertext);
  return s;
}

Result<TransferSession> TransferSession::resume_sender(FileOfferMeta meta, std::string ciphertext,
                                                       std::uint64_t bytes_done) {
  auto s = sender(std::move(meta), std::move(ciphertext));
  if (!s) return s;
  // apply_resume compares the held text with the announced length, so it can only run once sender
  // has stored both.
  if (auto ok = s->apply_resume(bytes_done); !ok) return std::unexpected(ok.error());
  return s;
}

Result<TransferSession> TransferSession::receiver_from_offer(FileOfferMeta meta) {
  if (auto ok = check_size(meta); !ok) return std::unexpected(ok.error());
  // The announced length later sizes the reserve in on_chunk, so it is held to what a plaintext of
  // this size could seal to.
  const std::uint64_t bound = max_sealed_len(meta.size);
  if (meta.ciphertext_len > bound)
    return std::unexpected(fault("ciphertextLen " + std::to_string(meta.ciphertext_len) + " exceeds " +
                                 std::to_string(bound) + " for plaintext " + std::to_string(meta.size)));
  TransferSession s;
  s.meta_ = std::move(meta);
  s.incoming_ = true;
  return s;
}

ChatFrame TransferSession::offer_frame() const {
  ChatFrame f = ChatFrame::file_offer(meta_.id, meta_.sender_id, meta_.name, meta_.mime, meta_.size,
                                      meta_.ciphertext_len, meta_.created_at);
  // file_offer takes no preview, so it is added to the finished frame.
  f.get<chat::FileOffer>()->preview = meta_.preview;
  return f;
}

std::optional<ChatFrame> TransferSession::next_chunk(std::int64_t now_ms, std::uint64_t buffered) {
  // One chunk is out at a time: until on_ack, rewind_to_acked or apply_resume clears in_flight_, a
  // sender yields nothing more.
  if (incoming_ || is_terminal(phase_) || in_flight_) return std::nullopt;
  const std::uint64_t total = meta_.ciphertext_len;
  if (sent_ < total) {
    // With more than two chunks' worth still buffered nothing is cut, and each such call halves
    // the size down to CHUNK_MIN. The first test keeps 2 * chunk_size_ from wrapping.
    if (chunk_size_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        2 * chunk_size_ < buffered) {
      chunk_size_ = std::max(chunk_size_ / 2, CHUNK_MIN);
      return std::nullopt;
    }
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(ciphertext_.size(), sent_ + chunk_size_));
    // The frame around the data: {"kind":"fileChunk","id":…,"offset":…,"data":""}.
    const std::size_t frame = 46 + chat::json_string_length(meta_.id) + digits(sent_);
    // The id alone fills the frame, so no later call could do better and the transfer ends here.
    if (frame >= MAX_FRAME_BYTES) {
      phase_ = TransferPhase::Failed;
      return std::nullopt;
    }
    std::size_t budget = MAX_FRAME_BYTES - frame;
    std::size_t cut = static_cast<std::size_t>(sent_);
    // The cut stops at the chunk size or where the escaped bytes no longer fit, whichever comes
    // first. With 10 bytes of budget, five quotes fit but ten letters do.
    while (cut < end) {
      const std::size_t cost = escaped_byte(static_cast<unsigned char>(ciphertext_[cut]));
      if (cost > budget) break;
      budget -= cost;
      ++cut;
    }
    ChatFrame f{chat::FileChunk{meta_.id, sent_, ciphertext_.substr(static_cast<std::size_t>(sent_), cut - sent_)}};
    sent_ = cut;
    in_flight_ = true;
    sent_at_ms_ = now_ms;
    return f;
  }
  // An empty ciphertext comes straight here on the first call and completes without a chunk.
  if (acked_ < total) return std::nullopt;
  phase_ = TransferPhase::Complete;
  return ChatFrame{chat::FileComplete{meta_.id}};
}

void TransferSession::on_ack(std::uint64_t bytes_received, std::int64_t now_ms) {
  if (incoming_ || is_terminal(phase_)) return;
  // The count only moves forward, and never past what was handed out: a
  // stale or wrong acknowledgement cannot strand the send.
  const std::uint64_t confirmed = std::min(bytes_received, sent_);
  // With sent_ at 300 and acked_ at 200, a report of 100 leaves acked_ at 200 and takes a chunk in
  // flight back to there; a report of 900 counts as 300.
  acked_ = std::max(acked_, confirmed);
  // A repeated acknowledgement may confirm bytes but must not be timed, since sent_at_ms_ belongs
  // to a chunk already answered.
  if (!in_flight_) return;
  // The peer holds less than the chunk in flight reached: send again from there.
  if (bytes_received < sent_) sent_ = acked_;
  in_flight_ = false;
  // The last acknowledgement leaves once the receiver has stored the file:
  // its delay is the storing, not the link, and no chunk follows it.
  if (acked_ >= meta_.ciphertext_len) return;
  std::int64_t rtt = 0;
  // A difference that does not fit in 64 bits is pinned to the nearer end instead of overflowing.
  if (__builtin_sub_overflow(now_ms, sent_at_ms_, &rtt))
    rtt = now_ms < sent_at_ms_ ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  // A quick answer doubles the size and a slow one halves it; anything between leaves it alone.
  // Comparing with half of CHUNK_MAX first means the doubling cannot wrap.
  if (rtt < FAST_ACK_MS) chunk_size_ = chunk_size_ > CHUNK_MAX / 2 ? CHUNK_MAX : std::min(2 * chunk_size_, CHUNK_MAX);
  else if (rtt > SLOW_ACK_MS) chunk_size_ = std::max(chunk_size_ / 2, CHUNK_MIN);
}

// Takes data that starts at or before the end of the held text and returns the acknowledgement to
// send. A refusal leaves the session unchanged, and phase_ stays as it is even when the last byte
// arrives.
Result<ChatFrame> TransferSession::on_chunk(std::uint64_t offset, std::string_view data) {
  if (!incoming_) return std::unexpected(fault("chunk on send session"));
  if (is_terminal(phase_)) return std::unexpected(fault("chunk on finished session"));
  // Sealed texts are ASCII; a cut inside a character cannot come from them.
  if (!ascii(data)) return std::unexpected(fault("chunk data is not ASCII"));
  const std::uint64_t held = ciphertext_.size();
  if (held < offset)
    return std::unexpected(fault("gap at " + std::to_string(offset) + ", have " + std::to_string(held)));
  std::string_view fresh = data;
  // A resent chunk may overlap what is held. With 100 held, 50 bytes at offset 80 overlap by 20,
  // so the last 30 are appended; 20 bytes at 80 bring nothing new and are just acknowledged again
  // with 100.
  if (offset < held) {
    const std::uint64_t overlap = held - offset;
    if (overlap >= data.size()) return ChatFrame{chat::FileAck{meta_.id, held}};
    fresh = data.substr(static_cast<std::size_t>(overlap));
  }
  // Refused before anything is appended, so a peer cannot grow the text past
  // what it announced.
  if (held + fresh.size() > meta_.ciphertext_len) return std::unexpected(fault("ciphertext overflow"));
  // The whole length is known (and bounded when the receive was made): one
  // allocation instead of a copy of all held so far at every doubling,
  // each of which would stall the round that took the chunk.
  if (ciphertext_.capacity() < meta_.ciphertext_len) ciphertext_.reserve(meta_.ciphertext_len);
  ciphertext_.append(fresh);
  // For a receiver acked_ is the count held, which lets snapshot report progress the same way in
  // both directions.
  acked_ = ciphertext_.size();
  return ChatFrame{chat::FileAck{meta_.id, acked_}};
}

Result<void> TransferSession::apply_resume(std::uint64_t bytes) {
  if (incoming_) return std::unexpected(fault("resume on receive session"));
  if (bytes > meta_.ciphertext_len) return std::unexpected(fault("resume past ciphertext"));
  // After drop_text the text is gone while ciphertext_len remains, so there would be nothing to
  // cut from.
  if (ciphertext_.size() != meta_.ciphertext_len) return std::unexpected(fault("resume of a released session"));
  sent_ = acked_ = bytes;
  in_flight_ = false;
  // The phase is set whatever it was before, so a failed sender that still has its text runs
  // again. Resuming at the full length is Complete at once, and next_chunk then sends no
  // FileComplete.
  phase_ = bytes < meta_.ciphertext_len ? TransferPhase::Transferring : TransferPhase::Complete;
  return {};
}

ChatFrame TransferSession::cancel(std::string_view reason) {
  in_flight_ = false;
  phase_ = TransferPhase::Cancelled;
  return ChatFrame::file_cancel(meta_.id, reason);
}

// For a chunk whose acknowledgement will not come: the next next_chunk cuts again from the last
// confirmed byte. A receiver has nothing to rewind.
void TransferSession::rewind_to_acked() {
  if (incoming_) return;
  sent_ = acked_;
  in_flight_ = false;
}

void TransferSession::fail() {
  in_flight_ = false;
  phase_ = TransferPhase::Failed;
}

void TransferSession::drop_text() {
  if (!is_terminal(phase_)) return;
  // The swap gives the memory back, where clear() could keep the capacity. meta_ and acked_ stay,
  // so snapshot still works.
  std::string().swap(ciphertext_);
}

void TransferSession::set_chunk_size(std::uint64_t size) { chunk_size_ = std::clamp(size, CHUNK_MIN, CHUNK_MAX); }

TransferSnapshot TransferSession::snapshot() const {
  return TransferSnapshot{meta_.id,
                          meta_.name,
                          meta_.mime,
                          meta_.size,
                          meta_.ciphertext_len,
                          acked_,
                          chunk_size_,
                          incoming_,
                          phase_};
}

// Keeps order_ and sessions_ holding the same ids, which is why the loops below use find() without
// checking it. A known id gets its session replaced but keeps its turn.
void TransferMux::insert(TransferSession session) {
  // The id is copied out first because the session is moved from below.
  std::string id = session.meta().id;
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    order_.push_back(id);
    sessions_.emplace(std::move(id), std::move(session));
  } else {
    it->second = std::move(session);
  }
}

TransferSession* TransferMux::get(std::string_view id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

const TransferSession* TransferMux::get(std::string_view id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

// Round robin: cursor_ moves on before each session is asked, so the one that yields a frame is
// last in line next time. With three sessions and cursor_ at 1 the order is 1, 2, 0. With none the
// loop never runs, so there is no division by zero.
std::optional<ChatFrame> TransferMux::next_chunk(std::int64_t now_ms, std::uint64_t buffered) {
  const std::size_t n = order_.size();
  for (std::size_t tries = 0; tries < n; ++tries) {
    const std::size_t i = cursor_ % n;
    cursor_ = (cursor_ + 1) % n;
    if (auto f = sessions_.find(order_[i])->second.next_chunk(now_ms, buffered)) return f;
  }
  return std::nullopt;
}

std::optional<ChatFrame> TransferMux::next_chunk_among(const std::vector<std::string>& ids, std::int64_t now_ms,
                                                       std::uint64_t buffered) {
  // The views point into ids, which outlives this call.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  const std::size_t n = order_.size();
  for (std::size_t tries = 0; tries < n; ++tries) {
    const std::size_t i = cursor_ % n;
    cursor_ = (cursor_ + 1) % n;
    // Sessions passed over still advance cursor_, which is shared with next_chunk above.
    if (!wanted.contains(order_[i])) continue;
    if (auto f = sessions_.find(order_[i])->second.next_chunk(now_ms, buffered)) return f;
  }
  return std::nullopt;
}

std::vector<TransferSnapshot> TransferMux::snapshots() const {
  std::vector<TransferSnapshot> out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(sessions_.find(id)->second.snapshot());
  return out;
}

// Pointers to the sessions themselves, in the order of first insertion, so a caller can change
// them. Paused ones are included.
std::vector<TransferSession*> TransferMux::incomplete() {
  std::vector<TransferSession*> out;
  for (const auto& id : order_) {
    TransferSession& s = sessions_.find(id)->second;
    if (!is_terminal(s.phase())) out.push_back(&s);
  }
  return out;
}

}  // namespace webrtc_core::transfer
