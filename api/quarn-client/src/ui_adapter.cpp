#include "quarn_client/ui_adapter.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "parlora_ui/data/time.hpp"
#include "support/encoding.hpp"
#include <support/text.hpp>

namespace quarn_client::ui_adapter {

using parlora_ui::data::models::Chat;
using parlora_ui::data::models::Contact;
using parlora_ui::data::models::DirectChat;
using parlora_ui::data::models::FileTransferView;
using parlora_ui::data::models::GroupChat;
using parlora_ui::data::models::kLocalAiId;
using parlora_ui::data::models::Me;
using parlora_ui::data::models::MessageAuthor;
using parlora_ui::data::models::TransferPhase;
using support::Json;

namespace {

constexpr const char* kMeAvatar = "\xF0\x9F\x99\x82";       // U+1F642
constexpr const char* kContactAvatar = "\xF0\x9F\x91\xA4";  // U+1F464
constexpr const char* kGroupEmoji = "\xF0\x9F\x91\xA5";     // U+1F465
constexpr std::uint64_t kBit30 = 1073741824ULL;
constexpr std::uint64_t kLow62 = (1ULL << 62) - 1;
constexpr std::uint64_t kGroupBit = 1ULL << 62;

// The member's text when it is a JSON string; what the adapter reads every
// text member with, without copying.
const std::string* text_in(const Json* v) { return v != nullptr && v->is_string() ? &v->as_string() : nullptr; }
std::string text_in_or(const Json* v) {
  const std::string* t = text_in(v);
  return t != nullptr ? *t : std::string();
}
std::string_view view_in(const Json* v) {
  const std::string* t = text_in(v);
  return t != nullptr ? std::string_view(*t) : std::string_view();
}
const std::string* text_of(const Json& row, std::string_view key) {
  return row.is_object() ? text_in(row.find(key)) : nullptr;
}
std::string text_or(const Json& row, std::string_view key, std::string_view fallback = {}) {
  const std::string* t = text_of(row, key);
  return t != nullptr ? *t : std::string(fallback);
}
std::string_view view_of(const Json& row, std::string_view key) { return view_in(row.is_object() ? row.find(key) : nullptr); }

// A number member, or a decimal text of one; 0 when absent, of another kind
// or out of range.
std::int64_t i64_in(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_int()) return v->as_int();
  if (v->is_uint()) {
    return v->as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(v->as_uint());
  }
  if (!v->is_string()) return 0;
  std::string_view t = v->as_string();
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return 0;
  std::uint64_t mag = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    mag = mag * 10 + d;
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (mag > limit + 1) return 0;
    return mag == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  }
  return mag > limit ? 0 : static_cast<std::int64_t>(mag);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_decimal_u64(std::string_view t, std::uint64_t& out) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Under a fixed key: texts that differ hash apart (a polynomial hash gave
// "Aa" and "BB" the same value), and no text can be made to take the hash of
// another's id short of some 2^62 tries.
std::uint64_t text_hash(std::string_view text) { return siphash24(0x716175726e2d6964ULL, 0x732d6e657665722dULL, text); }

// The order claims are made in when two texts want the same id: a total order
// on the texts alone (shorter first, then bytewise), so the rows' order in a
// snapshot never decides which of them keeps it.
bool claims_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The next candidate when an id is taken: deterministic, so the same rows
// settle the same way in every snapshot.
std::uint64_t probe(std::uint64_t id) { return id * 31 + 7; }

std::uint64_t in_contact_range(std::uint64_t v) {
  v &= kLow62;
  return v == 0 ? 1 : v;
}
std::uint64_t in_group_range(std::uint64_t v) { return (v & kLow62) | kGroupBit; }

// Hands out ids unique among those already taken. An open-addressed table
// sized for the most ids the caller will claim: a state claims one per
// message, and a node per id would cost more than building the message.
class IdClaims {
 public:
  explicit IdClaims(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
  }
  std::uint64_t claim(std::uint64_t id, std::uint64_t (*range)(std::uint64_t)) {
    id = range(id);
    while (id == 0 || id == kLocalAiId || taken(id)) id = range(probe(id));
    insert(id);
    return id;
  }

 private:
  // 0 is never claimed, so it marks a free slot.
  std::size_t slot(std::uint64_t id) const { return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> 32) & mask_; }
  bool taken(std::uint64_t id) const {
    for (std::size_t i = slot(id);; i = (i + 1) & mask_) {
      if (slots_[i] == id) return true;
      if (slots_[i] == 0) return false;
    }
  }
  void insert(std::uint64_t id) {
    std::size_t i = slot(id);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = id;
    // Past half full the table doubles, should a caller claim more than it said.
    if (++count_ * 2 > slots_.size()) grow();
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (std::uint64_t id : old) {
      if (id == 0) continue;
      std::size_t i = slot(id);
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = id;
    }
  }
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};
std::uint64_t message_range(std::uint64_t v) { return v; }

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

bool tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_base64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  return support::base64_decode_long(s).has_value();
}

