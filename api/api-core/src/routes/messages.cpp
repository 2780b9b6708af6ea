// The message routes: sending and polling through the mailbox, the message
// lists, read receipts and sent acknowledgements, and the rows of messages
// that travel over a direct link.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <future>
#include <memory>

#include "api_core/db_ops.hpp"
#include "db_core/path.hpp"
#include "api_core/routes.hpp"
#include "api_core/session.hpp"
#include "git_core/run.hpp"
#include "messaging/cascade.hpp"
#include "messaging/common.hpp"
#include "messaging/ingest.hpp"
#include "messaging/wire.hpp"
#include "people/devices.hpp"
#include "people/peer_reader.hpp"
#include "request.hpp"
#include "support/encoding.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace api_core::routes::messages {

using messaging::find_row;
using messaging::now_millis;
using messaging::opt_int;
using messaging::opt_text;
using messaging::text_of;
using support::Json;
using support::optional;

namespace {

// Takes the result by value so that the rows can be moved into the answer; they may carry whole
// attachments. A failed listing passes its error on unchanged.
ApiResult<Response> list_answer(ApiResult<std::vector<Json>> rows) {
  if (!rows) return std::unexpected(std::move(rows).error());
  return Response::ok(sorted_object({{"messages", Json::array(std::move(*rows))}}));
}

// A context with `peer` set is turned away. The routes that handle live-link texts, sealing and
// receipts call this first, before the body is read or the store touched.
ApiResult<void> refuse_peer(const Context& ctx) {
  if (ctx.peer) return std::unexpected(ApiError::unauthorized("direct messaging is local-only"));
  return {};
}

// Only the keys the waiting rows are read by: the whole sent list would copy
// every stored file's bytes.
ApiResult<std::vector<Json>> awaiting_rows(Context& ctx) {
  SUPPORT_TRY_ASSIGN(Json listed,
                     db_ops::query(ctx.db,
                                   "{ sentMessages { id contactId body outboundMessageId createdAt awaitingReceipt "
                                   "groupId } }",
                                   Json::object()));
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::gql_first_list(listed, "sentMessages"));
  // A positive awaitingReceipt marks a waiting row: messages_direct writes the creation time
  // there, and clear_awaited_receipt writes 0. Group rows are dropped whatever they hold, since
  // waiting is a matter between two contacts.
  std::erase_if(rows, [](const Json& row) {
    return messaging::i64_from_field(row, "awaitingReceipt") <= 0 || !text_of(row, "groupId").empty();
  });
  return rows;
}

// The live text `outbound_id` to `contact` no longer waits: its receipt came
// or the mailbox carried it. In the store only; true when a row changed.
ApiResult<bool> clear_awaited_receipt(Context& ctx, std::string_view outbound_id, std::string_view contact) {
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, awaiting_rows(ctx));
  bool cleared = false;
  for (const Json& row : rows) {
    // Both the id and the contact must match. The loop does not stop at the first hit, so rows
    // that share the pair are all cleared.
    if (text_of(row, "outboundMessageId") != outbound_id || text_of(row, "contactId") != contact) continue;
    // The 0 takes the row out of awaiting_rows. A second call for the same text then finds nothing
    // and returns false, which lets the callers skip a needless push.
    SUPPORT_TRY_ASSIGN(Json response,
                       db_ops::query(ctx.db, "mutation($id: ID!) { updateSentMessage(id: $id, awaitingReceipt: 0) { id } }",
                                     Json::object({{"id", text_of(row, "id")}})));
    SUPPORT_TRY(db_ops::gql_ok(response));
    cleared = true;
  }
  return cleared;
}

}  // namespace

// The three lists come from different tables: inbox rows hold received texts in the clear, sent
// rows the user's own record of what was sent, and outbound rows the ciphertexts laid out for
// recipients in the mailbox.
ApiResult<Response> messages_inbox(Context ctx) { return list_answer(db_ops::inbox_list(ctx.db)); }
ApiResult<Response> messages_sent(Context ctx) { return list_answer(db_ops::sent_list(ctx.db)); }
ApiResult<Response> messages_outbound(Context ctx) { return list_answer(db_ops::outbound_list(ctx.db)); }

namespace {

// Files the read receipt for one inbox row and stamps the row, in the store
// only: the caller writes and pushes once for all the rows it marks.
ApiResult<std::string> stamp_read(Context& ctx, const Json& row, std::int64_t read_at) {
  // The receipt is filed before the row is stamped. If the second write fails, the row still
  // counts as unread and a later call tries again; in the other order a stamped row would be
  // skipped from then on and its sender would get no receipt. The receipt names the message by the
  // sender's own id, outboundMessageId, as the local row id means nothing on the other side.
  SUPPORT_TRY_ASSIGN(
      Json response,
      db_ops::query(ctx.db,
                    "mutation($messageId: ID!, $senderId: ID!, $readAt: Int) {\n"
                    "                createReadReceipt(messageId: $messageId, senderId: $senderId, readAt: $readAt) { id }\n"
                    "            }",
                    Json::object({{"messageId", text_of(row, "outboundMessageId")},
                                  {"senderId", text_of(row, "senderId")},
                                  {"readAt", static_cast<long long>(read_at)}})));
  SUPPORT_TRY_ASSIGN(std::string receipt_id, db_ops::create_mutation_id(response, "createReadReceipt"));
  // Here the local row id is the right one, since the stamp goes on the user's own inbox row.
  SUPPORT_TRY_ASSIGN(Json stamp,
                     db_ops::query(ctx.db,
                                   "mutation($id: ID!, $readAt: Int) { updateInboxMessage(id: $id, readAt: $readAt) { id } }",
                                   Json::object({{"id", text_of(row, "id")}, {"readAt", static_cast<long long>(read_at)}})));
  SUPPORT_TRY(db_ops::gql_ok(stamp));
  return receipt_id;
}

}  // namespace

// The path names the local inbox row, but the answer's messageId is the sender's id for the
// message. Only the call that makes the receipt returns a readReceiptId; a repeated call returns
// the first stamp without one.
ApiResult<Response> messages_read(Context ctx) {
  auto param = ctx.params.find("id");
  if (param == ctx.params.end()) return std::unexpected(ApiError::bad_request("message id required"));
  const std::string& message_id = param->second;
  SUPPORT_TRY_ASSIGN(std::vector<Json> inbox, db_ops::inbox_list(ctx.db));
  const Json* row = find_row(inbox, "id", message_id);
  if (row == nullptr) return std::unexpected(ApiError::not_found("inbox message not found"));
  const std::string outbound_id = text_of(*row, "outboundMessageId");
  // A message already stamped has had its receipt: the chat page marks its
  // messages on every visit, and another receipt would cost a commit and a
  // push each time.
  if (const std::int64_t stamped = messaging::i64_from_field(*row, "readAt"); stamped > 0) {
    return Response::ok(sorted_object({{"messageId", outbound_id}, {"readAt", static_cast<long long>(stamped)}}));
  }
  // Taken once, so that the receipt, the row's stamp and the answer show the same time.
  const std::int64_t read_at = now_millis();
  SUPPORT_TRY_ASSIGN(std::string receipt_id, stamp_read(ctx, *row, read_at));
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object(
      {{"messageId", outbound_id}, {"readAt", static_cast<long long>(read_at)}, {"readReceiptId", receipt_id}}));
}

