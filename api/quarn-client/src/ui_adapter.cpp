#include "quarn_client/ui_adapter.hpp"

#include <algorithm>
#include <chrono>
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
const std::string* text_of(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  const Json* v = row.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}
std::string text_or(const Json& row, std::string_view key, std::string_view fallback = {}) {
  const std::string* t = text_of(row, key);
  return t != nullptr ? *t : std::string(fallback);
}
std::string_view view_of(const Json& row, std::string_view key) {
  const std::string* t = text_of(row, key);
  return t != nullptr ? std::string_view(*t) : std::string_view();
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

std::uint64_t text_hash(std::string_view text) {
  std::uint64_t h = 0;
  for (unsigned char b : text) h = h * 31 + b;
  return h;
}

// The next candidate when an id is taken: deterministic, so the same rows
// settle the same way in every snapshot.
std::uint64_t probe(std::uint64_t id) { return id * 31 + 7; }

std::uint64_t in_contact_range(std::uint64_t v) {
  v &= kLow62;
  return v == 0 ? 1 : v;
}
std::uint64_t in_group_range(std::uint64_t v) { return (v & kLow62) | kGroupBit; }

// Hands out ids unique among those already taken.
struct IdClaims {
  std::unordered_set<std::uint64_t> taken;
  std::uint64_t claim(std::uint64_t id, std::uint64_t (*range)(std::uint64_t)) {
    id = range(id);
    while (id == 0 || id == kLocalAiId || taken.contains(id)) id = range(probe(id));
    taken.insert(id);
    return id;
  }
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

Message make_message(std::uint64_t id, MessageAuthor author, std::string text, std::int64_t time,
                     std::optional<MessageAttachment> attachment, DeliveryStatus delivery, std::int64_t now) {
  Message m;
  m.id = id;
  m.author = author;
  m.text = std::move(text);
  auto [t, d] = parlora_ui::data::time::format_message_labels(time, now);
  m.time_label = std::move(t);
  m.day_label = std::move(d);
  m.attachment = std::move(attachment);
  m.seq = time;
  m.delivery = delivery;
  return m;
}

Message placeholder(std::string_view status) {
  Message m;
  m.id = 1;
  m.author = MessageAuthor::system();
  m.text = status == "Unreachable" ? "Could not verify peer"
           : status == "Pending"   ? "Waiting to connect\xE2\x80\xA6"
                                   : "No messages yet";
  m.seq = 0;
  m.delivery = DeliveryStatus::Sent;
  return m;
}

DeliveryStatus sent_row_delivery(const Json& row) {
  return i64_from_field(row, "readAt") >= 1 ? DeliveryStatus::Read : DeliveryStatus::Delivered;
}

DeliveryStatus later(DeliveryStatus a, DeliveryStatus b) { return a > b ? a : b; }

// A message awaiting its id: the API text id it derives from (none: by place).
struct Pending {
  Message message;
  std::optional<std::string_view> api_id;
  bool fixed = false;  // a cache message keeps the id derived from its client id
};

// Sorts by time and settles ids: cache messages first (their ids are what
// the cache merges by), then rows by their API id, then rows without one by
// their place.
std::vector<Message> settle(std::vector<Pending> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Pending& a, const Pending& b) { return a.message.seq < b.message.seq; });
  IdClaims claims;
  for (Pending& p : items) {
    if (p.fixed) p.message.id = claims.claim(p.message.id, message_range);
  }
  for (Pending& p : items) {
    if (!p.fixed && p.api_id) p.message.id = claims.claim(row_message_id(*p.api_id), message_range);
  }
  std::uint64_t place = 0;
  for (Pending& p : items) {
    ++place;
    if (!p.fixed && !p.api_id) p.message.id = claims.claim(place, message_range);
  }
  std::vector<Message> out;
  out.reserve(items.size());
  for (Pending& p : items) out.push_back(std::move(p.message));
  return out;
}

std::optional<std::string_view> id_of(const Json& row, std::string_view key) {
  const std::string* t = text_of(row, key);
  if (t == nullptr || t->empty()) return std::nullopt;
  return std::string_view(*t);
}

using RowIndex = std::unordered_map<std::string_view, std::vector<const Json*>>;

}  // namespace

std::int64_t now_millis() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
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

