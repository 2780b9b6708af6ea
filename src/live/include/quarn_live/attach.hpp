#pragma once
// A file the composer picked, sent from a chat: live over the contact's open
// data channel (recorded as a direct message, sealed, offered and pumped in
// chunks by the transfer manager), or in the message itself through the
// mailbox (a group's always, a contact's whose channel is not open). A live
// send that fails after its message was recorded goes by mailbox under the
// transfer's id, so the contact still gets the message the sender keeps.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/chats.hpp>
#include <quarn_client/ops.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <ui_runtime/reactive.hpp>

#include "quarn_live/engine.hpp"

namespace quarn_live {

// What a file send works on: the session host's signals.
struct AttachCtx {
  ui_runtime::Signal<ApiHandlePtr> api;
  ui_runtime::Signal<std::vector<SentMessageCache>> sent_cache;
  ui_runtime::Signal<std::map<std::uint64_t, std::string>> contact_ids;
  ui_runtime::Signal<std::map<std::uint64_t, std::string>> group_ids;
  ui_runtime::Signal<std::set<std::string>> pending_outbound;
  ui_runtime::Signal<std::uint64_t> counter;
  parlora_ui::AppStateSignal state;
  // Says why a send failed (or how it went on), in the user's words.
  std::function<void(std::string)> problem;
};

enum class AttachWay : std::uint8_t { None, Mailbox, Live };

// The body of a mailbox message carrying a file.
std::string attachment_body(std::string_view name);
// "data:" + MIME type + ";base64," + the bytes in standard base64.
std::string attachment_data_url(std::string_view mime, std::string_view bytes);
// The mailbox send of a file: "/messages/send" with the attachment fields.
quarn_client::ops::SendRequest attachment_request(std::string recipient, std::optional<std::string> group_id,
                                                  std::string client_id, const parlora_ui::components::PickedFile& file);

// Which way the file goes: none without a session; live for a chat that is
// no group and whose contact's data channel is open; the mailbox otherwise.
// Asks the links only when there is a recipient.
Task<AttachWay> attachment_way(LiveEngine& engine, const AttachCtx& ctx, std::uint64_t chat_id);

// Sends the file; what it did. The live way runs the contact's send pump
// until the file is through (or the pump that already runs carries it).
Task<AttachWay> send_attachment(LiveEngine& engine, AttachCtx ctx, std::uint64_t chat_id,
                                parlora_ui::components::PickedFile file);

}  // namespace quarn_live