// A message's two labels. Those of a time at least an hour before now depend
// only on its minute, and neighbouring messages mostly share one, so the
// last minute's labels are kept.
class Labels {
 public:
  explicit Labels(std::int64_t now) : now_(now) {}
  const std::pair<std::string, std::string>& of(std::int64_t time) {
    constexpr std::int64_t kMinute = 60000, kHour = 3600000;
    const std::int64_t minute = time / kMinute;
    std::int64_t minute_end = 0;
    const bool settled = time > 0 && !__builtin_add_overflow(minute * kMinute, kMinute - 1, &minute_end) &&
                         minute_end <= now_ - kHour;
    if (!settled || !has_last_ || minute != last_minute_) {
      last_ = parlora_ui::data::time::format_message_labels(time, now_);
      has_last_ = settled;
      last_minute_ = minute;
    }
    return last_;
  }

 private:
  std::int64_t now_;
  bool has_last_ = false;
  std::int64_t last_minute_ = 0;
  std::pair<std::string, std::string> last_;
};

Message make_message(std::uint64_t id, MessageAuthor author, std::string text, std::int64_t time,
                     std::optional<MessageAttachment> attachment, DeliveryStatus delivery, Labels& labels) {
  Message m;
  m.id = id;
  m.author = author;
  m.text = std::move(text);
  const auto& [t, d] = labels.of(time);
  m.time_label = t;
  m.day_label = d;
  m.attachment = std::move(attachment);
  m.seq = time;
  m.delivery = delivery;
  return m;
}

Message placeholder(std::string_view status) {
  Message m;
  m.id = 1;
  m.author = MessageAuthor::system();
  // A contact whose mailbox was not reached says so; its chat's composer
  // offers to try again.
  m.text = status == "Unreachable" || status == "Pending" ? "Cannot reach this contact yet" : "No messages yet";
  m.seq = 0;
  m.delivery = DeliveryStatus::Sent;
  return m;
}

DeliveryStatus later(DeliveryStatus a, DeliveryStatus b) { return a > b ? a : b; }

// The messages of one chat awaiting their ids, each with the API text id it
// derives from (none: by place).
struct Pending {
  struct Source {
    std::optional<std::string_view> api_id;
    bool fixed = false;  // a cache message keeps the id derived from its client id
  };
  std::vector<Message> messages;
  std::vector<Source> sources;
  void reserve(std::size_t n) {
    messages.reserve(n);
    sources.reserve(n);
  }
  void add(Message m, std::optional<std::string_view> api_id, bool fixed) {
    messages.push_back(std::move(m));
    sources.push_back({api_id, fixed});
  }
};

// Sorts by time and settles ids: cache messages first (their ids are what
// the cache merges by), then rows by their API id, then rows without one by
// their place.
std::vector<Message> settle(Pending items) {
  const std::size_t n = items.messages.size();
  // The order a stable sort by time gives, found on (time, place) pairs
  // rather than by moving whole messages.
  std::vector<std::pair<std::int64_t, std::uint32_t>> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = {items.messages[i].seq, static_cast<std::uint32_t>(i)};
  const auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
  const bool in_order = std::is_sorted(order.begin(), order.end(), by_time);
  if (!in_order) std::stable_sort(order.begin(), order.end(), by_time);
  IdClaims claims(n);
  for (const auto& [seq, i] : order) {
    if (items.sources[i].fixed) items.messages[i].id = claims.claim(items.messages[i].id, message_range);
  }
  // Rows with an API id claim by their id's value and text, not by time: a
  // row that arrives earlier, or the same rows listed in another order, move
  // no id.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_id;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Pending::Source& from = items.sources[i];
    if (!from.fixed && from.api_id) by_id.emplace_back(row_message_id(*from.api_id), i);
  }
  std::stable_sort(by_id.begin(), by_id.end(), [&items](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return claims_before(*items.sources[a.second].api_id, *items.sources[b.second].api_id);
  });
  for (const auto& [id, i] : by_id) items.messages[i].id = claims.claim(id, message_range);
  std::uint64_t place = 0;
  for (const auto& [seq, i] : order) {
    ++place;
    const Pending::Source& from = items.sources[i];
    if (!from.fixed && !from.api_id) items.messages[i].id = claims.claim(place, message_range);
  }
  if (in_order) return std::move(items.messages);
  std::vector<Message> out;
  out.reserve(n);
  for (const auto& [seq, i] : order) out.push_back(std::move(items.messages[i]));
  return out;
}

std::optional<std::string_view> id_in(const Json* v) {
  const std::string* t = text_in(v);
  if (t == nullptr || t->empty()) return std::nullopt;
  return std::string_view(*t);
}
std::optional<std::string_view> id_of(const Json& row, std::string_view key) {
  return id_in(row.is_object() ? row.find(key) : nullptr);
}

