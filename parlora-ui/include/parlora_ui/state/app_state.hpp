#pragma once
// The whole model behind the interface: contacts, chats, call history, the
// own profile and the per-chat session bits the screens keep. Everything
// runs on the interface thread; nothing here locks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "parlora_ui/data/models.hpp"
#include "parlora_ui/explorer/file_kind.hpp"

namespace parlora_ui::state {

using data::models::CallEntry;
using data::models::Chat;
using data::models::Contact;
using data::models::Me;
using data::models::Message;
using data::models::MessageAttachment;
using data::models::MessageAuthor;
using data::models::ReplyQuote;

enum class ChatFilter : std::uint8_t { All = 0, Unread = 1, Groups = 2 };

struct SharedFileRow {
  std::string name;
  std::string meta;
  std::string mime;
  std::string time_label;
  std::optional<std::string> data_url;
  std::uint64_t size = 0;
  explorer::FileKind kind = explorer::FileKind::Other;
  bool operator==(const SharedFileRow&) const = default;
};

struct SharedLinkRow {
  std::string url;
  std::string host;
  std::string path;
  std::string time_label;
  std::string chat_title;
  bool operator==(const SharedLinkRow&) const = default;
};

struct QuotedSend {
  std::uint64_t chat_id = 0;
  std::string text;
  ReplyQuote quote;
  bool operator==(const QuotedSend&) const = default;
};

struct AppState {
  std::optional<std::uint64_t> typing_chat;
  std::vector<Contact> contacts;
  std::vector<Chat> chats;
  std::vector<CallEntry> calls;
  Me me;
  std::string search;
  std::vector<std::string> reply_texts;
  std::map<std::uint64_t, std::uint32_t> read_cursors;
  std::map<std::uint64_t, std::string> drafts;
  std::map<std::uint64_t, ReplyQuote> reply_drafts;
  std::vector<QuotedSend> quoted_sends;
  std::map<std::uint64_t, std::string> thread_texts;
  std::map<std::uint64_t, std::string> last_seen;
  std::uint64_t next_message_id = 1;
  std::int64_t next_seq = 10001;
  std::int32_t list_width = 380;
  ChatFilter chat_filter = ChatFilter::All;

  bool operator==(const AppState&) const = default;

  // Construction.
  static AppState make(std::vector<Contact> contacts, std::vector<Chat> chats, std::vector<CallEntry> calls, Me me);
  static AppState empty();

  // Lookups: first match by id.
  const Chat* chat(std::uint64_t id) const;
  Chat* chat(std::uint64_t id);
  const Contact* contact(std::uint64_t id) const;

  // Texts the chat list and headers show.
  std::string chat_title(const Chat& chat) const;
  std::string chat_emoji(const Chat& chat) const;
  std::string chat_subtitle(const Chat& chat) const;
  std::string presence_line(const Chat& chat) const;
  std::string author_label(const MessageAuthor& author) const;
  std::string preview_text(const Chat& chat) const;

  // Search and lists.
  std::vector<const Chat*> visible_chats() const;
  std::vector<const Contact*> visible_contacts() const;

  // Unread counts from the read cursors.
  void apply_unread_from_cursors();

  // Call history.
  void prepend_call(CallEntry entry);
  std::uint64_t next_call_history_id() const;

  // Local sending, simulated replies and the local AI chat.
  bool send_message(std::uint64_t chat_id, std::string_view text);
  std::optional<std::string> next_reply_text(std::uint64_t chat_id);
  void append_reply(std::uint64_t chat_id, std::string text, MessageAuthor author);
  void append_reply_with_attachment(std::uint64_t chat_id, std::string text, MessageAuthor author,
                                    std::optional<MessageAttachment> attachment);
  std::optional<std::uint64_t> append_ai_image_pending(std::uint64_t chat_id, std::string text, MessageAuthor author);
  bool complete_ai_image(std::uint64_t chat_id, std::uint64_t message_id, std::string text,
                         MessageAttachment attachment);
  bool fail_ai_image(std::uint64_t chat_id, std::uint64_t message_id, std::string error_text);
  void ensure_local_ai_chat();
  void clear_local_ai_messages();

  // Carries the session part of `previous` into this freshly built state.
  void retain_session(const AppState& previous);

  // The attachments page rows: by chat id, else by contact id (its direct
  // chats), else none.
  std::vector<SharedFileRow> shared_files(std::optional<std::uint64_t> chat_id,
                                          std::optional<std::uint64_t> contact_id) const;
  std::vector<SharedLinkRow> shared_links(std::optional<std::uint64_t> chat_id,
                                          std::optional<std::uint64_t> contact_id) const;

 private:
  std::vector<const Chat*> chats_for(std::optional<std::uint64_t> chat_id,
                                     std::optional<std::uint64_t> contact_id) const;
  void move_to_front(std::size_t index);
};

// The query is trimmed and lower-cased; an empty one matches everything.
bool message_matches_query(const Message& message, std::string_view query);

// The composer's send: an all-blank draft changes nothing.
bool composer_commit_send(AppState& state, std::uint64_t chat_id, std::string_view draft);
// Ends the simulated typing and appends the simulated reply.
void composer_finish_reply(AppState& state, std::uint64_t chat_id);

// The http and https links of a text, without trailing punctuation.
std::vector<std::string> extract_http_urls(std::string_view text);

// "1023 B", "2 KB", "1.0 MB" as the attachments page shows sizes.
std::string shared_size_label(std::uint64_t size);

}  // namespace parlora_ui::state
