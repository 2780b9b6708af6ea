#include "parlora_ui/state/app_state.hpp"

#include <algorithm>
#include <unordered_map>

#include "parlora_ui/data/text.hpp"

namespace parlora_ui::state {

using data::models::DeliveryStatus;
using data::models::DirectChat;
using data::models::GroupChat;
using data::models::kLocalAiId;
using data::models::LocalAiChat;
using data::models::PersonDevice;
namespace text = data::text;

namespace {

data::models::ChatKind ChatKindLocalAi() { return data::models::ChatKind(std::in_place_index<2>); }

constexpr const char* kPersonEmoji = "\U0001F464";
constexpr const char* kRobotEmoji = "\U0001F916";

// The text a message is found by and previewed with.
std::string message_body(const Message& m) {
  if (!m.text.empty()) return m.text;
  if (m.attachment) return "📎 " + m.attachment->name;
  if (m.transfer) return "📎 " + m.transfer->file_name;
  return {};
}

std::int64_t last_seq(const Chat& c) { return c.messages.empty() ? 0 : c.messages.back().seq; }

std::uint32_t contact_message_count(const Chat& c) {
  std::uint32_t n = 0;
  for (const Message& m : c.messages) {
    if (m.author.is_contact()) ++n;
  }
  return n;
}

template <class Lookup>
std::string title_of(const Chat& c, Lookup&& find) {
  if (const DirectChat* d = c.direct()) {
    const Contact* who = find(d->contact_id);
    return who ? who->display_name : "Unknown";
  }
  if (const GroupChat* g = c.group()) return g->title;
  return "Local AI";
}

template <class Lookup>
std::string preview_of(const Chat& c, Lookup&& find) {
  const Message* pick = nullptr;
  for (auto it = c.messages.rbegin(); it != c.messages.rend(); ++it) {
    if (!it->author.is_system()) {
      pick = &*it;
      break;
    }
  }
  if (!pick && !c.messages.empty()) pick = &c.messages.back();
  if (!pick) return {};
  const std::string body = message_body(*pick);
  if (pick->author.is_own()) return "You: " + body;
  if (pick->author.is_contact() && c.group()) {
    const Contact* who = find(pick->author.contact_id);
    return (who ? who->display_name : std::string("?")) + ": " + body;
  }
  return body;
}

}  // namespace

AppState AppState::make(std::vector<Contact> contacts, std::vector<Chat> chats, std::vector<CallEntry> calls, Me me) {
  AppState s;
  s.contacts = std::move(contacts);
  s.chats = std::move(chats);
  s.calls = std::move(calls);
  s.me = std::move(me);
  bool any = false;
  std::uint64_t max_id = 0;
  std::int64_t max_seq = 0;
  for (const Chat& c : s.chats) {
    for (const Message& m : c.messages) {
      if (!any || m.id > max_id) max_id = m.id;
      if (!any || m.seq > max_seq) max_seq = m.seq;
      any = true;
    }
  }
  // Wrapping at the very top of the range keeps the counters defined; ids
  // that high never come from the adapter.
  s.next_message_id = any ? max_id + 1 : 1;
  s.next_seq = any ? static_cast<std::int64_t>(static_cast<std::uint64_t>(max_seq) + 1) : 10001;
  return s;
}

AppState AppState::empty() {
  Me me;
  me.avatar = kPersonEmoji;
  return make({}, {}, {}, std::move(me));
}

const Chat* AppState::chat(std::uint64_t id) const {
  for (const Chat& c : chats) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

Chat* AppState::chat(std::uint64_t id) {
  for (Chat& c : chats) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Contact* AppState::contact(std::uint64_t id) const {
  for (const Contact& c : contacts) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::string AppState::chat_title(const Chat& c) const {
  return title_of(c, [this](std::uint64_t id) { return contact(id); });
}

std::string AppState::chat_emoji(const Chat& c) const {
  if (const DirectChat* d = c.direct()) {
    const Contact* who = contact(d->contact_id);
    return who ? who->avatar : kPersonEmoji;
  }
  if (const GroupChat* g = c.group()) return g->emoji;
  return kRobotEmoji;
}

std::string AppState::chat_subtitle(const Chat& c) const {
  if (const DirectChat* d = c.direct()) {
    const Contact* who = contact(d->contact_id);
    return who ? who->status : std::string();
  }
  if (const GroupChat* g = c.group()) {
    std::string names;
    bool first = true;
    for (std::uint64_t id : g->member_ids) {
      const Contact* who = contact(id);
      if (!who) continue;
      if (!first) names += ", ";
      names += who->display_name;
      first = false;
    }
    if (text::char_count(names) > 48) return std::string(text::first_chars(names, 45)) + "…";
    return names;
  }
  return "On-device";
}

std::string AppState::presence_line(const Chat& c) const {
  if (c.group()) return chat_subtitle(c);
  if (c.is_local_ai()) return "On-device · works offline after download";
  const Contact* who = contact(c.direct()->contact_id);
  if (!who) return {};
  if (data::models::is_live_status(who->status)) return "online";
  if (auto it = last_seen.find(who->id); it != last_seen.end()) return "last seen " + it->second;
  return who->status;
}

std::string AppState::author_label(const MessageAuthor& author) const {
  switch (author.kind) {
    case MessageAuthor::Kind::Own: return "You";
    case MessageAuthor::Kind::Contact: {
      const Contact* who = contact(author.contact_id);
      return who ? who->display_name : "Contact";
    }
    case MessageAuthor::Kind::System: return "System";
  }
  return {};
}

std::string AppState::preview_text(const Chat& c) const {
  return preview_of(c, [this](std::uint64_t id) { return contact(id); });
}

bool message_matches_query(const Message& message, std::string_view query) {
  const std::string q = text::to_lower(text::trim(query));
  if (q.empty()) return true;
  if (text::to_lower(message_body(message)).find(q) != std::string::npos) return true;
  if (message.reply) {
    if (text::to_lower(message.reply->author).find(q) != std::string::npos) return true;
    if (text::to_lower(message.reply->text).find(q) != std::string::npos) return true;
  }
  return false;
}

std::vector<const Chat*> AppState::visible_chats() const {
  const std::string q = text::to_lower(text::trim(search));
  std::vector<const Chat*> out;
  out.reserve(chats.size());
  // One index for the whole pass: a lookup per chat would make the list
  // quadratic in the number of contacts.
  std::unordered_map<std::uint64_t, const Contact*> by_id;
  if (!q.empty()) {
    by_id.reserve(contacts.size());
    for (const Contact& c : contacts) by_id.emplace(c.id, &c);  // the first of an id wins
  }
  auto find = [&by_id](std::uint64_t id) -> const Contact* {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  };
  for (const Chat& c : chats) {
    if (c.is_local_ai()) continue;
    if (chat_filter == ChatFilter::Unread && c.unread == 0) continue;
    if (chat_filter == ChatFilter::Groups && !c.group()) continue;
    if (!q.empty() && text::to_lower(title_of(c, find)).find(q) == std::string::npos &&
        text::to_lower(preview_of(c, find)).find(q) == std::string::npos) {
      continue;
    }
    out.push_back(&c);
  }
  std::stable_sort(out.begin(), out.end(), [](const Chat* a, const Chat* b) {
    const bool pa = a->pinned != 0;
    const bool pb = b->pinned != 0;
    if (pa != pb) return pa;
    return last_seq(*a) > last_seq(*b);
  });
  return out;
}

std::vector<const Contact*> AppState::visible_contacts() const {
  const std::string q = text::to_lower(text::trim(search));
  std::vector<std::pair<std::string, const Contact*>> keyed;
  for (const Contact& c : contacts) {
    if (c.id == kLocalAiId) continue;
    if (!q.empty() && text::to_lower(c.display_name).find(q) == std::string::npos &&
        text::to_lower(c.git_url).find(q) == std::string::npos &&
        text::to_lower(c.status).find(q) == std::string::npos) {
      continue;
    }
    keyed.emplace_back(text::to_lower(c.display_name), &c);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Contact*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

void AppState::apply_unread_from_cursors() {
  for (Chat& c : chats) {
    const std::uint32_t incoming = contact_message_count(c);
    const auto it = read_cursors.find(c.id);
    const std::uint32_t seen = it == read_cursors.end() ? 0 : it->second;
    c.unread = incoming > seen ? incoming - seen : 0;
  }
}

void AppState::prepend_call(CallEntry entry) { calls.insert(calls.begin(), std::move(entry)); }

std::uint64_t AppState::next_call_history_id() const {
  if (calls.empty()) return 1;
  std::uint64_t max = 0;
  for (const CallEntry& e : calls) max = std::max(max, e.id);
  return max + 1;
}

void AppState::move_to_front(std::size_t index) {
  if (index == 0) return;
  std::rotate(chats.begin(), chats.begin() + static_cast<std::ptrdiff_t>(index),
              chats.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

bool AppState::send_message(std::uint64_t chat_id, std::string_view raw) {
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return false;
  Message m;
  m.id = next_message_id++;
  m.seq = next_seq++;
  m.author = MessageAuthor::own();
  m.text = std::string(trimmed);
  m.time_label = "Now";
  m.day_label = "Today";
  m.delivery = DeliveryStatus::Sent;
  if (auto it = reply_drafts.find(chat_id); it != reply_drafts.end()) {
    m.reply = it->second;
    quoted_sends.push_back(QuotedSend{chat_id, m.text, it->second});
    reply_drafts.erase(it);
  }
  for (std::size_t i = 0; i < chats.size(); ++i) {
    if (chats[i].id != chat_id) continue;
    Chat& c = chats[i];
    c.messages.push_back(std::move(m));
    c.unread = 0;
    read_cursors[chat_id] = contact_message_count(c);
    move_to_front(i);
    return true;
  }
  return false;
}

bool composer_commit_send(AppState& state, std::uint64_t chat_id, std::string_view draft) {
  if (text::trim(draft).empty()) return false;
  return state.send_message(chat_id, draft);
}

std::optional<std::string> AppState::next_reply_text(std::uint64_t chat_id) {
  if (reply_texts.empty()) return std::nullopt;
  Chat* c = chat(chat_id);
  if (!c) return std::nullopt;
  std::string out = reply_texts[c->reply_turn % reply_texts.size()];
  ++c->reply_turn;
  return out;
}

void composer_finish_reply(AppState& state, std::uint64_t chat_id) {
  // A group without members has nobody to answer: it only stops typing.
  if (const Chat* c = state.chat(chat_id); c && c->group() && c->group()->member_ids.empty()) {
    state.typing_chat.reset();
    return;
  }
  std::optional<std::string> reply = state.next_reply_text(chat_id);
  MessageAuthor author = MessageAuthor::system();
  if (const Chat* c = state.chat(chat_id)) {
    if (const DirectChat* d = c->direct()) {
      author = MessageAuthor::contact(d->contact_id);
    } else if (const GroupChat* g = c->group()) {
      author = MessageAuthor::contact(g->member_ids[c->reply_turn % g->member_ids.size()]);
    } else {
      author = MessageAuthor::contact(kLocalAiId);
    }
  }
  state.typing_chat.reset();
  if (reply) state.append_reply_with_attachment(chat_id, std::move(*reply), author, std::nullopt);
}

void AppState::append_reply(std::uint64_t chat_id, std::string body, MessageAuthor author) {
  append_reply_with_attachment(chat_id, std::move(body), author, std::nullopt);
}

void AppState::append_reply_with_attachment(std::uint64_t chat_id, std::string body, MessageAuthor author,
                                            std::optional<MessageAttachment> attachment) {
  Message m;
  m.id = next_message_id++;
  m.seq = next_seq++;
  m.author = author;
  m.text = std::move(body);
  m.time_label = "Now";
  m.day_label = "Today";
  m.attachment = std::move(attachment);
  m.delivery = DeliveryStatus::Delivered;
  for (std::size_t i = 0; i < chats.size(); ++i) {
    if (chats[i].id != chat_id) continue;
    chats[i].messages.push_back(std::move(m));
    move_to_front(i);
    return;
  }
}

std::optional<std::uint64_t> AppState::append_ai_image_pending(std::uint64_t chat_id, std::string body,
                                                               MessageAuthor author) {
  if (!chat(chat_id)) return std::nullopt;
  const std::uint64_t id = next_message_id;
  append_reply_with_attachment(chat_id, std::move(body), author,
                               MessageAttachment{"generating.png", "image/png", std::nullopt, 0});
  return id;
}

bool AppState::complete_ai_image(std::uint64_t chat_id, std::uint64_t message_id, std::string body,
                                 MessageAttachment attachment) {
  Chat* c = chat(chat_id);
  if (!c) return false;
  Message* m = c->messages.find(message_id);
  if (!m) return false;
  m->text = std::move(body);
  m->attachment = std::move(attachment);
  return true;
}

bool AppState::fail_ai_image(std::uint64_t chat_id, std::uint64_t message_id, std::string error_text) {
  Chat* c = chat(chat_id);
  if (!c) return false;
  Message* m = c->messages.find(message_id);
  if (!m) return false;
  m->text = std::move(error_text);
  m->attachment.reset();
  return true;
}

void AppState::ensure_local_ai_chat() {
  if (!contact(kLocalAiId)) {
    Contact ai;
    ai.id = kLocalAiId;
    ai.display_name = "Local AI";
    ai.avatar = kRobotEmoji;
    ai.color_seed = 3;
    ai.status = "On-device";
    ai.peer_profile_id = "local-ai";
    ai.devices.push_back(PersonDevice{"this-device", "On-device model", "desktop", ""});
    contacts.push_back(std::move(ai));
  }
  const bool has_chat =
      std::any_of(chats.begin(), chats.end(), [](const Chat& c) { return c.id == kLocalAiId || c.is_local_ai(); });
  if (!has_chat) {
    chats.push_back(Chat{kLocalAiId, ChatKindLocalAi(), {}, 0, 0, 0});
  }
}

void AppState::clear_local_ai_messages() {
  if (Chat* c = chat(kLocalAiId)) c->messages.clear();
}

}  // namespace parlora_ui::state