// The members of a message row the adapter reads, each the first of its key
// as `Json::find` gives it, found in one walk over the row instead of one
// walk per key.
struct Row {
  const Json* id = nullptr;
  const Json* group_id = nullptr;
  const Json* from_contact_id = nullptr;
  const Json* sender_id = nullptr;
  const Json* recipient_id = nullptr;
  const Json* contact_id = nullptr;
  const Json* outbound_message_id = nullptr;
  const Json* body = nullptr;
  const Json* created_at = nullptr;
  const Json* received_at = nullptr;
  const Json* read_at = nullptr;
  const Json* attachment_name = nullptr;
  const Json* attachment_mime = nullptr;
  const Json* attachment_size = nullptr;
  const Json* attachment_data = nullptr;
  const Json* awaiting_receipt = nullptr;
};

template <std::size_t N>
bool key_is(const std::string& k, const char (&name)[N]) {
  return std::memcmp(k.data(), name, N - 1) == 0;  // the length is already known to match
}

Row read_row(const Json& row) {
  Row r;
  if (!row.is_object()) return r;
  for (const Json::Member& m : row.members()) {
    const std::string& k = m.first;
    const Json** slot = nullptr;
    switch (k.size()) {
      case 2: if (key_is(k, "id")) slot = &r.id; break;
      case 4: if (key_is(k, "body")) slot = &r.body; break;
      case 6: if (key_is(k, "readAt")) slot = &r.read_at; break;
      case 7: if (key_is(k, "groupId")) slot = &r.group_id; break;
      case 8: if (key_is(k, "senderId")) slot = &r.sender_id; break;
      case 9:
        if (key_is(k, "createdAt")) slot = &r.created_at;
        else if (key_is(k, "contactId")) slot = &r.contact_id;
        break;
      case 10: if (key_is(k, "receivedAt")) slot = &r.received_at; break;
      case 11: if (key_is(k, "recipientId")) slot = &r.recipient_id; break;
      case 13: if (key_is(k, "fromContactId")) slot = &r.from_contact_id; break;
      case 14:
        if (!key_is(k, "attachment")) break;
        if (key_is(k, "attachmentName")) slot = &r.attachment_name;
        else if (key_is(k, "attachmentMime")) slot = &r.attachment_mime;
        else if (key_is(k, "attachmentSize")) slot = &r.attachment_size;
        else if (key_is(k, "attachmentData")) slot = &r.attachment_data;
        break;
      case 15: if (key_is(k, "awaitingReceipt")) slot = &r.awaiting_receipt; break;
      case 17: if (key_is(k, "outboundMessageId")) slot = &r.outbound_message_id; break;
      default: break;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &m.second;
  }
  return r;
}

// Texts to values in one open-addressed block: the adapter keys tens of
// thousands of rows by id, and a node per row would cost more than the row.
// The first value put for a text stays.
template <typename V>
class TextTable {
 public:
  explicit TextTable(std::size_t most = 0) { resize(most); }
  // Whether the text was new.
  bool put(std::string_view key, V value) {
    Slot& s = find_slot(key);
    if (s.used) return false;
    s = Slot{key, std::move(value), true};
    if (++count_ * 2 > slots_.size()) resize(slots_.size());
    return true;
  }
  const V* get(std::string_view key) const {
    const Slot& s = const_cast<TextTable*>(this)->find_slot(key);
    return s.used ? &s.value : nullptr;
  }
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  bool empty() const { return count_ == 0; }

 private:
  struct Slot {
    std::string_view key;
    V value{};
    bool used = false;
  };
  Slot& find_slot(std::string_view key) {
    for (std::size_t i = std::hash<std::string_view>{}(key) & mask_;; i = (i + 1) & mask_) {
      if (!slots_[i].used || slots_[i].key == key) return slots_[i];
    }
  }
  void resize(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    std::vector<Slot> old(size);
    old.swap(slots_);
    mask_ = size - 1;
    for (Slot& s : old) {
      if (s.used) find_slot(s.key) = std::move(s);
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};
using TextSet = TextTable<bool>;

using RowIndex = std::unordered_map<std::string_view, std::vector<const Row*>>;

// Adds rows to an index; neighbouring rows mostly share their key, so the
// last key's list is kept at hand.
class Grouping {
 public:
  explicit Grouping(RowIndex& index) : index_(index) {}
  void add(std::string_view key, const Row* row) {
    if (list_ == nullptr || key != key_) {
      list_ = &index_[key];
      key_ = key;
    }
    list_->push_back(row);
  }

 private:
  RowIndex& index_;
  std::string_view key_;
  std::vector<const Row*>* list_ = nullptr;
};

}  // namespace

std::int64_t now_millis() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  };
  // Little-endian words; the last one holds the rest and the length's low byte.
  auto word_at = [&bytes](std::size_t at, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return m;
  };
  auto take = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) take(word_at(at, 8));
  take(word_at(whole, bytes.size() - whole) | (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56));
  v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t client_message_id(std::string_view text) {
  std::uint64_t v = 0;
  if (is_decimal_u64(text, v)) return v;
  return text_hash(text) | kBit30;
}

std::uint64_t contact_chat_id(std::string_view api_contact_id) {
  return in_contact_range(client_message_id(api_contact_id));
}

std::uint64_t group_chat_id(std::string_view api_group_id) { return in_group_range(client_message_id(api_group_id)); }

