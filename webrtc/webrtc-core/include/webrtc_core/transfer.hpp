#pragma once
// Live file transfer between two devices: each session moves one sealed
// text in stop-and-wait chunks whose size follows the measured round trip
// and the fill of the channel's send buffer; the multiplexer holds every
// session of the process and shares the channel among them in turn.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webrtc_core/chat.hpp"
#include "webrtc_core/error.hpp"

namespace webrtc_core::transfer {

using error::Result;

inline constexpr std::uint64_t MAX_TRANSFER_BYTES = 33554432;
inline constexpr std::uint64_t CHUNK_INITIAL = 16384;
inline constexpr std::uint64_t CHUNK_MIN = 4096;
inline constexpr std::uint64_t CHUNK_MAX = 49152;
inline constexpr std::int64_t FAST_ACK_MS = 600;
inline constexpr std::int64_t SLOW_ACK_MS = 1500;
// A data channel refuses larger messages; every fileChunk frame, escaping
// included, stays within it.
inline constexpr std::size_t MAX_FRAME_BYTES = 65536;

// The longest sealed text that sealing `size` plaintext bytes can give: the
// inner cascade's ciphertext rides base64 in its payload and the outer
// cascade's rides base64 in the envelope; each layer adds at most a bounded
// amount of framing, keys, tags, handshakes and welcome. An offer announcing more is
// refused, so a peer cannot make the receiver hold unbounded text.
std::uint64_t max_sealed_len(std::uint64_t size);
inline constexpr std::uint64_t SEAL_LAYER_OVERHEAD = 65536;

struct FileOfferMeta {
  std::string id;
  std::string sender_id;
  std::string name;
  std::string mime;
  std::string preview;
  std::uint64_t size = 0;
  std::uint64_t ciphertext_len = 0;
  std::int64_t created_at = 0;

  static Result<FileOfferMeta> from_frame(const ChatFrame& frame);
  friend bool operator==(const FileOfferMeta&, const FileOfferMeta&) = default;
};

enum class TransferPhase : std::uint8_t { Encrypting, Transferring, Paused, Complete, Failed, Cancelled };
std::string_view phase_name(TransferPhase phase);
bool is_terminal(TransferPhase phase);

struct TransferSnapshot {
  std::string id, name, mime;
  std::uint64_t size = 0;
  std::uint64_t ciphertext_len = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t chunk_size = 0;
  bool incoming = false;
  TransferPhase phase = TransferPhase::Transferring;
  friend bool operator==(const TransferSnapshot&, const TransferSnapshot&) = default;
};

class TransferSession {
 public:
  static Result<TransferSession> sender(FileOfferMeta meta, std::string ciphertext);
  static Result<TransferSession> resume_sender(FileOfferMeta meta, std::string ciphertext, std::uint64_t bytes_done);
  static Result<TransferSession> receiver_from_offer(FileOfferMeta meta);

  ChatFrame offer_frame() const;
  std::optional<ChatFrame> next_chunk(std::int64_t now_ms, std::uint64_t buffered);
  void on_ack(std::uint64_t bytes_received, std::int64_t now_ms);
  Result<ChatFrame> on_chunk(std::uint64_t offset, std::string_view data);
  Result<void> apply_resume(std::uint64_t bytes);
  ChatFrame cancel(std::string_view reason);
  TransferSnapshot snapshot() const;

  // A chunk that could not be handed to the channel is lost: the next one
  // starts again from what the peer has confirmed.
  void rewind_to_acked();
  // Ends the session as failed (a peer that no longer knows it, a text that
  // does not open).
  void fail();
  // Frees the text of a finished session; its snapshot stays.
  void drop_text();

  const FileOfferMeta& meta() const { return meta_; }
  const std::string& ciphertext() const { return ciphertext_; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t acked() const { return acked_; }
  std::uint64_t chunk_size() const { return chunk_size_; }
  bool incoming() const { return incoming_; }
  bool in_flight() const { return in_flight_; }
  TransferPhase phase() const { return phase_; }
  void set_phase(TransferPhase phase) { phase_ = phase; }
  // For tests and the manager's restore: start from a known chunk size.
  void set_chunk_size(std::uint64_t size);

 private:
  FileOfferMeta meta_;
  std::string ciphertext_;
  std::uint64_t sent_ = 0;
  std::uint64_t acked_ = 0;
  std::uint64_t chunk_size_ = CHUNK_INITIAL;
  std::int64_t sent_at_ms_ = 0;
  bool incoming_ = false;
  bool in_flight_ = false;
  TransferPhase phase_ = TransferPhase::Transferring;
};

class TransferMux {
 public:
  TransferMux() = default;
  void insert(TransferSession session);
  TransferSession* get(std::string_view id);
  const TransferSession* get(std::string_view id) const;
  std::optional<ChatFrame> next_chunk(std::int64_t now_ms, std::uint64_t buffered);
  // The same turn-taking over the given ids only: a channel carries the
  // frames of its own peer's sessions and no other.
  std::optional<ChatFrame> next_chunk_among(const std::vector<std::string>& ids, std::int64_t now_ms,
                                            std::uint64_t buffered);
  std::vector<TransferSnapshot> snapshots() const;
  // In the order of first insertion.
  std::vector<TransferSession*> incomplete();
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::map<std::string, TransferSession, std::less<>> sessions_;
  std::vector<std::string> order_;
  std::size_t cursor_ = 0;
};

}  // namespace webrtc_core::transfer
