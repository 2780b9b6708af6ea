#pragma once
// The plain records every screen draws from. They are value types: copies
// are element-wise and equality is field by field, so a screen can skip a
// render when nothing changed.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A contact status that says a live link is up ("live", in any case).
bool is_live_status(std::string_view status);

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

// The messages of one chat, in order, used as a vector. Reading goes through
// the const members. Every member that hands out a message to change, or that
// changes the list, notes the first position it may touch, so a reader that saw
// the list before knows which leading messages are still those it saw without
// comparing them (a long thread given one more message renders only its end).
// A message handed out is changed before the list is read again. A copy is a
// list of its own; a move carries the notes along with the messages.
class MessageList {
 public:
  using value_type = Message;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Message&;
  using const_reference = const Message&;
  using iterator = std::vector<Message>::iterator;
  using const_iterator = std::vector<Message>::const_iterator;
  using reverse_iterator = std::vector<Message>::reverse_iterator;
  using const_reverse_iterator = std::vector<Message>::const_reverse_iterator;

  MessageList() = default;
  MessageList(std::vector<Message> items) : items_(std::move(items)) {}
  MessageList(std::initializer_list<Message> items) : items_(items) {}
  MessageList(const MessageList& o) : items_(o.items_) {}
  MessageList(MessageList&& o) noexcept
      : items_(std::move(o.items_)), ident_(o.ident_), writes_(o.writes_), firsts_(o.firsts_) {
    o.items_.clear();
    o.renew();
  }
  MessageList& operator=(const MessageList& o) {
    if (this != &o) {
      items_ = o.items_;
      renew();
    }
    return *this;
  }
  MessageList& operator=(MessageList&& o) noexcept {
    if (this != &o) {
      items_ = std::move(o.items_);
      ident_ = o.ident_;
      writes_ = o.writes_;
      firsts_ = o.firsts_;
      o.items_.clear();
      o.renew();
    }
    return *this;
  }
  MessageList& operator=(std::vector<Message> items) {
    items_ = std::move(items);
    renew();
    return *this;
  }
  MessageList& operator=(std::initializer_list<Message> items) {
    items_ = items;
    renew();
    return *this;
  }

  // Reading.
  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  size_type capacity() const { return items_.capacity(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_iterator cbegin() const { return items_.cbegin(); }
  const_iterator cend() const { return items_.cend(); }
  const_reverse_iterator rbegin() const { return items_.rbegin(); }
  const_reverse_iterator rend() const { return items_.rend(); }
  const Message& operator[](size_type i) const { return items_[i]; }
  const Message& at(size_type i) const { return items_.at(i); }
  const Message& front() const { return items_.front(); }
  const Message& back() const { return items_.back(); }
  const Message* data() const { return items_.data(); }
  const std::vector<Message>& items() const { return items_; }

  // Changing: each notes where its change may begin.
  iterator begin() {
    note(0);
    return items_.begin();
  }
  iterator end() {
    note(0);
    return items_.end();
  }
  reverse_iterator rbegin() {
    note(0);
    return items_.rbegin();
  }
  reverse_iterator rend() {
    note(0);
    return items_.rend();
  }
  Message& operator[](size_type i) {
    note(i);
    return items_[i];
  }
  Message& at(size_type i) {
    note(i);
    return items_.at(i);
  }
  Message& front() {
    note(0);
    return items_.front();
  }
  Message& back() {
    note(items_.empty() ? 0 : items_.size() - 1);
    return items_.back();
  }
  Message* data() {
    note(0);
    return items_.data();
  }
  // The first message with `id`, to change; none when there is none.
  Message* find(std::uint64_t id) {
    const auto it = std::find_if(items_.cbegin(), items_.cend(), [id](const Message& m) { return m.id == id; });
    if (it == items_.cend()) return nullptr;
    const auto pos = static_cast<size_type>(it - items_.cbegin());
    note(pos);
    return &items_[pos];
  }
  void push_back(const Message& m) {
    note(items_.size());
    items_.push_back(m);
  }
  void push_back(Message&& m) {
    note(items_.size());
    items_.push_back(std::move(m));
  }
  template <typename... Args>
  Message& emplace_back(Args&&... args) {
    note(items_.size());
    return items_.emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() {
    note(items_.size() - 1);
    items_.pop_back();
  }
  iterator insert(const_iterator pos, const Message& m) {
    note(offset(pos));
    return items_.insert(pos, m);
  }
  iterator insert(const_iterator pos, Message&& m) {
    note(offset(pos));
    return items_.insert(pos, std::move(m));
  }
  template <typename It>
  iterator insert(const_iterator pos, It first, It last) {
    note(offset(pos));
    return items_.insert(pos, first, last);
  }
  iterator erase(const_iterator pos) {
    note(offset(pos));
    return items_.erase(pos);
  }
  iterator erase(const_iterator first, const_iterator last) {
    note(offset(first));
    return items_.erase(first, last);
  }
  // Removes the messages `pred` holds for; the number removed.
  template <typename Pred>
  size_type erase_if(Pred pred) {
    const auto first = std::find_if(items_.begin(), items_.end(), pred);
    if (first == items_.end()) return 0;
    note(static_cast<size_type>(first - items_.begin()));
    const auto kept = std::remove_if(first, items_.end(), pred);
    const auto n = static_cast<size_type>(items_.end() - kept);
    items_.erase(kept, items_.end());
    return n;
  }
  void clear() {
    note(0);
    items_.clear();
  }
  void resize(size_type n) {
    note(std::min(n, items_.size()));
    items_.resize(n);
  }
  void reserve(size_type n) { items_.reserve(n); }

  // Where the list stands for a reader: which list it is (every list has
  // its own number, never used again) and how many changes it has noted.
  std::uint64_t ident() const { return ident_; }
  std::uint64_t writes() const { return writes_; }
  // The first position that a change after the first `seen` ones may have
  // touched; size() or more when none did. Changes too far back to be kept
  // give 0.
  size_type changed_from(std::uint64_t seen) const {
    if (seen > writes_ || writes_ - seen > kKept) return 0;
    size_type from = std::numeric_limits<size_type>::max();
    for (std::uint64_t w = seen + 1; w <= writes_; ++w) from = std::min(from, firsts_[w % kKept]);
    return from;
  }

  friend bool operator==(const MessageList& a, const MessageList& b) { return a.items_ == b.items_; }

 private:
  static constexpr std::uint64_t kKept = 16;

  static std::uint64_t next_ident() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  size_type offset(const_iterator pos) const { return static_cast<size_type>(pos - items_.cbegin()); }
  void note(size_type from) {
    ++writes_;
    firsts_[writes_ % kKept] = from;
  }
  void renew() {
    ident_ = next_ident();
    writes_ = 0;
  }

  std::vector<Message> items_;
  std::uint64_t ident_ = next_ident();
  std::uint64_t writes_ = 0;
  std::array<size_type, kKept> firsts_{};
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
  MessageList messages;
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