namespace {

// The interface id of every contact row and of every group row with an id
// (0 for one without), claimed by the ids' values and texts rather than by
// the rows' order: the same rows in another order, or a new row whose id
// wants the same value, move no chat's id. A contact row without an id
// takes its place in the list.
struct ChatIds {
  std::vector<std::uint64_t> contacts;
  std::vector<std::uint64_t> groups;
};
ChatIds claim_chat_ids(const std::vector<Json>& contacts, const std::vector<Json>& groups) {
  ChatIds out{std::vector<std::uint64_t>(contacts.size(), 0), std::vector<std::uint64_t>(groups.size(), 0)};
  IdClaims chat_ids(contacts.size() + groups.size());
  struct Want {
    std::uint64_t id;
    std::string_view text;
    std::size_t row;
  };
  auto claim_all = [&chat_ids](std::vector<Want>& wants, std::uint64_t (*range)(std::uint64_t),
                               std::vector<std::uint64_t>& into) {
    for (Want& w : wants) w.id = range(w.id);
    std::stable_sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) {
      return a.id != b.id ? a.id < b.id : claims_before(a.text, b.text);
    });
    for (const Want& w : wants) into[w.row] = chat_ids.claim(w.id, range);
  };
  std::vector<Want> wants;
  std::vector<Want> placed;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    if (const std::optional<std::string_view> api_id = id_of(contacts[i], "id")) {
      wants.push_back({contact_chat_id(*api_id), *api_id, i});
    } else {
      placed.push_back({static_cast<std::uint64_t>(i + 1), {}, i});
    }
  }
  claim_all(wants, in_contact_range, out.contacts);
  for (const Want& w : placed) out.contacts[w.row] = chat_ids.claim(w.id, in_contact_range);
  wants.clear();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (const std::optional<std::string_view> gid = id_of(groups[i], "id")) wants.push_back({group_chat_id(*gid), *gid, i});
  }
  claim_all(wants, in_group_range, out.groups);
  return out;
}

}  // namespace

ChatIdTables chat_id_tables(const std::vector<Json>& contacts, const std::vector<Json>& groups) {
  // The same claims as the state's construction below.
  ChatIdTables out;
  const ChatIds ids = claim_chat_ids(contacts, groups);
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    if (const std::optional<std::string_view> api_id = id_of(contacts[i], "id")) {
      out.contacts.emplace(ids.contacts[i], std::string(*api_id));
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (const std::optional<std::string_view> gid = id_of(groups[i], "id")) {
      out.groups.emplace(ids.groups[i], std::string(*gid));
    }
  }
  return out;
}

std::uint64_t row_message_id(std::string_view api_id) {
  std::uint64_t v = 0;
  if (is_decimal_u64(api_id, v)) return v;
  // API-made ids stay well below the top of the range, so the state's next
  // local message id never wraps.
  return (text_hash(api_id) & kLow62) | kBit30;
}

namespace {

// The delivery of a cache entry: the later of its listed sent row and a live
// receipt; else, once the API accepted it, delivered while `outbound_listed`
// says its outbound row is still listed, read when no longer.
template <typename OutboundListed>
DeliveryStatus entry_delivery(const SentMessageCache& e, std::optional<DeliveryStatus> listed,
                              OutboundListed&& outbound_listed) {
  if (listed) return e.receipt ? later(*listed, *e.receipt) : *listed;
  if (e.receipt) return *e.receipt;
  if (!e.api_id || !e.accepted) return DeliveryStatus::Sent;
  return outbound_listed(*e.api_id) ? DeliveryStatus::Delivered : DeliveryStatus::Read;
}

Message entry_message(const SentMessageCache& e, DeliveryStatus delivery) {
  const std::int64_t now = now_millis();
  Message m;
  m.id = client_message_id(e.client_id);
  m.author = MessageAuthor::own();
  m.text = e.body;
  auto [t, d] = parlora_ui::data::time::format_message_labels(e.created_ms, now);
  m.time_label = std::move(t);
  m.day_label = std::move(d);
  if (e.attachment && !e.api_id) {
    FileTransferView v;
    v.transfer_id = e.client_id;
    v.file_name = e.attachment->name;
    v.mime = e.attachment->mime;
    v.bytes_done = 0;
    v.bytes_total = e.attachment->size == 0 ? 1 : e.attachment->size;
    v.phase = TransferPhase::Sending;
    m.transfer = std::move(v);
  }
  m.delivery = delivery;
  m.attachment = e.attachment;
  m.seq = e.created_ms;
  return m;
}

}  // namespace

Message cache_message(const SentMessageCache& e, const IdSet& outbound_ids, std::optional<DeliveryStatus> listed) {
  return entry_message(e, entry_delivery(e, listed, [&](const std::string& id) { return outbound_ids.contains(id); }));
}

