#include "messaging/cleanup.hpp"

#include <algorithm>

#include "api_core/db_ops.hpp"
#include "api_core/session.hpp"
#include "messaging/common.hpp"
#include "support/try.hpp"

namespace api_core::messaging {

using support::Json;

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::uint64_t process_outbound_acks(Context& ctx, const MailboxOwner& owner,
                                    const std::vector<std::string>& own_ids,
                                    const std::vector<Json>& outbound) {
  if (owner.profile_id.empty()) return 0;
  std::optional<std::vector<Json>> receipts;
  std::optional<std::vector<Json>> inbox;
  std::uint64_t count = 0;
  for (const Json& row : outbound) {
    // Acknowledgements ride on the contact's own messages to this user.
    if (text_of(row, "senderId") != owner.profile_id) continue;
    if (!contains(own_ids, text_of(row, "recipientId"))) continue;
    const std::vector<std::string> acks = parse_id_list(text_of(row, "ackReadReceiptIds"));
    if (acks.empty()) continue;
    if (!receipts) {
      auto listed = db_ops::query(ctx.db, "{ readReceipts { id messageId senderId readAt } }", Json::object());
      if (!listed) return count;
      auto rows = db_ops::gql_first_list(*listed, "readReceipts");
      if (!rows) return count;
      receipts = std::move(*rows);
      auto received = db_ops::inbox_list(ctx.db);
      if (!received) return count;
      inbox = std::move(*received);
    }
    for (const std::string& id : acks) {
      // Only a receipt that this user wrote for this contact's message goes:
      // one for a message this contact's mailbox brought, whatever profile
      // id the mailbox claims.
      const Json* own = find_row(*receipts, "id", id);
      if (own == nullptr || text_of(*own, "senderId") != owner.profile_id) continue;
      const std::string message_id = text_of(*own, "messageId");
      const bool from_this_contact = std::any_of(inbox->begin(), inbox->end(), [&](const Json& row) {
        return text_of(row, "outboundMessageId") == message_id && text_of(row, "fromContactId") == owner.contact_id;
      });
      if (!from_this_contact) continue;
      auto response = db_ops::query(ctx.db, "mutation($id: ID!) { deleteReadReceipt(id: $id) }",
                                    Json::object({{"id", id}}));
      if (!response) continue;
      ++count;
      receipts->erase(std::remove_if(receipts->begin(), receipts->end(),
                                     [&](const Json& r) { return text_of(r, "id") == id; }),
                      receipts->end());
    }
  }
  return count;
}

ApiResult<std::optional<std::string>> contact_id_for_recipient(Context& ctx, const std::string& recipient) {
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  const Json* row = find_row(contacts, "peerProfileId", recipient);
  if (row == nullptr) return std::optional<std::string>();
  return db_ops::str_field(*row, "id");
}

ApiResult<void> archive_outbound_before_delete(Context& ctx, const Json& row, std::int64_t read_at) {
  const std::string id = text_of(row, "id");
  if (id.empty()) return {};
  SUPPORT_TRY_ASSIGN(std::vector<Json> sent, db_ops::sent_list(ctx.db));
  if (const Json* copy = find_row(sent, "outboundMessageId", id)) {
    const std::string sent_id = text_of(*copy, "id");
    if (!sent_id.empty()) {
      (void)db_ops::query(ctx.db,
                          "mutation($id: ID!, $readAt: Int) { updateSentMessage(id: $id, readAt: $readAt) { id } }",
                          Json::object({{"id", sent_id}, {"readAt", static_cast<long long>(read_at)}}));
    }
    return {};
  }
  const std::string recipient = text_of(row, "recipientId");
  const std::string body = text_of(row, "body");
  if (body.empty()) return {};
  const std::int64_t created_at = i64_from_field(row, "createdAt");
  SUPPORT_TRY_ASSIGN(std::optional<std::string> contact_id, contact_id_for_recipient(ctx, recipient));
  if (!contact_id || contact_id->empty() || recipient.empty()) return {};
  (void)db_ops::query(ctx.db,
                      "mutation($contactId: ID!, $recipientId: ID!, $body: String!, $outboundMessageId: ID!, $createdAt: Int, $readAt: Int) {\n"
                      "            createSentMessage(\n"
                      "                contactId: $contactId,\n"
                      "                recipientId: $recipientId,\n"
                      "                body: $body,\n"
                      "                outboundMessageId: $outboundMessageId,\n"
                      "                createdAt: $createdAt,\n"
                      "                readAt: $readAt\n"
                      "            ) { id }\n"
                      "        }",
                      Json::object({{"contactId", *contact_id},
                                    {"recipientId", recipient},
                                    {"body", body},
                                    {"outboundMessageId", id},
                                    {"createdAt", static_cast<long long>(created_at)},
                                    {"readAt", static_cast<long long>(read_at)}}));
  return {};
}

std::optional<std::string> addressed_contact(const Json& row, const std::vector<Json>& sent,
                                             const std::vector<Json>& contacts) {
  const std::string id = text_of(row, "id");
  const bool group = !text_of(row, "groupId").empty();
  if (!group) {
    // A direct message's sent copy names the contact row it was sent to.
    for (const Json& copy : sent) {
      if (text_of(copy, "outboundMessageId") == id && text_of(copy, "groupId").empty()) {
        const std::string contact = text_of(copy, "contactId");
        if (contact.empty()) return std::nullopt;
        return contact;
      }
    }
  }
  // A group member's own copy, or a direct row without its sent copy: the
  // one contact row holding the recipient's id, never one of two.
  const std::string recipient = text_of(row, "recipientId");
  std::optional<std::string> found;
  for (const Json& contact : contacts) {
    if (recipient.empty() || text_of(contact, "peerProfileId") != recipient) continue;
    if (found) return std::nullopt;
    found = text_of(contact, "id");
  }
  return found;
}

ApiResult<std::uint64_t> apply_receipts(Context& ctx, const MailboxOwner& owner,
                                        const std::vector<Json>& receipts) {
  const std::string own_id = ctx.session.profile_id;
  std::uint64_t count = 0;
  if (owner.profile_id.empty() || owner.contact_id.empty()) return count;
  std::optional<std::vector<Json>> sent, contacts;
  for (const Json& receipt : receipts) {
    if (text_of(receipt, "senderId") != own_id) continue;
    const std::string message_id = text_of(receipt, "messageId");
    const std::int64_t read_at = i64_from_field(receipt, "readAt");
    SUPPORT_TRY_ASSIGN(std::vector<Json> outbound, db_ops::outbound_list(ctx.db));
    for (const Json& row : outbound) {
      if (text_of(row, "id") != message_id) continue;
      // A receipt speaks only for the messages sent to its own writer: the
      // contact row the message went to is the mailbox's, whatever profile
      // id the mailbox claims.
      if (text_of(row, "recipientId") != owner.profile_id) continue;
      if (!sent) {
        SUPPORT_TRY_ASSIGN(sent, db_ops::sent_list(ctx.db));
      }
      if (!contacts) {
        SUPPORT_TRY_ASSIGN(contacts, db_ops::contacts_list(ctx.db));
      }
      if (addressed_contact(row, *sent, *contacts) != owner.contact_id) continue;
      SUPPORT_TRY(archive_outbound_before_delete(ctx, row, read_at));
      (void)db_ops::query(ctx.db, "mutation($id: ID!) { deleteOutboundMessage(id: $id) }",
                          Json::object({{"id", message_id}}));
      ++count;
    }
  }
  return count;
}

}  // namespace api_core::messaging