// The bulk form of messages_read, with a different view of unknown ids: they are reported under
// "missing" and do not fail the call. Rows read earlier appear in neither list. With ids [a, a, b,
// c], where b was read before and c does not exist, the answer marks a once and lists c as
// missing.
ApiResult<Response> messages_read_many(Context ctx) {
  std::optional<std::vector<std::string>> given;
  SUPPORT_TRY(request::read(ctx.body, {optional("ids", given)}));
  if (!given) return std::unexpected(ApiError::bad_request("ids required"));
  SUPPORT_TRY_ASSIGN(std::vector<Json> inbox, db_ops::inbox_list(ctx.db));
  std::unordered_map<std::string, const Json*> by_id;
  // The map points into `inbox`, which must stay unchanged while the loop below runs. It spares a
  // scan of the whole inbox for each given id.
  for (const Json& row : inbox) by_id.emplace(text_of(row, "id"), &row);
  // A chat of thousands is marked in one write, one commit and one push; a
  // row stamped before keeps its stamp and gets no second receipt.
  const std::int64_t read_at = now_millis();
  std::vector<Json> marked;
  std::vector<Json> missing;
  std::unordered_set<std::string> done;
  for (const std::string& id : *given) {
    // An id given twice is handled once. The rows in `inbox` were read before the loop and do not
    // show stamps made inside it, so without this test the second mention would file a second
    // receipt.
    if (!done.insert(id).second) continue;
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      missing.emplace_back(id);
      continue;
    }
    if (messaging::i64_from_field(*found->second, "readAt") > 0) continue;
    SUPPORT_TRY_ASSIGN(std::string receipt_id, stamp_read(ctx, *found->second, read_at));
    marked.push_back(sorted_object({{"id", id},
                                    {"messageId", text_of(*found->second, "outboundMessageId")},
                                    {"readReceiptId", std::move(receipt_id)}}));
  }
  // When no row was marked there is nothing new to carry, and a repeated visit costs no commit.
  if (!marked.empty()) SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"marked", Json::array(std::move(marked))},
                                     {"missing", Json::array(std::move(missing))},
                                     {"readAt", static_cast<long long>(read_at)}}));
}

// Takes in a receipt for a text this side sent. "delivered" only ends the wait for a receipt;
// "read" ends it too and also stamps readAt on the sent row. An id that matches no sent row is
// answered with ok true and updated false, so a late or unknown receipt is no failure for the
// caller.
ApiResult<Response> messages_sent_ack(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> outbound_id, status_text, contact;
  SUPPORT_TRY(request::read(ctx.body, {optional("outboundMessageId", outbound_id), optional("status", status_text),
                                       optional("contactId", contact)}));
  if (!outbound_id || outbound_id->empty()) {
    return std::unexpected(ApiError::bad_request("outboundMessageId required"));
  }
  // Letter case is ignored, so "READ" is accepted. A missing status becomes an empty text and is
  // refused just below.
  const std::string status = support::ascii_lower(status_text.value_or(""));
  const Json not_updated = sorted_object({{"ok", true}, {"updated", false}});
  if (status != "delivered" && status != "read") {
    return std::unexpected(ApiError::bad_request("status must be delivered or read"));
  }
  // A receipt from the contact the text went to ends its wait: the text
  // shows delivered from now on, and no restart sends it again. A receipt
  // that names no contact (or another) ends none.
  bool cleared = false;
  if (contact && !contact->empty()) {
    SUPPORT_TRY_ASSIGN(cleared, clear_awaited_receipt(ctx, *outbound_id, *contact));
  }
  if (status == "delivered") {
    // clear_awaited_receipt changes only the store, so its change has to be pushed here. A
    // repeated "delivered" clears nothing, answers updated false and pushes nothing.
    if (cleared) SUPPORT_TRY(messaging::push_mailbox(ctx.db));
    return Response::ok(sorted_object({{"ok", true}, {"updated", cleared}}));
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> sent, db_ops::sent_list(ctx.db));
  // The lookup goes by the id the receiver knows, while the update further down needs the store's
  // own row id, which is read from the row found here.
  const Json* row = find_row(sent, "outboundMessageId", *outbound_id);
  if (row == nullptr) {
    if (cleared) SUPPORT_TRY(messaging::push_mailbox(ctx.db));
    return Response::ok(not_updated);
  }
  std::optional<std::string> id = db_ops::str_field(*row, "id");
  if (!id) return Response::ok(not_updated);
  const std::int64_t read_at = now_millis();
  SUPPORT_TRY_ASSIGN(Json response,
                     db_ops::query(ctx.db,
                                   "mutation($id: ID!, $readAt: Int) {\n"
                                   "                updateSentMessage(id: $id, readAt: $readAt) { id readAt }\n"
                                   "            }",
                                   Json::object({{"id", *id}, {"readAt", static_cast<long long>(read_at)}})));
  SUPPORT_TRY(db_ops::gql_ok(response));
  // One push carries both the ended wait and the read stamp.
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(
      sorted_object({{"ok", true}, {"readAt", static_cast<long long>(read_at)}, {"updated", true}}));
}

namespace {
// The file's base64 goes into the variables on its own, moved: a braced list
// of members would copy it.
Json with_attachment_data(Json variables, messaging::AttachmentFields& att) {
  // Moves the data out of `att`, so att.data must not be read afterwards; name, mime and size stay
  // usable. An attachment without data is written as null.
  variables.set("attachmentData", att.data ? Json(std::move(*att.data)) : Json());
  return variables;
}
}  // namespace

