// Carrying what only the interface knows across a rebuilt state. Every step
// is linear in the messages (hash lookups, one backward walk per pending
// quote), since a refresh runs on the interface thread after each snapshot.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "parlora_ui/data/text.hpp"
#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::state {

using data::models::kLocalAiId;

void AppState::retain_session(const AppState& previous) {
  // 1. The session fields.
  search = previous.search;
  chat_filter = previous.chat_filter;
  // The fresh state's cursors come from the store's read stamps; a cursor
  // the session moved further (a chat read before its marking landed) wins.
  for (const auto& [chat, seen] : previous.read_cursors) {
    std::uint32_t& cursor = read_cursors[chat];
    cursor = std::max(cursor, seen);
  }
  apply_unread_from_cursors();
  drafts = previous.drafts;
  reply_drafts = previous.reply_drafts;
  quoted_sends = previous.quoted_sends;
  thread_texts = previous.thread_texts;
  last_seen = previous.last_seen;
  typing_chat = previous.typing_chat;
  // The snapshot brings no call history: the interface is its only keeper.
  calls = previous.calls;

  // 2. Reply quotes by message id; a later message with the same id wins.
  std::unordered_map<std::uint64_t, const ReplyQuote*> quotes;
  for (const Chat& c : previous.chats) {
    for (const Message& m : c.messages) {
      if (m.reply) quotes[m.id] = &*m.reply;
    }
  }
  if (!quotes.empty()) {
    for (Chat& c : chats) {
      for (Message& m : c.messages) {
        if (m.reply) continue;
        if (auto it = quotes.find(m.id); it != quotes.end()) m.reply = *it->second;
      }
    }
  }

  // 3. Own messages the API does not list yet.
  std::unordered_map<std::uint64_t, std::size_t> index_of;
  index_of.reserve(chats.size());
  for (std::size_t i = 0; i < chats.size(); ++i) index_of.emplace(chats[i].id, i);  // first match wins
  for (const Chat& old_chat : previous.chats) {
    const auto found = index_of.find(old_chat.id);
    if (found == index_of.end()) continue;
    Chat& fresh = chats[found->second];
    std::unordered_map<std::string_view, std::size_t> own_texts;
    for (const Message& m : fresh.messages) {
      if (m.author.is_own()) ++own_texts[m.text];
    }
    std::vector<Message> carried;
    for (const Message& m : old_chat.messages) {
      if (!m.author.is_own()) continue;
      if (auto it = own_texts.find(m.text); it != own_texts.end() && it->second > 0) {
        --it->second;
        continue;
      }
      carried.push_back(m);
    }
    if (carried.empty()) continue;
    own_texts.clear();  // its keys point into the messages about to move
    const bool only_system = std::all_of(fresh.messages.begin(), fresh.messages.end(),
                                         [](const Message& m) { return m.author.is_system(); });
    if (only_system) fresh.messages.clear();
    for (Message& m : carried) fresh.messages.push_back(std::move(m));
    auto by_seq = [](const Message& a, const Message& b) { return a.seq < b.seq; };
    // Carried messages are usually the newest: then the order already holds
    // and the sort, which moves every message, is skipped.
    if (!std::is_sorted(fresh.messages.begin(), fresh.messages.end(), by_seq)) {
      std::stable_sort(fresh.messages.begin(), fresh.messages.end(), by_seq);
    }
  }

  // 4. The local AI contact.
  if (const Contact* ai = previous.contact(kLocalAiId); ai && !contact(kLocalAiId)) contacts.push_back(*ai);

  // 5. The local AI chat.
  auto is_ai_chat = [](const Chat& c) { return c.id == kLocalAiId || c.is_local_ai(); };
  if (std::none_of(chats.begin(), chats.end(), is_ai_chat)) {
    const auto it = std::find_if(previous.chats.begin(), previous.chats.end(), is_ai_chat);
    if (it != previous.chats.end()) chats.push_back(*it);
  }

  // 6. Quotes of sends the rebuilt state shows now.
  if (!quoted_sends.empty()) {
    index_of.clear();
    for (std::size_t i = 0; i < chats.size(); ++i) index_of.emplace(chats[i].id, i);
    std::vector<QuotedSend> pending;
    for (QuotedSend& q : quoted_sends) {
      bool settled = false;
      if (auto found = index_of.find(q.chat_id); found != index_of.end()) {
        auto& msgs = chats[found->second].messages;
        for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
          if (it->author.is_own() && !it->reply && it->text == q.text) {
            it->reply = q.quote;
            settled = true;
            break;
          }
        }
      }
      if (!settled) pending.push_back(std::move(q));
    }
    quoted_sends = std::move(pending);
  }

  // 7. Presence.
  std::unordered_map<std::uint64_t, const Contact*> before;
  before.reserve(previous.contacts.size());
  for (const Contact& c : previous.contacts) before.emplace(c.id, &c);
  for (const Contact& c : contacts) {
    if (data::models::is_live_status(c.status)) {
      last_seen.erase(c.id);
      continue;
    }
    const auto it = before.find(c.id);
    if (it != before.end() && data::models::is_live_status(it->second->status) && !last_seen.contains(c.id)) {
      last_seen[c.id] = "just now";
    }
  }

  // 8. The counters stay above every message.
  bool any = false;
  std::uint64_t max_id = 0;
  std::int64_t max_seq = 0;
  for (const Chat& c : chats) {
    for (const Message& m : c.messages) {
      if (!any || m.id > max_id) max_id = m.id;
      if (!any || m.seq > max_seq) max_seq = m.seq;
      any = true;
    }
  }
  if (max_id >= next_message_id) next_message_id = max_id + 1;
  if (any && max_seq >= next_seq) next_seq = static_cast<std::int64_t>(static_cast<std::uint64_t>(max_seq) + 1);
}

}  // namespace parlora_ui::state
