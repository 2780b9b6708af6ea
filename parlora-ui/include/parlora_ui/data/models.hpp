#pragma once
// The plain records every screen draws from. They are value types: copies
// are element-wise and equality is field by field, so a screen can skip a
// render when nothing changed.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlora_ui::data::models {

// The id of the local AI contact and of the local AI chat.
inline constexpr std::uint64_t kLocalAiId = std::numeric_limits<std::uint64_t>::max();

struct PersonDevice {
  std::string id;
  std::string label;
  std::string platform;
  std::string onion_address;
  bool operator==(const PersonDevice&) const = default;
};

struct Contact {
  std::uint64_t id = 0;
  std::string display_name;
  std::string avatar;
  std::uint64_t color_seed = 0;
  std::string status;
  std::string git_url;
  std::string source_url;
  std::string peer_profile_id;
  std::string local_onion_address;
  std::string git_mailbox;
  std::vector<PersonDevice> devices;
  bool git_enabled = false;
  bool tor_enabled = false;
  bool webrtc_enabled = false;
  std::string stun_url;
  bool force_stun = false;
  bool operator==(const Contact&) const = default;
};

struct Me {
  std::string display_name;
  std::string avatar;
  std::uint64_t color_seed = 0;
  std::string subtitle;
  std::string extra_line;
  std::vector<PersonDevice> devices;
  bool operator==(const Me&) const = default;
};

struct MessageAttachment {
  std::string name;
  std::string mime;
  std::optional<std::string> data_url;
  std::uint64_t size = 0;
  bool operator==(const MessageAttachment&) const = default;
};

enum class TransferPhase : std::uint8_t {
  Queued = 0,
  Encrypting = 1,
  Sending = 2,
  Receiving = 3,
  Paused = 4,
  Complete = 5,
  Failed = 6,
  Cancelled = 7,
};

// "Queued", "Encrypting…", ... as the transfer bubble shows them.
const char* transfer_phase_label(TransferPhase phase);

struct FileTransferView {
  std::string transfer_id;
  std::string file_name;
  std::optional<std::string> mime;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  TransferPhase phase = TransferPhase::Queued;
  std::optional<std::uint64_t> speed_bps;
  std::optional<std::uint64_t> eta_secs;
  bool operator==(const FileTransferView&) const = default;
};

struct ReplyQuote {
  std::string author;
  std::string text;
  bool operator==(const ReplyQuote&) const = default;
};

// Own, Contact (with the contact id) or System, in that order.
struct MessageAuthor {
  enum class Kind : std::uint8_t { Own = 0, Contact = 1, System = 2 };
  Kind kind = Kind::Own;
  std::uint64_t contact_id = 0;  // meaningful for Contact only

  static MessageAuthor own() { return {Kind::Own, 0}; }
  static MessageAuthor contact(std::uint64_t id) { return {Kind::Contact, id}; }
  static MessageAuthor system() { return {Kind::System, 0}; }
  bool is_own() const { return kind == Kind::Own; }
  bool is_contact() const { return kind == Kind::Contact; }
  bool is_system() const { return kind == Kind::System; }
  bool operator==(const MessageAuthor& o) const {
    return kind == o.kind && (kind != Kind::Contact || contact_id == o.contact_id);
  }
};

enum class DeliveryStatus : std::uint8_t { Sent = 0, Delivered = 1, Read = 2 };

struct Message {
  std::uint64_t id = 0;
  MessageAuthor author;
  std::string text;
  std::string time_label;
  std::string day_label;
  std::optional<MessageAttachment> attachment;
  std::optional<FileTransferView> transfer;
  std::optional<ReplyQuote> reply;
  std::int64_t seq = 0;
  DeliveryStatus delivery = DeliveryStatus::Sent;
  bool operator==(const Message&) const = default;
};

struct DirectChat {
  std::uint64_t contact_id = 0;
  bool operator==(const DirectChat&) const = default;
};
struct GroupChat {
  std::string title;
  std::string emoji;
  std::vector<std::uint64_t> member_ids;
  bool operator==(const GroupChat&) const = default;
};
struct LocalAiChat {
  bool operator==(const LocalAiChat&) const = default;
};
// Direct, Group, LocalAi in that order (the variant index is the order).
using ChatKind = std::variant<DirectChat, GroupChat, LocalAiChat>;

struct Chat {
  std::uint64_t id = 0;
  ChatKind kind = DirectChat{};
  std::vector<Message> messages;
  std::uint64_t reply_turn = 0;
  std::uint32_t unread = 0;
  std::uint8_t pinned = 0;
  bool muted = false;
  bool operator==(const Chat&) const = default;

  const DirectChat* direct() const { return std::get_if<DirectChat>(&kind); }
  const GroupChat* group() const { return std::get_if<GroupChat>(&kind); }
  bool is_local_ai() const { return std::holds_alternative<LocalAiChat>(kind); }
};

enum class CallKind : std::uint8_t { Incoming = 0, Outgoing = 1, Missed = 2 };

struct CallEntry {
  std::string time_label;
  std::uint64_t id = 0;
  std::uint64_t contact_id = 0;
  bool video = false;
  CallKind kind = CallKind::Incoming;
  bool operator==(const CallEntry&) const = default;
};

struct PeerP2pStatus {
  std::string phase;
  std::string ice_gathering;
  std::string ice_connection;
  std::string connection;
  std::string data_channel;
  bool operator==(const PeerP2pStatus&) const = default;

  // A phase other than empty or "idle" (any letter case).
  bool has_session() const;
  // The contact page's line for the phase; "Not started" for unknown ones.
  std::string phase_label() const;
};

}  // namespace parlora_ui::data::models