void merge_sent_cache_into_state(AppState& state, const std::vector<SentMessageCache>& entries,
                                 const IdSet& outbound_ids) {
  const auto by_seq = [](const Message& a, const Message& b) { return a.seq < b.seq; };
  // Chats already sorted by an earlier entry: there the message is placed
  // where a stable sort would put it, without sorting the chat again.
  std::vector<const Chat*> sorted;
  for (const SentMessageCache& e : entries) {
    Chat* chat = state.chat(e.chat_id);
    if (chat == nullptr) continue;
    chat->messages.erase_if([](const Message& m) { return m.author.is_system(); });
    Message m = cache_message(e, outbound_ids);
    auto& msgs = chat->messages;
    auto it = std::find_if(msgs.begin(), msgs.end(), [&](const Message& x) { return x.id == m.id; });
    const bool was_sorted = std::find(sorted.begin(), sorted.end(), chat) != sorted.end();
    std::size_t place = msgs.size();
    if (it != msgs.end()) {
      // What the last snapshot showed of the message (a read receipt listed
      // by the API) never goes back.
      m.delivery = later(m.delivery, it->delivery);
      place = static_cast<std::size_t>(it - msgs.begin());
      if (!was_sorted) {
        *it = std::move(m);
      } else {
        msgs.erase(it);
      }
    } else if (!was_sorted) {
      msgs.push_back(std::move(m));
    }
    if (!was_sorted) {
      std::stable_sort(msgs.begin(), msgs.end(), by_seq);
      sorted.push_back(chat);
      continue;
    }
    // Among messages of the same time it keeps its place relative to them.
    const auto lo = static_cast<std::size_t>(std::lower_bound(msgs.begin(), msgs.end(), m, by_seq) - msgs.begin());
    const auto hi = static_cast<std::size_t>(std::upper_bound(msgs.begin(), msgs.end(), m, by_seq) - msgs.begin());
    msgs.insert(msgs.begin() + static_cast<std::ptrdiff_t>(std::clamp(place, lo, hi)), std::move(m));
  }
}

bool apply_live_receipt(std::string_view api_message_id, std::uint8_t receipt, std::string_view contact_id,
                        std::vector<SentMessageCache>& entries, const GroupMemberCheck& is_member) {
  auto named = std::find_if(entries.begin(), entries.end(),
                            [&](const SentMessageCache& e) { return e.api_id && *e.api_id == api_message_id; });
  if (named == entries.end()) return false;
  SentMessageCache* chosen = &*named;
  const bool from_recipient = chosen->group_id ? is_member && is_member(*chosen->group_id, contact_id)
                                               : chosen->to_contact_id == contact_id;
  if (!from_recipient) return false;
  if (receipt == 0) return true;
  chosen->accepted = true;
  if (receipt == 1) {
    if (chosen->receipt != DeliveryStatus::Read) chosen->receipt = DeliveryStatus::Delivered;
  } else {
    chosen->receipt = DeliveryStatus::Read;
  }
  return true;
}

std::int64_t i64_from_field(const Json& row, std::string_view key) {
  return row.is_object() ? i64_in(row.find(key)) : 0;
}

bool flag_default_on(const Json& row, std::string_view key) {
  const std::string* t = text_of(row, key);
  if (t == nullptr) return true;
  const std::string_view v = support::trim_ascii_space(*t);
  return !(v == "0" || v == "off" || v == "false");
}

std::string safe_mime(std::string_view mime) {
  const std::string m = lower(support::trim_ascii_space(mime));
  const auto slash = m.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == m.size()) return "application/octet-stream";
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i != slash && !tchar(m[i])) return "application/octet-stream";
  }
  // Types the web view would run as a page or script stay plain bytes.
  static constexpr std::string_view kActive[] = {"text/html",       "application/xhtml+xml", "image/svg+xml",
                                                 "text/xml",        "application/xml",       "text/javascript",
                                                 "application/javascript", "application/ecmascript"};
  for (std::string_view a : kActive) {
    if (m == a) return "application/octet-stream";
  }
  return m;
}

std::optional<std::string> data_url_from(std::string_view mime, std::string_view data) {
  std::string_view payload = data;
  if (payload.starts_with("data:")) {
    const auto comma = payload.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view head = payload.substr(0, comma);
    if (!head.ends_with(";base64")) return std::nullopt;
    payload = payload.substr(comma + 1);
  }
  if (!valid_base64(payload)) return std::nullopt;
  std::string out;
  out.reserve(mime.size() + payload.size() + 13);
  out.append("data:").append(mime).append(";base64,").append(payload);
  return out;
}

namespace {

std::optional<MessageAttachment> attachment_in(const Json* name_v, const Json* mime_v, const Json* size_v,
                                               const Json* data_v) {
  const std::string* name = text_in(name_v);
  if (name == nullptr || name->empty()) return std::nullopt;
  MessageAttachment a;
  a.name = *name;
  const std::string* mime = text_in(mime_v);
  a.mime = mime != nullptr ? safe_mime(*mime) : std::string("application/octet-stream");
  const std::int64_t size = i64_in(size_v);
  a.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  const std::string* data = text_in(data_v);
  if (data != nullptr && !data->empty()) a.data_url = data_url_from(a.mime, *data);
  return a;
}

std::optional<MessageAttachment> attachment_of(const Row& r) {
  return attachment_in(r.attachment_name, r.attachment_mime, r.attachment_size, r.attachment_data);
}

}  // namespace