ChatIdTables chat_id_tables(const std::vector<Json>& contacts, const std::vector<Json>& groups) {
  // The same claims, in the same order, as the state's construction below.
  ChatIdTables out;
  IdClaims chat_ids;
  std::size_t position = 0;
  for (const Json& row : contacts) {
    ++position;
    const std::optional<std::string_view> api_id = id_of(row, "id");
    const std::uint64_t cid =
        chat_ids.claim(api_id ? contact_chat_id(*api_id) : static_cast<std::uint64_t>(position), in_contact_range);
    if (api_id) out.contacts.emplace(cid, std::string(*api_id));
  }
  for (const Json& row : groups) {
    const std::optional<std::string_view> gid = id_of(row, "id");
    if (!gid) continue;
    out.groups.emplace(chat_ids.claim(group_chat_id(*gid), in_group_range), std::string(*gid));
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

Message cache_message(const SentMessageCache& e, const IdSet& outbound_ids, std::optional<DeliveryStatus> listed) {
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
  if (listed) {
    m.delivery = e.receipt ? later(*listed, *e.receipt) : *listed;
  } else if (e.receipt) {
    m.delivery = *e.receipt;
  } else if (!e.api_id || !e.accepted) {
    m.delivery = DeliveryStatus::Sent;
  } else if (outbound_ids.empty()) {
    m.delivery = DeliveryStatus::Read;
  } else {
    m.delivery = outbound_ids.contains(*e.api_id) ? DeliveryStatus::Delivered : DeliveryStatus::Read;
  }
  m.attachment = e.attachment;
  m.seq = e.created_ms;
  return m;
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
    std::erase_if(chat->messages, [](const Message& m) { return m.author.is_system(); });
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
                        std::vector<SentMessageCache>& entries) {
  SentMessageCache* chosen = nullptr;
  for (SentMessageCache& e : entries) {
    if (!e.api_id || *e.api_id != api_message_id) continue;
    // A direct message's receipt must come from the contact it went to.
    if (!e.group_id && e.to_contact_id != contact_id) continue;
    chosen = &e;
    break;
  }
  if (chosen == nullptr) {
    SentMessageCache* only = nullptr;
    std::size_t count = 0;
    for (SentMessageCache& e : entries) {
      if (e.to_contact_id == contact_id && !e.api_id) {
        ++count;
        only = &e;
      }
    }
    if (count != 1) return false;
    chosen = only;
  }
  if (!chosen->api_id) chosen->api_id = std::string(api_message_id);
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
  if (!row.is_object()) return 0;
  const Json* v = row.find(key);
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

std::optional<MessageAttachment> attachment_from_row(const Json& row) {
  const std::string* name = text_of(row, "attachmentName");
  if (name == nullptr || name->empty()) return std::nullopt;
  MessageAttachment a;
  a.name = *name;
  const std::string* mime = text_of(row, "attachmentMime");
  a.mime = mime != nullptr ? safe_mime(*mime) : std::string("application/octet-stream");
  const std::int64_t size = i64_from_field(row, "attachmentSize");
  a.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  const std::string* data = text_of(row, "attachmentData");
  if (data != nullptr && !data->empty()) a.data_url = data_url_from(a.mime, *data);
  return a;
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

std::int64_t row_time(const Json& row) {
  std::int64_t t = i64_from_field(row, "createdAt");
  if (t <= 0) t = i64_from_field(row, "receivedAt");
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
bool is_stamped_read(const Json& row) { return i64_from_field(row, "readAt") >= 1; }

}  // namespace

AppState app_state_from_api_with_groups(const Json& profile, const std::vector<Json>& contacts,
                                        const std::vector<Json>& inbox, const std::vector<Json>& outbound,
                                        const std::vector<Json>& sent, const std::vector<SentMessageCache>& cache,
                                        const std::vector<Json>& groups) {
  const std::int64_t now = now_millis();
  Me me = me_from_profile(profile);
  const Json* pub = profile.is_object() ? profile.find("public") : nullptr;
  const std::string my_id = pub != nullptr ? text_or(*pub, "id") : std::string();
  const IdSet outbound_ids = pending_outbound_from_api(outbound);

  // One pass over each list instead of one per chat.
  RowIndex inbox_direct, inbox_group, outbound_by_recipient, sent_direct, sent_group;
  std::unordered_map<std::string_view, const Json*> sent_by_outbound;
  for (const Json& row : inbox) {
    const std::string_view g = view_of(row, "groupId");
    if (!g.empty()) inbox_group[g].push_back(&row);
    else if (const std::string* from = text_of(row, "fromContactId")) inbox_direct[*from].push_back(&row);
  }
  for (const Json& row : outbound) {
    // Group sends leave one outbound row per member; they belong to the
    // group chat only.
    if (!view_of(row, "groupId").empty()) continue;
    if (view_of(row, "senderId") != my_id) continue;
    if (const std::string* to = text_of(row, "recipientId")) outbound_by_recipient[*to].push_back(&row);
  }
  for (const Json& row : sent) {
    const std::string_view g = view_of(row, "groupId");
    if (!g.empty()) sent_group[g].push_back(&row);
    else if (const std::string* c = text_of(row, "contactId")) sent_direct[*c].push_back(&row);
    if (const std::string* ob = text_of(row, "outboundMessageId")) sent_by_outbound.try_emplace(*ob, &row);
  }
  IdSet cache_api_ids;
  for (const SentMessageCache& e : cache) {
    if (e.api_id) cache_api_ids.insert(*e.api_id);
  }
  auto listed_delivery = [&](const SentMessageCache& e) -> std::optional<DeliveryStatus> {
    if (!e.api_id) return std::nullopt;
    auto it = sent_by_outbound.find(*e.api_id);
    if (it == sent_by_outbound.end()) return std::nullopt;
    return sent_row_delivery(*it->second);
  };
  static const std::vector<const Json*> kNone;
  auto rows_in = [](const RowIndex& index, std::string_view key) -> const std::vector<const Json*>& {
    auto it = index.find(key);
    return it == index.end() ? kNone : it->second;
  };

  std::vector<Contact> out_contacts;
  std::vector<Chat> chats;
  std::map<std::uint64_t, std::uint32_t> read_cursors;
  out_contacts.reserve(contacts.size());
  chats.reserve(contacts.size() + groups.size());
  IdClaims chat_ids;
  std::unordered_map<std::string, std::uint64_t> by_profile;

  std::size_t position = 0;
  for (const Json& row : contacts) {
    ++position;
    const std::optional<std::string_view> api_id = id_of(row, "id");
    const std::uint64_t cid =
        chat_ids.claim(api_id ? contact_chat_id(*api_id) : static_cast<std::uint64_t>(position), in_contact_range);
    Contact c;
    c.id = cid;
    c.display_name = text_or(row, "displayName", "Contact");
    c.avatar = kContactAvatar;
    c.color_seed = cid;
    const std::string status = lower(support::trim_ascii_space(view_of(row, "connectionStatus")));
    c.status = status == "failed" ? "Unreachable" : status == "pending" ? "Pending" : "Active";
    c.git_url = text_or(row, "gitUrl");
    c.source_url = c.git_url;
    c.peer_profile_id = text_or(row, "peerProfileId");
    c.local_onion_address = text_or(row, "localOnionAddress");
    c.git_mailbox = text_or(row, "gitMailbox");
    if (const Json* d = row.is_object() ? row.find("peerDevices") : nullptr) c.devices = person_devices_from_value(*d);
    c.git_enabled = flag_default_on(row, "gitEnabled");
    c.tor_enabled = flag_default_on(row, "torEnabled");
    c.webrtc_enabled = flag_default_on(row, "webrtcEnabled");
    c.stun_url = text_or(row, "stunUrl");
    const std::string_view force = support::trim_ascii_space(view_of(row, "forceStun"));
    c.force_stun = force == "1" || force == "on" || force == "true";
    if (!c.peer_profile_id.empty()) by_profile[c.peer_profile_id] = cid;

    const std::string contact_api_id = api_id ? std::string(*api_id) : std::string();
    const std::int64_t offset = i64_from_field(row, "clockOffsetMs");
    std::vector<Pending> items;

    std::uint32_t stamped = 0;
    for (const Json* r : rows_in(inbox_direct, contact_api_id)) {
      const MessageAuthor author = view_of(*r, "senderId") == my_id ? MessageAuthor::own() : MessageAuthor::contact(cid);
      if (author.is_contact() && is_stamped_read(*r)) ++stamped;
      const std::int64_t t = saturating_sub(row_time(*r), offset);
      items.push_back({make_message(0, author, text_or(*r, "body"), t, attachment_from_row(*r),
                                    DeliveryStatus::Delivered, now),
                       id_of(*r, "id"), false});
    }
    IdSet taken_outbound;
    for (const SentMessageCache& e : cache) {
      if (e.group_id || e.to_contact_id != contact_api_id) continue;
      if (e.api_id) taken_outbound.insert(*e.api_id);
      items.push_back({cache_message(e, outbound_ids, listed_delivery(e)), std::nullopt, true});
    }
    for (const Json* r : rows_in(outbound_by_recipient, c.peer_profile_id)) {
      const std::string id = text_or(*r, "id");
      taken_outbound.insert(id);
      if (cache_api_ids.contains(id)) continue;
      const std::int64_t t = i64_from_field(*r, "createdAt");
      auto match = sent_by_outbound.find(id);
      const Json* s = match != sent_by_outbound.end() ? match->second : nullptr;
      std::optional<MessageAttachment> att = attachment_from_row(*r);
      if (!att && s != nullptr) att = attachment_from_row(*s);
      std::string body = text_or(*r, "body");
      if (body.empty() && s != nullptr) body = text_or(*s, "body");
      if (body.empty() && !att) body = "[sent message]";
      const DeliveryStatus d = !outbound_ids.empty() && outbound_ids.contains(id) ? DeliveryStatus::Delivered
                                                                                   : DeliveryStatus::Read;
      items.push_back({make_message(0, MessageAuthor::own(), std::move(body), t, std::move(att), d, now),
                       id_of(*r, "id"), false});
    }
    for (const Json* r : rows_in(sent_direct, contact_api_id)) {
      if (taken_outbound.contains(text_or(*r, "outboundMessageId"))) continue;
      items.push_back({make_message(0, MessageAuthor::own(), text_or(*r, "body"), i64_from_field(*r, "createdAt"),
                                    attachment_from_row(*r), sent_row_delivery(*r), now),
                       id_of(*r, "outboundMessageId") ? id_of(*r, "outboundMessageId") : id_of(*r, "id"), false});
    }

    Chat chat;
    chat.id = cid;
    chat.kind = DirectChat{cid};
    if (items.empty()) chat.messages.push_back(placeholder(c.status));
    else chat.messages = settle(std::move(items));
    if (stamped > 0) read_cursors[cid] = stamped;
    chats.push_back(std::move(chat));
    out_contacts.push_back(std::move(c));
  }

  for (const Json& row : groups) {
    const std::optional<std::string_view> gid_text = id_of(row, "id");
    if (!gid_text) continue;
    const std::string gid(*gid_text);
    const std::uint64_t chat_id = chat_ids.claim(group_chat_id(gid), in_group_range);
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
    std::vector<Pending> items;
    std::uint32_t stamped = 0;
    for (const Json* r : rows_in(inbox_group, gid)) {
      const std::string_view sender = view_of(*r, "senderId");
      MessageAuthor author = MessageAuthor::own();
      if (sender != my_id) {
        auto it = by_profile.find(std::string(sender));
        author = MessageAuthor::contact(it != by_profile.end() ? it->second : 0);
      }
      if (author.is_contact() && is_stamped_read(*r)) ++stamped;
      items.push_back({make_message(0, author, text_or(*r, "body"), row_time(*r), attachment_from_row(*r),
                                    DeliveryStatus::Delivered, now),
                       id_of(*r, "id"), false});
    }
    for (const Json* r : rows_in(sent_group, gid)) {
      // While its cache entry lives, the entry shows the message.
      if (cache_api_ids.contains(text_or(*r, "outboundMessageId"))) continue;
      items.push_back({make_message(0, MessageAuthor::own(), text_or(*r, "body"), i64_from_field(*r, "createdAt"),
                                    attachment_from_row(*r), sent_row_delivery(*r), now),
                       id_of(*r, "outboundMessageId") ? id_of(*r, "outboundMessageId") : id_of(*r, "id"), false});
    }
    for (const SentMessageCache& e : cache) {
      if (e.group_id != gid) continue;
      items.push_back({cache_message(e, outbound_ids, listed_delivery(e)), std::nullopt, true});
    }
    Chat chat;
    chat.id = chat_id;
    chat.kind = std::move(kind);
    if (items.empty()) chat.messages.push_back(placeholder("Active"));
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