// Files the sender's own row for a text that goes over the live link. Nothing is encrypted or
// transmitted here and no outbound row is made: messages_seal gives the ciphertext for the link,
// and messages_send can later carry the same text by mailbox when it is called with this outbound
// id as directId.
ApiResult<Response> messages_direct(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> to, body_text;
  std::optional<Json> given_id, given_outbound_id;
  std::optional<bool> await_receipt;
  messaging::AttachmentRequest att_request;
  // The two ids are read as raw Json because the choice below must tell a null from a key that is
  // absent. Their types are then checked by hand, further down.
  std::vector<support::Field> fields{optional("toContactId", to), optional("body", body_text),
                                     request::present("id", given_id),
                                     request::present("outboundMessageId", given_outbound_id),
                                     optional("awaitReceipt", await_receipt)};
  att_request.add_to(fields);
  // A file's base64 is taken out of the body, not copied: the read finds an
  // empty text in its place.
  std::optional<std::string> taken = request::take_text(ctx.body, "attachmentData");
  SUPPORT_TRY(request::read(ctx.body, fields));
  // The read sets att_request.data only when the key was in the body, and then to the empty text
  // left behind by take_text. The real base64 is put back here, before fields() turns the request
  // into the values that are stored.
  if (att_request.data) att_request.data = std::move(taken);
  // Null and strings pass; a number such as 5 under "id" is refused with a message that begins
  // with "id: ". Comparing the pointers tells which of the two keys is at fault.
  for (const std::optional<Json>* id : {&given_id, &given_outbound_id}) {
    if (*id && !(*id)->is_null() && !(*id)->is_string()) {
      return std::unexpected(ApiError::bad_request(
          std::string(id == &given_id ? "id" : "outboundMessageId") + ": " +
          support::invalid_type(**id, "a string").message));
    }
  }
  if (!to) return std::unexpected(ApiError::bad_request("toContactId required"));
  const std::string body = body_text.value_or("");
  messaging::AttachmentFields att = std::move(att_request).fields();
  // The attachment's name decides whether there is an attachment: a blank body is accepted with a
  // name, and refused when there is only data.
  if (trim_text(body).empty() && !att.name) {
    return std::unexpected(ApiError::bad_request("body or attachment required"));
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  const Json* contact = find_row(contacts, "id", *to);
  if (contact == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  if (!messaging::contact_verified(*contact)) {
    return std::unexpected(ApiError::bad_request("contact is not verified; wait for peer hello"));
  }
  // A sent row holds two names for the other side: contactId is the local contact row, recipientId
  // the profile id the contact goes by.
  const std::string recipient = text_of(*contact, "peerProfileId");
  const std::int64_t created_at = now_millis();
  // A present "id" decides, even when it is null.
  const Json* given = given_id ? &*given_id : given_outbound_id ? &*given_outbound_id : nullptr;
  // Null or an empty text leads to a made id. For {"id": null, "outboundMessageId": "m1"} the null
  // wins, and the id becomes for example "direct-1700000000000", not "m1". That form has 20
  // characters and so cannot pass for a store-made id, which is how messages_direct_clear
  // recognizes the row later.
  std::string outbound_id = given != nullptr && given->is_string() && !given->as_string().empty()
                                ? given->as_string()
                                : "direct-" + std::to_string(created_at);
  SUPPORT_TRY_ASSIGN(
      Json response,
      db_ops::query(ctx.db,
                    "mutation($contactId: ID!, $recipientId: ID!, $body: String!, $outboundMessageId: ID!, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String, $awaitingReceipt: Int) {\n"
                    "                createSentMessage(\n"
                    "                    contactId: $contactId,\n"
                    "                    recipientId: $recipientId,\n"
                    "                    body: $body,\n"
                    "                    outboundMessageId: $outboundMessageId,\n"
                    "                    createdAt: $createdAt,\n"
                    "                    attachmentName: $attachmentName,\n"
                    "                    attachmentMime: $attachmentMime,\n"
                    "                    attachmentSize: $attachmentSize,\n"
                    "                    attachmentData: $attachmentData,\n"
                    "                    awaitingReceipt: $awaitingReceipt\n"
                    "                ) { id }\n"
                    "            }",
                    // A live text waits for its receipt with its row, so
                    // that a restart finds what no receipt confirmed.
                    with_attachment_data(Json::object({{"awaitingReceipt", await_receipt.value_or(false)
                                                                               ? Json(static_cast<long long>(created_at))
                                                                               : Json()},
                                                       {"contactId", *to},
                                                       {"recipientId", recipient},
                                                       {"body", body},
                                                       {"outboundMessageId", outbound_id},
                                                       {"createdAt", static_cast<long long>(created_at)},
                                                       {"attachmentName", opt_text(att.name)},
                                                       {"attachmentMime", opt_text(att.mime)},
                                                       {"attachmentSize", opt_int(att.size)}}),
                                         att)));
  // This is the store's id for the row. Receipts and the live link refer to outbound_id instead,
  // so the answer returns both.
  SUPPORT_TRY_ASSIGN(std::string id, db_ops::create_mutation_id(response, "createSentMessage"));
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  // The attachment's data is left out of the answer: the caller already has it, and it was moved
  // into the mutation above.
  return Response::ok(sorted_object({{"id", id},
                                     {"outboundMessageId", outbound_id},
                                     {"senderId", ctx.session.profile_id},
                                     {"body", body},
                                     {"createdAt", static_cast<long long>(created_at)},
                                     {"attachmentName", opt_text(att.name)},
                                     {"attachmentMime", opt_text(att.mime)},
                                     {"attachmentSize", opt_int(att.size)}}));
}

// Files a text that came over the live link and is already opened. The pair of sender's message id
// and contact makes it unique, so when the same text is delivered again the route answers
// duplicate true and writes nothing.
ApiResult<Response> messages_direct_receive(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> id, sender, body_text, from;
  std::optional<std::int64_t> given;
  messaging::AttachmentRequest att_request;
  std::vector<support::Field> fields{optional("id", id), optional("senderId", sender), optional("body", body_text),
                                     optional("fromContactId", from), optional("createdAt", given)};
  att_request.add_to(fields);
  // Must come before the read, as in messages_direct; otherwise the file's base64 would be copied
  // along with the other fields.
  std::optional<std::string> taken = request::take_text(ctx.body, "attachmentData");
  SUPPORT_TRY(request::read(ctx.body, fields));
  if (att_request.data) att_request.data = std::move(taken);
  if (!id) return std::unexpected(ApiError::bad_request("id required"));
  if (!sender) return std::unexpected(ApiError::bad_request("senderId required"));
  const std::string body = body_text.value_or("");
  if (!from) return std::unexpected(ApiError::bad_request("fromContactId required"));
  messaging::AttachmentFields att = std::move(att_request).fields();
  if (trim_text(body).empty() && !att.name) {
    return std::unexpected(ApiError::bad_request("body or attachment required"));
  }
  // Only the two keys the check reads: the whole inbox would copy every
  // stored file's bytes into the answer on each receive.
  SUPPORT_TRY_ASSIGN(Json listed,
                     db_ops::query(ctx.db, "{ inboxMessages { outboundMessageId fromContactId } }", Json::object()));
  SUPPORT_TRY_ASSIGN(std::vector<Json> inbox, db_ops::gql_first_list(listed, "inboxMessages"));
  // Message ids are chosen by each sender: the same id from another contact
  // is another message.
  for (const Json& row : inbox) {
    // Rows that are no object, or whose two keys are missing or not strings, cannot match and are
    // passed over. If "m1" from contact c1 is stored, "m1" from c1 is a duplicate while "m1" from
    // c2 is filed as new.
    const Json* out_id = row.is_object() ? row.find("outboundMessageId") : nullptr;
    const Json* row_from = row.is_object() ? row.find("fromContactId") : nullptr;
    if (out_id && out_id->is_string() && out_id->as_string() == *id && row_from && row_from->is_string() &&
        row_from->as_string() == *from) {
      // In this answer "id" is the sender's message id that was passed in; after a fresh write it
      // is the new row's id in the store.
      return Response::ok(sorted_object({{"id", *id}, {"duplicate", true}}));
    }
  }
  // createdAt is the sender's time and is kept as given when positive. Missing, zero or negative
  // values are replaced by the local time. receivedAt is taken from the local clock in either
  // case.
  const std::int64_t created_at = given && *given > 0 ? *given : now_millis();
  const std::int64_t received_at = now_millis();
  // The mutation sets no readAt, so the row starts out unread and waits for messages_read or
  // messages_read_many to stamp it.
  SUPPORT_TRY_ASSIGN(
      Json response,
      db_ops::query(ctx.db,
                    "mutation($senderId: ID!, $body: String!, $outboundMessageId: ID!, $fromContactId: ID!, $receivedAt: Int, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String) {\n"
                    "                createInboxMessage(\n"
                    "                    senderId: $senderId,\n"
                    "                    body: $body,\n"
                    "                    outboundMessageId: $outboundMessageId,\n"
                    "                    fromContactId: $fromContactId,\n"
                    "                    receivedAt: $receivedAt,\n"
                    "                    createdAt: $createdAt,\n"
                    "                    attachmentName: $attachmentName,\n"
                    "                    attachmentMime: $attachmentMime,\n"
                    "                    attachmentSize: $attachmentSize,\n"
                    "                    attachmentData: $attachmentData\n"
                    "                ) { id }\n"
                    "            }",
                    with_attachment_data(Json::object({{"senderId", *sender},
                                                       {"body", body},
                                                       {"outboundMessageId", *id},
                                                       {"fromContactId", *from},
                                                       {"receivedAt", static_cast<long long>(received_at)},
                                                       {"createdAt", static_cast<long long>(created_at)},
                                                       {"attachmentName", opt_text(att.name)},
                                                       {"attachmentMime", opt_text(att.mime)},
                                                       {"attachmentSize", opt_int(att.size)}}),
                                         att)));
  SUPPORT_TRY_ASSIGN(std::string new_id, db_ops::create_mutation_id(response, "createInboxMessage"));
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"id", new_id}, {"duplicate", false}}));
}

}  // namespace api_core::routes::messages

