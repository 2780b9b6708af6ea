#include "api_core/db_ops.hpp"

#include "support/try.hpp"

namespace api_core::db_ops {

ApiResult<support::Json> query(const Database& db, std::string_view text, support::Json variables) {
  graphql_core::Request request;
  request.query = std::string(text);
  request.variables = variables.is_null() ? support::Json::object() : std::move(variables);
  return db.execute(std::move(request));
}

ApiResult<const support::Json*> gql_ok(const support::Json& response) {
  if (const support::Json* errors = response.find("errors");
      errors != nullptr && errors->is_array() && errors->size() > 0) {
    const support::Json& first = errors->items().front();
    const support::Json* message = first.is_object() ? first.find("message") : nullptr;
    return std::unexpected(ApiError::storage(
        message != nullptr && message->is_string() ? message->as_string() : "graphql error"));
  }
  if (const support::Json* data = response.is_object() ? response.find("data") : nullptr) {
    return data;
  }
  return std::unexpected(ApiError::storage("missing data in graphql response"));
}

namespace {

std::vector<support::Json> list_at(const support::Json& data, std::string_view key) {
  if (!data.is_object()) return {};
  const support::Json* value = data.find(key);
  if (value == nullptr || !value->is_array()) return {};
  return value->items();
}

}  // namespace

ApiResult<std::vector<support::Json>> gql_first_list(const support::Json& response,
                                                     std::string_view key) {
  SUPPORT_TRY_ASSIGN(const support::Json* data, gql_ok(response));
  return list_at(*data, key);
}

ApiResult<std::string> create_mutation_id(const support::Json& response, std::string_view field) {
  SUPPORT_TRY_ASSIGN(const support::Json* data, gql_ok(response));
  const support::Json* item = data->is_object() ? data->find(field) : nullptr;
  const support::Json* id = item != nullptr && item->is_object() ? item->find("id") : nullptr;
  if (id != nullptr && id->is_string() && !id->as_string().empty()) return id->as_string();
  std::string message = "missing id in ";
  message += field;
  message += " response";
  return std::unexpected(ApiError::storage(std::move(message)));
}

std::optional<std::string> str_field(const support::Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const support::Json* v = value.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::string ack_ids_to_json(const std::vector<std::string>& ids) {
  std::vector<support::Json> items;
  items.reserve(ids.size());
  for (const std::string& id : ids) items.emplace_back(id);
  return support::Json::array(std::move(items)).dump();
}

namespace {

ApiResult<std::vector<support::Json>> fixed_list(const Database& db, std::string_view text,
                                                 std::string_view key) {
  SUPPORT_TRY_ASSIGN(support::Json response, query(db, text, support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* data, gql_ok(response));
  return list_at(*data, key);
}

ApiResult<std::optional<support::Json>> fixed_document(const Database& db, std::string_view text,
                                                       std::string_view key) {
  SUPPORT_TRY_ASSIGN(support::Json response, query(db, text, support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* data, gql_ok(response));
  const support::Json* value = data->is_object() ? data->find(key) : nullptr;
  if (value == nullptr) return std::optional<support::Json>();
  return std::optional<support::Json>(*value);
}

}  // namespace

ApiResult<std::vector<support::Json>> contacts_list(const Database& db) {
  return fixed_list(db,
                    "{ contacts { id peerProfileId gitUrl displayName username token lastPolledAt "
                    "clockOffsetMs connectionStatus lastVerifyError peerPublicKey peerProtocolBundles "
                    "localOnionAddress gitMailbox peerDevices } }",
                    "contacts");
}

ApiResult<std::vector<support::Json>> outbound_list(const Database& db) {
  return fixed_list(db,
                    "{ outboundMessages { id recipientId senderId ciphertext body createdAt "
                    "ackReadReceiptIds groupId } }",
                    "outboundMessages");
}

ApiResult<std::vector<support::Json>> inbox_list(const Database& db) {
  return fixed_list(db,
                    "{ inboxMessages { id senderId body outboundMessageId fromContactId receivedAt "
                    "createdAt attachmentName attachmentMime attachmentSize attachmentData groupId readAt } }",
                    "inboxMessages");
}

ApiResult<std::vector<support::Json>> sent_list(const Database& db) {
  return fixed_list(db,
                    "{ sentMessages { id contactId recipientId body outboundMessageId createdAt readAt "
                    "attachmentName attachmentMime attachmentSize attachmentData groupId awaitingReceipt } }",
                    "sentMessages");
}

ApiResult<std::vector<support::Json>> groups_list(const Database& db) {
  return fixed_list(db, "{ groups { id title memberProfileIds createdAt } }", "groups");
}

ApiResult<std::vector<support::Json>> devices_list(const Database& db) {
  return fixed_list(
      db, "{ devices { id label platform onionAddress createdAt lastSeenAt retiredProfileId } }",
      "devices");
}

ApiResult<std::vector<support::Json>> signaling_list(const Database& db) {
  return fixed_list(db,
                    "{ signalingSessions { id recipientId senderId role ciphertext updatedAt "
                    "fromDeviceId toDeviceId } }",
                    "signalingSessions");
}

ApiResult<std::optional<support::Json>> profile_public(const Database& db) {
  return fixed_document(db, "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }",
                        "profilePublic");
}

ApiResult<std::optional<support::Json>> profile_secrets(const Database& db) {
  return fixed_document(db, "{ profileSecrets { displayName handle privateKey protocolSecrets } }",
                        "profileSecrets");
}

}  // namespace api_core::db_ops