std::optional<MessageAttachment> attachment_from_row(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  return attachment_in(row.find("attachmentName"), row.find("attachmentMime"), row.find("attachmentSize"),
                       row.find("attachmentData"));
}

std::vector<PersonDevice> person_devices_from_value(const Json& value) {
  Json parsed;
  const Json* list = nullptr;
  if (value.is_array()) {
    list = &value;
  } else if (value.is_string()) {
    auto p = support::parse_json(value.as_string());
    if (!p || !p->is_array()) return {};
    parsed = std::move(*p);
    list = &parsed;
  } else {
    return {};
  }
  std::vector<PersonDevice> out;
  for (const Json& d : list->items()) {
    const std::string* id = text_of(d, "id");
    if (id == nullptr || id->empty()) continue;
    PersonDevice dev;
    dev.id = *id;
    dev.label = text_or(d, "label");
    dev.platform = text_or(d, "platform");
    const std::string* onion = text_of(d, "onionAddress");
    dev.onion_address = onion != nullptr ? *onion : text_or(d, "onion_address");
    out.push_back(std::move(dev));
  }
  return out;
}

IdSet pending_outbound_from_api(const std::vector<Json>& outbound) {
  IdSet out;
  for (const Json& row : outbound) {
    if (const std::string* id = text_of(row, "id")) out.insert(*id);
  }
  return out;
}

namespace {

std::int64_t row_time(const Row& row) {
  std::int64_t t = i64_in(row.created_at);
  if (t <= 0) t = i64_in(row.received_at);
  return t;
}

Me me_from_profile(const Json& profile) {
  Me me;
  const Json* secrets = profile.is_object() ? profile.find("secrets") : nullptr;
  const Json* pub = profile.is_object() ? profile.find("public") : nullptr;
  const Json* sdn = secrets != nullptr && secrets->is_object() ? secrets->find("displayName") : nullptr;
  if (sdn != nullptr) {
    me.display_name = sdn->is_string() ? sdn->as_string() : "Me";
  } else {
    const std::string* pdn = pub != nullptr ? text_of(*pub, "displayName") : nullptr;
    me.display_name = pdn != nullptr ? *pdn : "Me";
  }
  const std::string handle = secrets != nullptr ? text_or(*secrets, "handle") : std::string();
  const std::string id = pub != nullptr ? text_or(*pub, "id") : std::string();
  me.subtitle = "@" + handle + " \xC2\xB7 " + id;
  me.avatar = kMeAvatar;
  if (const Json* devices = profile.is_object() ? profile.find("devices") : nullptr) {
    me.devices = person_devices_from_value(*devices);
  }
  me.color_seed = 0;
  return me;
}

// An inbox row the store has marked read.
bool is_stamped_read(const Row& row) { return i64_in(row.read_at) >= 1; }

DeliveryStatus sent_row_delivery(const Row& row) {
  if (i64_in(row.read_at) >= 1) return DeliveryStatus::Read;
  // A live text no receipt has confirmed (and no mailbox carried) is sent,
  // not delivered.
  return i64_in(row.awaiting_receipt) >= 1 ? DeliveryStatus::Sent : DeliveryStatus::Delivered;
}

// A sent row's message id: its outbound message's id, else its own.
std::optional<std::string_view> sent_row_id(const Row& row) {
  const std::optional<std::string_view> outbound = id_in(row.outbound_message_id);
  return outbound ? outbound : id_in(row.id);
}

std::vector<Row> read_rows(const std::vector<Json>& rows) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Json& row : rows) out.push_back(read_row(row));
  return out;
}

}  // namespace