namespace api_core::routes::messages {

namespace {

// Rows that came through the mailbox carry a store-made id as their
// outbound message id; only the others were filed by the direct routes.
bool store_made_id(std::string_view id) {
  // Tests only the shape: 36 characters in groups of 8, 4, 4, 4 and 12 lowercase hex digits, with
  // dashes at positions 8, 13, 18 and 23. Uppercase digits fail the test, and so does a made id
  // such as "direct-1700000000000", by its length alone.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A row with a group id is not direct, whatever its message id looks like. For the rest the form
// of the message id decides.
bool direct_row(const Json& row) {
  const Json* group = row.find("groupId");
  if (group != nullptr && group->is_string() && !group->as_string().empty()) return false;
  return !store_made_id(text_of(row, "outboundMessageId"));
}

}  // namespace

// Deletes the direct texts from both the sent and the inbox table and leaves group rows and
// mailbox rows alone. Both lists are read in full before the first deletion, so the loops are not
// affected by what they delete. The rows go one mutation at a time, with one push at the end.
ApiResult<Response> messages_direct_clear(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(std::vector<Json> sent, db_ops::sent_list(ctx.db));
  SUPPORT_TRY_ASSIGN(std::vector<Json> inbox, db_ops::inbox_list(ctx.db));
  long long deleted = 0;
  // `head` must end inside an open call, right before the id. For the id a1 the text becomes:
  // mutation { deleteSentMessage(id: "a1") }. The lambda adds to the shared `deleted` count, which
  // therefore covers both tables.
  auto clear = [&](const std::vector<Json>& rows, std::string_view head) -> ApiResult<void> {
    for (const Json& row : rows) {
      std::optional<std::string> id = db_ops::str_field(row, "id");
      if (!id || !direct_row(row)) continue;
      std::string text(head);
      // The id is written into the query text itself and not passed as a variable, so it has to be
      // quoted and escaped; a bare quote inside it would otherwise end the literal early.
      text += support::quote_json_string(*id);
      text += ") }";
      SUPPORT_TRY_ASSIGN(Json response, db_ops::query(ctx.db, text, Json::object()));
      SUPPORT_TRY(db_ops::gql_ok(response));
      ++deleted;
    }
    return {};
  };
  SUPPORT_TRY(clear(sent, "mutation { deleteSentMessage(id: "));
  SUPPORT_TRY(clear(inbox, "mutation { deleteInboxMessage(id: "));
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"cleared", true}, {"deleted", deleted}}));
}

// Lists the live texts that no receipt has confirmed yet, for a caller that wants to send them
// again after a restart.
ApiResult<Response> messages_awaiting_receipt(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, awaiting_rows(ctx));
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const Json& row : rows) {
    // The "id" given out is the outbound message id, not the store's row id: it is the one that
    // messages_sent_ack matches and that messages_send takes as directId.
    out.push_back(sorted_object({{"id", text_of(row, "outboundMessageId")},
                                 {"contactId", text_of(row, "contactId")},
                                 {"body", text_of(row, "body")},
                                 {"createdAt", static_cast<long long>(messaging::i64_from_field(row, "createdAt"))}}));
  }
  return Response::ok(sorted_object({{"messages", Json::array(std::move(out))}}));
}

}  // namespace api_core::routes::messages

