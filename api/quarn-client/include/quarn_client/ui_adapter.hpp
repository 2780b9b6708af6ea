#pragma once
// Turns one fetch of the mailbox (the profile and the API's rows) and the
// locally kept sent-message cache into a fresh interface state, and keeps
// the cache of messages sent but not yet listed by the API.
//
// Interface ids are derived from the API's text ids, never from positions,
// so a chat keeps its id when contacts are added, removed or reordered and
// what the session carries by id (drafts, read cursors, quotes) stays on the
// right chat.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "parlora_ui/data/models.hpp"
#include "parlora_ui/state/app_state.hpp"
#include "support/json.hpp"

namespace quarn_client::ui_adapter {

using parlora_ui::data::models::DeliveryStatus;
using parlora_ui::data::models::Message;
using parlora_ui::data::models::MessageAttachment;
using parlora_ui::data::models::PersonDevice;
using parlora_ui::state::AppState;

// One message sent from this device that the API may not list yet.
struct SentMessageCache {
  std::string client_id;  // decimal text; the message id derives from it
  std::string to_contact_id;
  std::string body;
  std::optional<std::string> api_id;
  std::optional<std::string> group_id;
  std::optional<MessageAttachment> attachment;
  std::uint64_t chat_id = 0;
  std::int64_t created_ms = 0;
  bool accepted = false;
  std::optional<DeliveryStatus> receipt;
  bool operator==(const SentMessageCache&) const = default;
};

using IdSet = std::unordered_set<std::string>;

// Wall-clock milliseconds since the epoch; 0 before it.
std::int64_t now_millis();

// SipHash-2-4 of the bytes under the 128-bit key (k0, k1), the hash the
// interface ids below are made from, under a fixed key.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// A decimal text (optional leading "+") that fits 64 bits is its value;
// anything else a hash of its bytes with bit 30 set.
std::uint64_t client_message_id(std::string_view text);

// The interface id of the direct chat (and contact) of an API contact id, and
// of the chat of an API group id. The two ranges never meet; neither is ever
// 0 nor the local AI's id. The session host builds its id tables with these.
std::uint64_t contact_chat_id(std::string_view api_contact_id);
std::uint64_t group_chat_id(std::string_view api_group_id);

// The interface ids `app_state_from_api_with_groups` gives the contacts and
// groups of these rows, each mapped back to its API id. Rows without a
// text id are left out (a contact without one still takes its id).
struct ChatIdTables {
  std::map<std::uint64_t, std::string> contacts;
  std::map<std::uint64_t, std::string> groups;
  bool operator==(const ChatIdTables&) const = default;
};
ChatIdTables chat_id_tables(const std::vector<support::Json>& contacts, const std::vector<support::Json>& groups);

// The message id of an API row's text id.
std::uint64_t row_message_id(std::string_view api_id);

// `listed` is the delivery the API's sent row for the entry shows, when it
// lists one; the later of it and a live receipt wins.
Message cache_message(const SentMessageCache& entry, const IdSet& outbound_ids,
                      std::optional<DeliveryStatus> listed = std::nullopt);
void merge_sent_cache_into_state(AppState& state, const std::vector<SentMessageCache>& entries,
                                 const IdSet& outbound_ids);
// Whether the contact (API id) is a member of the group (API id).
using GroupMemberCheck = std::function<bool(std::string_view group_id, std::string_view contact_id)>;
// Marks the entry the API message id names. A receipt for a direct message
// counts only from the contact it went to, one for a group message only from
// a member of its group; an id no entry holds marks nothing, since which
// message it means cannot be told.
bool apply_live_receipt(std::string_view api_message_id, std::uint8_t receipt, std::string_view contact_id,
                        std::vector<SentMessageCache>& entries, const GroupMemberCheck& is_member);

std::int64_t i64_from_field(const support::Json& row, std::string_view key);
bool flag_default_on(const support::Json& row, std::string_view key);
// The MIME text of a row as a type/subtype token, else "application/octet-stream".
std::string safe_mime(std::string_view mime);
// "data:<mime>;base64,<payload>" from a bare base64 text or a data URL whose
// payload is canonical base64; none otherwise.
std::optional<std::string> data_url_from(std::string_view mime, std::string_view data);
std::optional<MessageAttachment> attachment_from_row(const support::Json& row);
std::vector<PersonDevice> person_devices_from_value(const support::Json& value);
IdSet pending_outbound_from_api(const std::vector<support::Json>& outbound);

AppState app_state_from_api_with_groups(const support::Json& profile, const std::vector<support::Json>& contacts,
                                        const std::vector<support::Json>& inbox,
                                        const std::vector<support::Json>& outbound,
                                        const std::vector<support::Json>& sent,
                                        const std::vector<SentMessageCache>& cache,
                                        const std::vector<support::Json>& groups);

}  // namespace quarn_client::ui_adapter