AppState app_state_from_api_with_groups(const Json& profile, const std::vector<Json>& contacts,
                                        const std::vector<Json>& inbox, const std::vector<Json>& outbound,
                                        const std::vector<Json>& sent, const std::vector<SentMessageCache>& cache,
                                        const std::vector<Json>& groups) {
  Labels labels(now_millis());
  Me me = me_from_profile(profile);
  const Json* pub = profile.is_object() ? profile.find("public") : nullptr;
  const std::string my_id = pub != nullptr ? text_or(*pub, "id") : std::string();

  // One walk over each row and one pass over each list instead of one per
  // chat; the texts stay in the rows, which outlive the state's making.
  const std::vector<Row> inbox_rows = read_rows(inbox), outbound_rows = read_rows(outbound),
                         sent_rows = read_rows(sent);
  RowIndex inbox_direct, inbox_group, outbound_by_recipient, sent_direct, sent_group;
  TextTable<const Row*> sent_by_outbound(sent_rows.size());
  Grouping to_inbox_group(inbox_group), to_inbox_direct(inbox_direct), to_outbound(outbound_by_recipient),
      to_sent_group(sent_group), to_sent_direct(sent_direct);
  for (const Row& row : inbox_rows) {
    const std::string_view g = view_in(row.group_id);
    if (!g.empty()) to_inbox_group.add(g, &row);
    else if (const std::string* from = text_in(row.from_contact_id)) to_inbox_direct.add(*from, &row);
  }
  // Whether an outbound row whose id is the empty text is listed: a row
  // without a text id counts as listed exactly then.
  bool empty_outbound_id_listed = false;
  for (const Row& row : outbound_rows) {
    const std::string* id = text_in(row.id);
    if (id != nullptr && id->empty()) empty_outbound_id_listed = true;
    // Group sends leave one outbound row per member; they belong to the
    // group chat only.
    if (!view_in(row.group_id).empty()) continue;
    if (view_in(row.sender_id) != my_id) continue;
    if (const std::string* to = text_in(row.recipient_id)) to_outbound.add(*to, &row);
  }
  for (const Row& row : sent_rows) {
    const std::string_view g = view_in(row.group_id);
    if (!g.empty()) to_sent_group.add(g, &row);
    else if (const std::string* c = text_in(row.contact_id)) to_sent_direct.add(*c, &row);
    if (const std::string* ob = text_in(row.outbound_message_id)) sent_by_outbound.put(*ob, &row);
  }
  TextSet cache_api_ids(cache.size());
  for (const SentMessageCache& e : cache) {
    if (e.api_id) cache_api_ids.put(*e.api_id, true);
  }
  // The text ids of all outbound rows, gathered only when a cache entry
  // needs them.
  std::optional<TextSet> outbound_ids;
  auto outbound_listed = [&](std::string_view id) {
    if (!outbound_ids) {
      outbound_ids.emplace(outbound_rows.size());
      for (const Row& row : outbound_rows) {
        if (const std::string* t = text_in(row.id)) outbound_ids->put(*t, true);
      }
    }
    return outbound_ids->contains(id);
  };
  auto entry = [&](const SentMessageCache& e) {
    std::optional<DeliveryStatus> listed;
    if (e.api_id) {
      if (const Row* const* row = sent_by_outbound.get(*e.api_id)) listed = sent_row_delivery(**row);
    }
    return entry_message(e, entry_delivery(e, listed, outbound_listed));
  };
  static const std::vector<const Row*> kNone;
  auto rows_in = [](const RowIndex& index, std::string_view key) -> const std::vector<const Row*>& {
    auto it = index.find(key);
    return it == index.end() ? kNone : it->second;
  };

  std::vector<Contact> out_contacts;
  std::vector<Chat> chats;
  std::map<std::uint64_t, std::uint32_t> read_cursors;
  out_contacts.reserve(contacts.size());
  chats.reserve(contacts.size() + groups.size());
  const ChatIds chat_ids = claim_chat_ids(contacts, groups);
  // Keyed by the texts in the contact rows, which stay put.
  std::unordered_map<std::string_view, std::uint64_t> by_profile;

  std::size_t position = 0;
  for (const Json& row : contacts) {
    const std::uint64_t cid = chat_ids.contacts[position++];
    const std::optional<std::string_view> api_id = id_of(row, "id");
    Contact c;
    c.id = cid;
    c.display_name = text_or(row, "displayName", "Contact");
    c.avatar = kContactAvatar;
    c.color_seed = cid;
    const std::string status = lower(support::trim_ascii_space(view_of(row, "connectionStatus")));
    c.status = status == "failed" ? "Unreachable" : status == "pending" ? "Pending" : "Active";
    c.git_url = text_or(row, "gitUrl");
    c.source_url = c.git_url;
    const std::string_view peer_profile_id = view_of(row, "peerProfileId");
    c.peer_profile_id = std::string(peer_profile_id);
    c.local_onion_address = text_or(row, "localOnionAddress");
    c.git_mailbox = text_or(row, "gitMailbox");
    if (const Json* d = row.is_object() ? row.find("peerDevices") : nullptr) c.devices = person_devices_from_value(*d);
    c.git_enabled = flag_default_on(row, "gitEnabled");
    c.tor_enabled = flag_default_on(row, "torEnabled");
    c.webrtc_enabled = flag_default_on(row, "webrtcEnabled");
    c.stun_url = text_or(row, "stunUrl");
    const std::string_view force = support::trim_ascii_space(view_of(row, "forceStun"));
    c.force_stun = force == "1" || force == "on" || force == "true";
    if (!peer_profile_id.empty()) by_profile[peer_profile_id] = cid;

    const std::string_view contact_api_id = api_id ? *api_id : std::string_view();
    const std::int64_t offset = i64_from_field(row, "clockOffsetMs");
    const auto& inbox_of = rows_in(inbox_direct, contact_api_id);
    const auto& outbound_of = rows_in(outbound_by_recipient, peer_profile_id);
    const auto& sent_of = rows_in(sent_direct, contact_api_id);
    Pending items;
    items.reserve(inbox_of.size() + outbound_of.size() + sent_of.size());

    std::uint32_t stamped = 0;
    for (const Row* r : inbox_of) {
      const MessageAuthor author = view_in(r->sender_id) == my_id ? MessageAuthor::own() : MessageAuthor::contact(cid);
      if (author.is_contact() && is_stamped_read(*r)) ++stamped;
      const std::int64_t t = saturating_sub(row_time(*r), offset);
      items.add(make_message(0, author, text_in_or(r->body), t, attachment_of(*r), DeliveryStatus::Delivered, labels),
                id_in(r->id), false);
    }
    // The outbound ids this chat already shows; a sent row of one of them is
    // the same message.
    TextSet taken_outbound(outbound_of.size());
    for (const SentMessageCache& e : cache) {
      if (e.group_id || e.to_contact_id != contact_api_id) continue;
      if (e.api_id) taken_outbound.put(*e.api_id, true);
      items.add(entry(e), std::nullopt, true);
    }
    for (const Row* r : outbound_of) {
      const std::string_view id = view_in(r->id);
      taken_outbound.put(id, true);
      if (cache_api_ids.contains(id)) continue;
      const std::int64_t t = i64_in(r->created_at);
      const Row* const* match = sent_by_outbound.get(id);
      const Row* s = match != nullptr ? *match : nullptr;
      std::optional<MessageAttachment> att = attachment_of(*r);
      if (!att && s != nullptr) att = attachment_of(*s);
      std::string body = text_in_or(r->body);
      if (body.empty() && s != nullptr) body = text_in_or(s->body);
      if (body.empty() && !att) body = "[sent message]";
      // Every listed outbound row's own id is among the listed ones.
      const DeliveryStatus d = text_in(r->id) != nullptr || empty_outbound_id_listed ? DeliveryStatus::Delivered
                                                                                     : DeliveryStatus::Read;
      items.add(make_message(0, MessageAuthor::own(), std::move(body), t, std::move(att), d, labels), id_in(r->id),
                false);
    }
    for (const Row* r : sent_of) {
      if (taken_outbound.contains(view_in(r->outbound_message_id))) continue;
      items.add(make_message(0, MessageAuthor::own(), text_in_or(r->body), i64_in(r->created_at), attachment_of(*r),
                             sent_row_delivery(*r), labels),
                sent_row_id(*r), false);
    }

    Chat chat;
    chat.id = cid;
    chat.kind = DirectChat{cid};
    if (items.messages.empty()) chat.messages.push_back(placeholder(c.status));
    else chat.messages = settle(std::move(items));
    if (stamped > 0) read_cursors[cid] = stamped;
    chats.push_back(std::move(chat));
    out_contacts.push_back(std::move(c));
  }

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Json& row = groups[g];
    const std::optional<std::string_view> gid_text = id_of(row, "id");
    if (!gid_text) continue;
    const std::string_view gid = *gid_text;
    const std::uint64_t chat_id = chat_ids.groups[g];
    GroupChat kind;
    kind.title = text_or(row, "title", "Group");
    kind.emoji = kGroupEmoji;
    if (const std::string* members = text_of(row, "memberProfileIds")) {
      auto parsed = support::parse_json(*members);
      if (parsed && parsed->is_array()) {
        for (const Json& m : parsed->items()) {
          if (!m.is_string()) continue;
          auto it = by_profile.find(m.as_string());
          if (it != by_profile.end()) kind.member_ids.push_back(it->second);
        }
      }
    }
    const auto& inbox_of = rows_in(inbox_group, gid);
    const auto& sent_of = rows_in(sent_group, gid);
    Pending items;
    items.reserve(inbox_of.size() + sent_of.size());
    std::uint32_t stamped = 0;
    for (const Row* r : inbox_of) {
      const std::string_view sender = view_in(r->sender_id);
      MessageAuthor author = MessageAuthor::own();
      if (sender != my_id) {
        auto it = by_profile.find(sender);
        author = MessageAuthor::contact(it != by_profile.end() ? it->second : 0);
      }
      if (author.is_contact() && is_stamped_read(*r)) ++stamped;
      items.add(make_message(0, author, text_in_or(r->body), row_time(*r), attachment_of(*r),
                             DeliveryStatus::Delivered, labels),
                id_in(r->id), false);
    }
    for (const Row* r : sent_of) {
      // While its cache entry lives, the entry shows the message.
      if (cache_api_ids.contains(view_in(r->outbound_message_id))) continue;
      items.add(make_message(0, MessageAuthor::own(), text_in_or(r->body), i64_in(r->created_at), attachment_of(*r),
                             sent_row_delivery(*r), labels),
                sent_row_id(*r), false);
    }
    for (const SentMessageCache& e : cache) {
      if (e.group_id != gid) continue;
      items.add(entry(e), std::nullopt, true);
    }
    Chat chat;
    chat.id = chat_id;
    chat.kind = std::move(kind);
    if (items.messages.empty()) chat.messages.push_back(placeholder("Active"));
    else chat.messages = settle(std::move(items));
    if (stamped > 0) read_cursors[chat_id] = stamped;
    chats.push_back(std::move(chat));
  }

  AppState state = AppState::make(std::move(out_contacts), std::move(chats), {}, std::move(me));
  // The store's read stamps are where a session starts counting unread
  // messages; cursors the session moved itself are carried over by
  // `retain_session`.
  state.read_cursors = std::move(read_cursors);
  state.apply_unread_from_cursors();
  return state;
}

}  // namespace quarn_client::ui_adapter