namespace api_core::routes::messages {

// Sends by mailbox. The plain text is encoded once and encrypted for each recipient, each
// ciphertext becomes an outbound row, and a single sent row keeps the clear text for the sender.
// Checks come first, encryption second, writes third and one push last, so a refused request
// leaves no rows. For a group, toContactId still has to name an eligible contact: it is stored as
// the sent row's contact, while the recipients come from the group's member list.
ApiResult<Response> messages_send(Context ctx) {
  std::optional<std::string> to, body, group_id, recipient_key, drive_path, drive_scope, direct_id;
  std::optional<bool> drive_share;
  std::optional<std::vector<std::string>> ack_ids;
  messaging::AttachmentRequest att_request;
  std::vector<support::Field> fields{optional("toContactId", to),
                                     optional("body", body),
                                     optional("groupId", group_id),
                                     optional("recipientPublicKey", recipient_key),
                                     optional("driveShare", drive_share),
                                     optional("drivePath", drive_path),
                                     optional("driveScopeKind", drive_scope),
                                     optional("ackReadReceiptIds", ack_ids),
                                     optional("directId", direct_id)};
  att_request.add_to(fields);
  SUPPORT_TRY(request::read(ctx.body, fields));
  if (!to) return std::unexpected(ApiError::bad_request("toContactId required"));
  if (!body) return std::unexpected(ApiError::bad_request("body required"));
  // An empty directId counts as none. The outbound mutation then passes a null id, and the id it
  // returns is used instead.
  if (direct_id && direct_id->empty()) direct_id.reset();
  // A direct message the live link did not confirm goes by mailbox under
  // its own id: the receiver's ingest then skips it when the link did bring
  // it (as direct-receive skips a mailbox copy), and its sent row stays the
  // one the direct route wrote.
  if (direct_id) {
    // Each group member gets an outbound row of its own, and one given id cannot serve for several
    // rows.
    if (group_id && !group_id->empty()) return std::unexpected(ApiError::bad_request("directId is for direct messages"));
    // The id will name an outbound row, so it is checked before any key is used or row written.
    if (auto checked = db_core::check_row_id(*direct_id); !checked) {
      return std::unexpected(ApiError::bad_request("directId is not a message id"));
    }
    // Looked up before the encryption, so that repeating a text already laid out in the mailbox
    // neither seals it again nor adds a second outbound row.
    SUPPORT_TRY_ASSIGN(std::vector<Json> outbound, db_ops::outbound_list(ctx.db));
    if (find_row(outbound, "id", *direct_id) != nullptr) {
      // Carried before a crash left its row waiting: it waits no longer.
      SUPPORT_TRY_ASSIGN(bool cleared, clear_awaited_receipt(ctx, *direct_id, *to));
      if (cleared) SUPPORT_TRY(messaging::push_mailbox(ctx.db));
      return Response::ok(sorted_object({{"id", *direct_id}, {"outboundMessageId", *direct_id}, {"duplicate", true}}));
    }
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  const Json* contact_ptr = find_row(contacts, "id", *to);
  if (contact_ptr == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  const Json contact = *contact_ptr;
  const ApiError unverified = ApiError::bad_request("contact is not verified; verify before sending");
  // Tested even when the message is for a group. The recipients taken from the group are tested
  // separately further down, with the same error.
  if (!messaging::contact_eligible(contact)) return std::unexpected(unverified);
  // Refused and not ignored: the ciphertext is made from the contact's own session, and a caller
  // that gave a key would otherwise believe that its key had been used.
  if (recipient_key && !recipient_key->empty()) {
    return std::unexpected(
        ApiError::bad_request("recipientPublicKey is not supported; peer protocol bundles required"));
  }
  const std::vector<std::string> acks = ack_ids.value_or(std::vector<std::string>());
  const messaging::AttachmentFields att = att_request.fields();
  if (group_id && group_id->empty()) group_id.reset();
  // One time for the whole message: all outbound rows, the sent row and the answer carry it.
  const std::int64_t created_at = now_millis();
  const std::string& sender = ctx.session.profile_id;

  messaging::WirePlain plain;
  plain.body = *body;
  std::vector<Json> recipients;
  if (!group_id) {
    recipients.push_back(contact);
  } else {
    SUPPORT_TRY_ASSIGN(std::vector<Json> groups, db_ops::groups_list(ctx.db));
    const Json* group = find_row(groups, "id", *group_id);
    if (group == nullptr) return std::unexpected(ApiError::not_found("group not found"));
    std::optional<std::string> title = db_ops::str_field(*group, "title");
    std::vector<std::string> members;
    // A list with one item that is not a string is dropped whole: ["p1", 7] leaves no members.
    // Such a list is not reported as such here; the empty result makes the membership test below
    // refuse the message.
    if (std::optional<std::string> text = db_ops::str_field(*group, "memberProfileIds")) {
      auto parsed = support::parse_json(*text);
      if (parsed && parsed->is_array()) {
        for (const Json& item : parsed->items()) {
          if (!item.is_string()) {
            members.clear();
            break;
          }
          members.push_back(item.as_string());
        }
      }
    }
    // Ids that the own profile lists as retired count as the user's own. A group whose list still
    // names such an id then accepts the sender as a member, and no copy is addressed to that id.
    SUPPORT_TRY_ASSIGN(std::optional<Json> profile, db_ops::profile_public(ctx.db));
    std::vector<std::string> retired;
    if (profile) {
      if (std::optional<std::string> text = db_ops::str_field(*profile, "retiredProfileIds")) {
        retired = messaging::parse_id_list(*text);
      }
    }
    auto own = [&](const std::string& id) {
      return id == sender || std::find(retired.begin(), retired.end(), id) != retired.end();
    };
    if (std::none_of(members.begin(), members.end(), own)) {
      return std::unexpected(ApiError::bad_request("not a member of this group"));
    }
    // A member without a contact row stops the message for the whole group. Nothing has been
    // encrypted or written by then, so the others do not get a text that one member misses.
    for (const std::string& member : members) {
      if (own(member)) continue;
      const Json* row = find_row(contacts, "peerProfileId", member);
      if (row == nullptr) return std::unexpected(ApiError::bad_request("no contact for group member " + member));
      recipients.push_back(*row);
    }
    if (recipients.empty()) return std::unexpected(ApiError::bad_request("group has no other members"));
    // The group's title and complete member list, the sender included, travel inside each message.
    // That is how the members learn of changes made through the group routes.
    plain.group = messaging::WireGroup{*group_id, title.value_or("Group"), members};
  }
  // Without a name no attachment goes on the wire. A missing type becomes
  // application/octet-stream, a missing size 0 and missing data an empty text.
  if (att.name) {
    plain.attachment = messaging::WireAttachment{*att.name, att.mime.value_or("application/octet-stream"),
                                                 att.size.value_or(0), att.data.value_or("")};
  }
  // drivePath and driveScopeKind are looked at only when driveShare is true. They default to an
  // empty path and the scope "contact".
  if (drive_share.value_or(false)) {
    plain.drive_share = messaging::WireDriveShare{drive_path.value_or(""), drive_scope.value_or("contact")};
  }
  const std::string text = messaging::encode_wire_plain(plain);
  const support::Bytes bytes(text.begin(), text.end());
  // Every recipient is checked before the first encryption. Encrypting moves a session's keys on,
  // and a refusal half way through would have moved some of them for a message that is never
  // filed.
  for (const Json& r : recipients) {
    if (!messaging::contact_eligible(r)) return std::unexpected(unverified);
  }

  std::vector<messaging::Delivery> deliveries;
  if (!group_id) {
    SUPPORT_TRY_ASSIGN(std::string sealed, messaging::encrypt_to_contact(ctx, contact, bytes));
    deliveries.push_back({text_of(contact, "id"), text_of(contact, "peerProfileId"), std::move(sealed)});
  } else {
    SUPPORT_TRY_ASSIGN(deliveries, messaging::encrypt_group_to_members(ctx, *group_id, recipients, bytes));
  }

  // The read receipt ids go into each outbound row as one JSON text; without any the field is null
  // and not "[]".
  const Json acks_value = acks.empty() ? Json() : Json(db_ops::ack_ids_to_json(acks));
  std::string last_id;
  // last_id ends up as the id of the last row written. With three members and the outbound rows
  // o1, o2 and o3, the sent row and the answer both name o3. For a single contact it is simply the
  // id of the one row.
  for (const messaging::Delivery& d : deliveries) {
    SUPPORT_TRY_ASSIGN(
        Json response,
        db_ops::query(ctx.db,
                      "mutation($id: ID, $recipientId: ID!, $senderId: ID!, $ciphertext: String!, $createdAt: Int, $ackReadReceiptIds: String, $groupId: ID) {\n"
                      "                    createOutboundMessage(\n"
                      "                        id: $id,\n"
                      "                        recipientId: $recipientId,\n"
                      "                        senderId: $senderId,\n"
                      "                        ciphertext: $ciphertext,\n"
                      "                        createdAt: $createdAt,\n"
                      "                        ackReadReceiptIds: $ackReadReceiptIds,\n"
                      "                        groupId: $groupId\n"
                      "                    ) { id }\n"
                      "                }",
                      Json::object({{"id", opt_text(direct_id)},
                                    {"recipientId", d.recipient_id},
                                    {"senderId", sender},
                                    {"ciphertext", d.ciphertext},
                                    {"createdAt", static_cast<long long>(created_at)},
                                    {"ackReadReceiptIds", acks_value},
                                    {"groupId", opt_text(group_id)}})));
    SUPPORT_TRY_ASSIGN(last_id, db_ops::create_mutation_id(response, "createOutboundMessage"));
  }
  // When messages_direct already filed a sent row for this id and contact, that row is kept and
  // the route ends here; a second one would show the text twice. If no such row exists, the code
  // goes on and files one like for any other message.
  if (direct_id) {
    SUPPORT_TRY_ASSIGN(std::vector<Json> sent, db_ops::sent_list(ctx.db));
    for (const Json& row : sent) {
      if (text_of(row, "outboundMessageId") == *direct_id && text_of(row, "contactId") == *to) {
        // The mailbox carries it now: it waits for no receipt.
        SUPPORT_TRY(clear_awaited_receipt(ctx, *direct_id, *to));
        // Pushed whether or not a wait was ended, because the outbound row written above is new in
        // any case.
        SUPPORT_TRY(messaging::push_mailbox(ctx.db));
        return Response::ok(sorted_object({{"id", last_id},
                                           {"outboundMessageId", *direct_id},
                                           {"createdAt", static_cast<long long>(created_at)}}));
      }
    }
  }
  // One row for the whole message, also for a group, holding the text and file in the clear.
  // awaitingReceipt is not set, so a text sent by mailbox does not turn up in
  // messages_awaiting_receipt.
  SUPPORT_TRY_ASSIGN(
      Json response,
      db_ops::query(ctx.db,
                    "mutation($contactId: ID!, $recipientId: ID!, $body: String!, $outboundMessageId: ID!, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String, $groupId: ID) {\n"
                    "                createSentMessage(\n"
                    "                    contactId: $contactId,\n"
                    "                    recipientId: $recipientId,\n"
                    "                    body: $body,\n"
                    "                    outboundMessageId: $outboundMessageId,\n"
                    "                    createdAt: $createdAt,\n"
                    "                    attachmentName: $attachmentName,\n"
                    "                    attachmentMime: $attachmentMime,\n"
                    "                    attachmentSize: $attachmentSize,\n"
                    "                    attachmentData: $attachmentData,\n"
                    "                    groupId: $groupId\n"
                    "                ) { id }\n"
                    "            }",
                    Json::object({{"contactId", *to},
                                  {"recipientId", text_of(contact, "peerProfileId")},
                                  {"body", *body},
                                  {"outboundMessageId", last_id},
                                  {"createdAt", static_cast<long long>(created_at)},
                                  {"attachmentName", opt_text(att.name)},
                                  {"attachmentMime", opt_text(att.mime)},
                                  {"attachmentSize", opt_int(att.size)},
                                  {"attachmentData", opt_text(att.data)},
                                  {"groupId", opt_text(group_id)}})));
  SUPPORT_TRY(db_ops::create_mutation_id(response, "createSentMessage"));
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object(
      {{"id", last_id}, {"createdAt", static_cast<long long>(created_at)}, {"groupId", opt_text(group_id)}}));
}

// Encrypts a text or a file's bytes for one contact and returns the ciphertext for the caller to
// transmit. No message row is written: the sender's copy is filed by messages_direct. What does
// change is the contact's session, and that is saved before the answer goes out.
ApiResult<Response> messages_seal(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> to, data, body;
  // Taken out before the read, which then finds an empty text in its place
  // and checks the rest: a file's base64 is not copied out of the body.
  std::optional<std::string> taken = request::take_text(ctx.body, "dataB64");
  SUPPORT_TRY(request::read(ctx.body, {optional("toContactId", to), optional("dataB64", data), optional("body", body)}));
  // `data` is set only when the key was in the body, and then holds the empty text left in its
  // place; the real one is put in here.
  if (data) data = std::move(taken);
  if (!to) return std::unexpected(ApiError::bad_request("toContactId required"));
  support::Bytes bytes;
  // Non-empty dataB64 wins over body. An empty one counts as absent: {"dataB64": "", "body": "hi"}
  // seals the two bytes of "hi". A body that is present but empty is accepted too and seals no
  // bytes.
  if (data && !data->empty()) {
    auto decoded = support::base64_decode(*data);
    if (!decoded) return std::unexpected(ApiError::bad_request("invalid dataB64 encoding"));
    bytes = std::move(*decoded);
  } else if (body) {
    bytes.assign(body->begin(), body->end());
  } else {
    return std::unexpected(ApiError::bad_request("body or dataB64 required"));
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  const Json* contact = find_row(contacts, "id", *to);
  if (contact == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  // A seal moves the session's keys on, until the next write pass only in
  // memory. The caller sends the text at once (a file's text goes out chunk
  // by chunk for minutes), so a program killed meanwhile would come back
  // before the step and seal its next text with the same keys: the contact
  // could then open only one of the two. A seal that starts the session is
  // no different: started again by a restart that forgot it, the session
  // would be a second one beside the one the contact takes up from the text
  // already sent, and what the contact answers on that one would open
  // nowhere. The step is written to the working tree before the text is handed out: the
  // next start reads it from there, and the next commit carries it (a seal
  // makes no commit of its own).
  SUPPORT_TRY_ASSIGN(std::string sealed, messaging::encrypt_to_contact(ctx, *contact, bytes));
  // Must stay between the encryption and the answer. If the write fails the route ends with an
  // error, and no ciphertext goes out on a step that was not kept.
  SUPPORT_TRY(messaging::write_session_step(ctx.db));
  // Built member by member: a braced list would copy the text.
  std::vector<Json::Member> members;
  members.emplace_back("ciphertext", std::move(sealed));
  return Response::ok(sorted_object(std::move(members)));
}

// The counterpart of messages_seal. The answer has one of two forms: "dataB64" alone for raw
// bytes, or "body" with the group and attachment fields of a decoded message. A caller that
// expects a file should set `raw`, as a file of plain text would otherwise be taken for a message.
ApiResult<Response> messages_unseal(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> from, ciphertext;
  std::optional<bool> raw;
  std::optional<std::string> taken = request::take_text(ctx.body, "ciphertext");
  SUPPORT_TRY(request::read(ctx.body, {optional("fromContactId", from), optional("ciphertext", ciphertext),
                                       optional("raw", raw)}));
  // The ciphertext was taken out before the read to avoid copying it; it replaces the empty text
  // here, so the test for a missing key below still works.
  if (ciphertext) ciphertext = std::move(taken);
  if (!from) return std::unexpected(ApiError::bad_request("fromContactId required"));
  if (!ciphertext) return std::unexpected(ApiError::bad_request("ciphertext required"));
  SUPPORT_TRY_ASSIGN(support::Bytes plain, messaging::decrypt_from_contact(ctx, *from, *ciphertext, std::nullopt));
  // A file's bytes are whatever they are: one that happens to read as a
  // message record must still come back whole.
  if (raw.value_or(false) || !messaging::is_utf8(plain)) {
    // Built member by member, as in messages_seal. Base64 is needed because these bytes need not
    // be valid text and JSON strings cannot carry them as they are.
    std::vector<Json::Member> members;
    members.emplace_back("dataB64", support::base64_encode(plain));
    return Response::ok(sorted_object(std::move(members)));
  }
  // Reached only with valid UTF-8 and without `raw`. "body" is in the answer in each case; the
  // group and attachment keys are added only when the message has those parts, so the caller can
  // test for their presence.
  const messaging::WirePlain wire = messaging::decode_wire_plain(plain);
  std::vector<Json::Member> members{{"body", wire.body}};
  if (wire.group) {
    std::vector<Json> ids(wire.group->group_member_ids.begin(), wire.group->group_member_ids.end());
    members.emplace_back("groupId", wire.group->group_id);
    members.emplace_back("groupTitle", wire.group->group_title);
    members.emplace_back("groupMemberIds", Json::array(std::move(ids)));
  }
  if (wire.attachment) {
    members.emplace_back("attachmentName", wire.attachment->name);
    members.emplace_back("attachmentMime", wire.attachment->mime);
    members.emplace_back("attachmentSize", static_cast<long long>(wire.attachment->size));
    members.emplace_back("attachmentData", wire.attachment->data);
  }
  return Response::ok(sorted_object(std::move(members)));
}

}  // namespace api_core::routes::messages

namespace api_core::routes::messages {

namespace {

// The clock can be set back while work is running; the result is then 0 and not negative. From
// 1000 to 1250 gives 250, from 1000 to 990 gives 0.
long long since(std::int64_t start) {
  const std::int64_t now = now_millis();
  return now > start ? now - start : 0;
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

}  // namespace

// Polls the contacts' mailboxes in three stages. First the network round fetches what moved; then
// each contact's snapshot is read, its messages and receipts ingested, its devices merged and its
// signaling rows opened; last the own mailbox is pushed, if anything changed. Trouble with one
// contact is written into its metrics entry, and trouble with the own mailbox into own_sync_error,
// so neither fails the route.
ApiResult<Response> messages_poll(Context ctx) {
  std::optional<bool> network_done;
  SUPPORT_TRY(request::read(ctx.body, {optional("fetched", network_done)}));
  const std::int64_t start = now_millis();
  // The count is a running total, so the poll's share is the difference taken at the end. It has
  // to be read before the network round, or the processes started there would be left out.
  const std::uint64_t processes_before = git_core::git_processes_started();
  messaging::IngestCounts sums;
  std::uint64_t polled = 0, unchanged_count = 0, outbound_seen = 0;
  long long fetch_total = 0, ingest_total = 0;
  // Set by whatever changes the store during the poll; it alone decides whether the own mailbox is
  // pushed at the end.
  bool changed = false;
  std::vector<Json> details;
  std::vector<Json> signaling;
  Json own_settle_error;
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  const std::string me = ctx.session.profile_id;
  // Every contact's remote is listed first, and the clones of those that
  // moved fetched, side by side on the sync supervisor's threads (unless the
  // caller ran that half already); what the clones hold is then read and
  // ingested one contact after another, in the contacts' order.
  if (!network_done.value_or(false)) {
    if (std::optional<PollNetwork> plan = peer::plan_peer_network(ctx.db, ctx.session, peer::polled_addresses(contacts))) {
      // The round reports its end through a callback, and the promise turns that into something to
      // wait for. It is shared and not local because wait() may return while set_value is still
      // finishing on the other thread: the callback's own reference keeps the promise alive until
      // then.
      auto finished = std::make_shared<std::promise<void>>();
      std::future<void> ended = finished->get_future();
      run_poll_network(*plan, [finished] { finished->set_value(); });
      // The clones are read below, so the round must be over first.
      ended.wait();
    }
  } else if (auto settled = ctx.db.settle_own_round(); !settled) {
    // What the own mailbox's last push round found ahead on the remote.
    own_settle_error = Json(ApiError::from(settled.error()).display());
  }

  for (const Json& contact : contacts) {
    const std::string id = text_of(contact, "id");
    std::optional<std::string> url = peer::polled_mailbox(contact);
    // A contact without a mailbox to poll is passed over; it does not count as polled and gets no
    // entry in contacts_detail.
    if (!url) continue;
    ++polled;
    const std::int64_t contact_start = now_millis();
    // What one contact's mailbox holds is that contact's say: whatever fails
    // in listing, fetching, reading or filing it is told in the contact's
    // entry, and the other contacts are polled all the same.
    const std::optional<git_core::SyncReport> round = peer::peer_round(ctx.db, *url);
    // A round that failed becomes this contact's read error, and its clone is not read. When there
    // is no report for the address, the snapshot is read all the same.
    ApiResult<peer::SnapshotResult> read =
        round && round->error ? ApiResult<peer::SnapshotResult>(std::unexpected(ApiError::storage(*round->error)))
                              : peer::snapshot_peer(ctx.peers, ctx.session, id, *url, text_of(contact, "username"),
                                                    text_of(contact, "token"));
    // The round's fetch counts toward the contact's time, as when it ran here.
    const long long fetch_ms = since(contact_start) + static_cast<long long>(round ? round->fetch_ms : 0);
    // The entry is added before the ingest, with zeros for the counts, so that each early
    // `continue` below still leaves a complete entry. Later steps correct it through
    // details.back(), which holds only as long as no other entry is added for this contact.
    details.push_back(sorted_object({{"id", id},
                                     {"fetch_ms", fetch_ms},
                                     {"fetched", round ? round->fetched : false},
                                     {"unchanged", read ? read->unchanged : false},
                                     {"outbound", static_cast<unsigned long long>(read ? read->snapshot.outbound.size() : 0)},
                                     {"new_messages", 0ull},
                                     {"skipped_outbound", 0ull},
                                     {"unreadable", static_cast<unsigned long long>(read ? read->snapshot.unreadable : 0)},
                                     {"error", read ? Json() : Json(read.error().display())}}));
    fetch_total += fetch_ms;
    if (!read) continue;
    const peer::SnapshotResult& snap = *read;
    auto fail_contact = [&](const ApiError& e) { details.back().set("error", e.display()); };
    // An unchanged snapshot is counted but not skipped: its rows still go through the ingest and
    // its signaling rows are still read. Only the merging of devices is left out.
    if (snap.unchanged) ++unchanged_count;
    outbound_seen += snap.snapshot.outbound.size();

    const std::int64_t ingest_start = now_millis();
    auto ingested = messaging::ingest_peer_snapshot(
        ctx, id, messaging::MailboxRows{snap.snapshot.outbound, snap.snapshot.read_receipts}, &contacts);
    // Added before the result is looked at, so the time of a failed ingest counts as well.
    ingest_total += since(ingest_start);
    if (!ingested) {
      // Rows filed before the failure stay, and are pushed with the rest.
      changed = true;
      fail_contact(ingested.error());
      continue;
    }
    const messaging::IngestCounts& counts = *ingested;
    details.back().set("new_messages", static_cast<unsigned long long>(counts.new_messages));
    details.back().set("skipped_outbound", static_cast<unsigned long long>(counts.skipped_outbound));
    sums.new_messages += counts.new_messages;
    sums.removed_outbound += counts.removed_outbound;
    sums.skipped_outbound += counts.skipped_outbound;
    sums.skipped_wrong_recipient += counts.skipped_wrong_recipient;
    // Removed read receipts appear in no total, yet they change the store and so call for a push.
    // Skipped rows change nothing and call for none.
    if (counts.new_messages != 0 || counts.removed_outbound != 0 || counts.removed_read_receipts != 0) changed = true;

    std::optional<std::string> devices;
    // Each device row is merged into the list already stored for the contact, so a device that is
    // missing from this snapshot is not dropped here. Rows that do not parse as a device are
    // passed over.
    if (!snap.unchanged && !snap.snapshot.devices.empty()) {
      const std::string stored = trim_text(text_of(contact, "peerDevices"));
      std::vector<people::PeerDevice> known = people::parse_peer_devices(stored);
      for (const Json& row : snap.snapshot.devices) {
        if (std::optional<people::PeerDevice> device = people::device_from_json(row)) {
          people::merge_peer_device(known, std::move(*device));
        }
      }
      // The same list written again would still be a write, and with it a
      // commit and a push at every poll.
      if (std::string merged = people::peer_devices_json(known); merged != stored) devices = std::move(merged);
    }
    if (devices) {
      // A failure here is noted in the contact's entry and its signaling rows are left for a later
      // poll. The messages ingested just before stay filed and counted.
      ApiResult<Json> response =
          db_ops::query(ctx.db,
                        "mutation($id: ID!, $peerDevices: String) {\n"
                        "                        updateContact(id: $id, peerDevices: $peerDevices) { id }\n"
                        "                    }",
                        Json::object({{"id", id}, {"peerDevices", std::move(*devices)}}));
      if (!response) {
        fail_contact(response.error());
        continue;
      }
      if (ApiResult<const Json*> written = db_ops::gql_ok(*response); !written) {
        fail_contact(written.error());
        continue;
      }
      changed = true;
    }

    for (const Json& row : snap.snapshot.signaling) {
      // Rows the contact's mailbox holds for other recipients are not for this profile and are
      // passed over before any decryption is tried.
      if (text_of(row, "recipientId") != me) continue;
      // Only rows the contact wrote itself are the contact's offers.
      if (text_of(row, "senderId") != text_of(contact, "peerProfileId")) continue;
      auto plain = messaging::decrypt_from_contact(ctx, id, text_of(row, "ciphertext"), contact);
      // A row that does not open, or does not hold text, is dropped without a note in the
      // contact's entry; the remaining rows are still tried.
      if (!plain || !messaging::is_utf8(*plain)) continue;
      const std::string text(plain->begin(), plain->end());
      auto parsed = support::parse_json(text);
      const Json* updated = row.find("updatedAt");
      // "sessionId" is the id of the signaling row. The bundle goes out as parsed JSON when the
      // text is JSON, and as a plain string otherwise. A missing updatedAt becomes 0.
      signaling.push_back(sorted_object({{"contactId", id},
                                         {"sessionId", text_of(row, "id")},
                                         {"senderId", text_of(row, "senderId")},
                                         {"fromDeviceId", text_of(row, "fromDeviceId")},
                                         {"toDeviceId", text_of(row, "toDeviceId")},
                                         {"role", text_of(row, "role")},
                                         {"bundle", parsed ? std::move(*parsed) : Json(text)},
                                         {"updatedAt", updated != nullptr ? *updated : Json(0)}}));
    }
  }

  // Starts with what settling the own round reported, if anything; an error from the push below
  // replaces it.
  Json own_sync_error = std::move(own_settle_error);
  long long own_sync_ms = 0;
  // A poll that changed nothing pushes nothing. A failed push is only recorded, because the new
  // messages are already in the store and the caller still has to hear of them.
  if (changed) {
    const std::int64_t push_start = now_millis();
    auto pushed = ctx.db.push_local();
    own_sync_ms = since(push_start);
    if (!pushed) own_sync_error = Json(pushed.error().display());
  }
  Json own_push;
  if (std::optional<git_core::SyncReport> report = ctx.db.own_sync_report()) {
    if (!report->write_denied) {
      // A head the remote does not hold yet (a failed push, or one left from
      // an earlier pass) is taken by the handle's next round.
      const bool unpushed = report->head.has_value() != report->last_pushed.has_value() ||
                            (report->head && report->last_pushed && *report->head != *report->last_pushed);
      // Unpushed means that head and last_pushed differ. A head a1 with nothing pushed, or with b2
      // pushed, marks the store dirty; a1 with a1 does not, nor does having neither. With
      // write_denied set this branch is not entered, as another round would meet the same refusal.
      if (unpushed) ctx.db.mark_git_dirty();
    } else if (own_sync_error.is_null()) {
      // An error already recorded by the settling or the push takes precedence over the refusal's
      // own text.
      own_sync_error = optional_text(report->error);
    }
    own_push = sorted_object({{"last_pushed", optional_text(report->last_pushed)},
                              {"head", optional_text(report->head)},
                              {"error", optional_text(report->error)},
                              {"dirty", report->dirty},
                              {"write_denied", report->write_denied},
                              {"diverged", report->diverged}});
  }
  std::optional<Json> metrics_json = ctx.db.last_sync_metrics();
  // peer_fetch_ms adds up the contacts' times although the fetches ran side by side, so it can
  // exceed total_ms: two fetches of 300 ms each count as 600 while about 300 pass. own_sync says
  // that a push was tried; whether it worked is told by own_sync_error.
  Json metrics = sorted_object({{"contacts", static_cast<unsigned long long>(polled)},
                                {"contacts_detail", Json::array(std::move(details))},
                                {"peer_fetch_ms", fetch_total},
                                {"peer_skipped_unchanged", static_cast<unsigned long long>(unchanged_count)},
                                {"peer_outbound", static_cast<unsigned long long>(outbound_seen)},
                                {"ingest_ms", ingest_total},
                                {"skipped_outbound", static_cast<unsigned long long>(sums.skipped_outbound)},
                                {"skipped_wrong_recipient", static_cast<unsigned long long>(sums.skipped_wrong_recipient)},
                                {"own_sync_ms", own_sync_ms},
                                {"own_sync", changed},
                                {"own_sync_error", std::move(own_sync_error)},
                                {"own_sync_metrics", metrics_json ? std::move(*metrics_json) : Json()},
                                {"own_push", std::move(own_push)},
                                // Every git process the poll started itself (the own mailbox's
                                // push round aside, when it runs in the background).
                                {"git_processes", static_cast<unsigned long long>(
                                                      git_core::git_processes_started() - processes_before)},
                                {"total_ms", since(start)}});
  // The signaling rows are handed over in this answer only and are not filed by the poll, so the
  // caller has to act on them when it gets them.
  return Response::ok(sorted_object({{"newMessages", static_cast<unsigned long long>(sums.new_messages)},
                                     {"removedOutbound", static_cast<unsigned long long>(sums.removed_outbound)},
                                     {"skippedOutbound", static_cast<unsigned long long>(sums.skipped_outbound)},
                                     {"skippedWrongRecipient", static_cast<unsigned long long>(sums.skipped_wrong_recipient)},
                                     {"signaling", Json::array(std::move(signaling))},
                                     {"metrics", std::move(metrics)}}));
}

}  // namespace api_core::routes::messages
