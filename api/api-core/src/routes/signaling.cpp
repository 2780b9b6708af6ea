// Offers and answers for direct links, carried as encrypted rows of the own
// mailbox: for a contact sealed with the contact's session, for the user's
// own other devices sealed to the profile's key and signed with it.
#include "api_core/db_ops.hpp"
#include "api_core/routes.hpp"
#include "api_core/session.hpp"
#include "messaging/cascade.hpp"
#include "messaging/common.hpp"
#include "messaging/hybrid.hpp"
#include "messaging/wire.hpp"
#include "request.hpp"
#include "support/encoding.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace api_core::routes::signaling {

using messaging::find_row;
using messaging::text_of;
using support::Json;

namespace {

// The returned fields leave out the ciphertext, so the reply and the response built from it do not
// repeat the sealed payload.
constexpr std::string_view kCreate =
    "mutation($recipientId: ID!, $senderId: ID!, $role: String, $ciphertext: String!, $updatedAt: Int, $fromDeviceId: String, $toDeviceId: String) {\n"
    "                createSignalingSession(\n"
    "                    recipientId: $recipientId,\n"
    "                    senderId: $senderId,\n"
    "                    role: $role,\n"
    "                    ciphertext: $ciphertext,\n"
    "                    updatedAt: $updatedAt,\n"
    "                    fromDeviceId: $fromDeviceId,\n"
    "                    toDeviceId: $toDeviceId\n"
    "                ) { id recipientId senderId role updatedAt fromDeviceId toDeviceId }\n"
    "            }";
// Takes no recipient or sender: the row is addressed by its id, and publish_row has already
// matched the recipient before choosing an update.
constexpr std::string_view kUpdate =
    "mutation($id: ID!, $role: String, $ciphertext: String!, $updatedAt: Int, $fromDeviceId: String, $toDeviceId: String) {\n"
    "                updateSignalingSession(id: $id, role: $role, ciphertext: $ciphertext, updatedAt: $updatedAt, fromDeviceId: $fromDeviceId, toDeviceId: $toDeviceId) { id recipientId senderId role updatedAt fromDeviceId toDeviceId }\n"
    "            }";

// Each handler here calls this first, before it reads the body or the database, so a request from
// a peer ends without any effect.
ApiResult<void> refuse_peer(const Context& ctx) {
  if (ctx.peer) return std::unexpected(ApiError::unauthorized("signaling is local-only"));
  return {};
}

// The members of a publish request.
struct PublishRequest {
  // Members are optional so that an absent one can be told from a given one. When self is unset,
  // the request goes to a contact.
  std::optional<bool> self;
  std::optional<std::string> role;
  std::optional<Json> bundle;
  // The recipient key is read only so that publish_contact can refuse a request that carries one.
  std::optional<std::string> to_device, from_device, to_contact, recipient_key;
};

// Accepts the bundle as an object or as a string holding JSON, and returns it as JSON text either
// way. A blank string, a missing bundle or a value of another type ends in the error at the
// bottom.
ApiResult<std::string> bundle_json(const PublishRequest& req) {
  const Json* bundle = req.bundle ? &*req.bundle : nullptr;
  if (bundle != nullptr && bundle->is_string()) {
    const std::string trimmed = trim_text(bundle->as_string());
    if (!trimmed.empty()) {
      // Parsing and dumping again proves the string is JSON and drops the blanks around it. Any
      // JSON value passes on this path, so the string "[1]" is accepted although it holds no
      // object.
      auto parsed = support::parse_json(trimmed);
      if (!parsed) return std::unexpected(ApiError::bad_request("bundle must be JSON"));
      return parsed->dump();
    }
  } else if (bundle != nullptr && bundle->is_object()) {
    return bundle->dump();
  }
  return std::unexpected(ApiError::bad_request("bundle required"));
}

// Treats an unset value and an empty one alike; used for the sending device, which falls back to
// the session's own device id.
std::string nonempty_or(const std::optional<std::string>& v, const std::string& fallback) {
  return v && !v->empty() ? *v : fallback;
}

// What the own-device signature covers: the row's routing and the sealed
// record, so that a signed offer cannot be replayed to another device or
// turned into an answer.
support::Bytes signed_text(const std::string& role, const std::string& from, const std::string& to,
                           const messaging::HybridCiphertext& record) {
  // Signer and reader both build their bytes here, so a change to this line or to the order of the
  // parts makes rows signed earlier fail the check. For an offer from d1 to d2 the text starts
  // with this line, then "offer", "d1" and "d2", each on its own line.
  std::string text = "quarn-signaling-v1\n";
  // The newline after each part marks where it ends: "ab" and "c" give other bytes than "a" and
  // "bc". An empty part still adds its newline, so the later parts keep their places.
  for (const std::string* part : {&role, &from, &to, &record.wrapped_key, &record.nonce, &record.ciphertext}) {
    text += *part;
    text += '\n';
  }
  return support::Bytes(text.begin(), text.end());
}

// Whether an id exists picks the mutation, its variables and the reply member to read, and these
// must agree. A reply without that member gives a null item, not an error.
ApiResult<Json> write_row(Context& ctx, const std::optional<std::string>& existing, const Json& create_vars,
                          Json update_vars) {
  ApiResult<Json> response = existing ? db_ops::query(ctx.db, kUpdate, std::move(update_vars))
                                      : db_ops::query(ctx.db, kCreate, create_vars);
  if (!response) return std::unexpected(std::move(response).error());
  SUPPORT_TRY_ASSIGN(const Json* data, db_ops::gql_ok(*response));
  const Json* item = data->is_object() ? data->find(existing ? "updateSignalingSession" : "createSignalingSession")
                                       : nullptr;
  return item != nullptr ? *item : Json();
}

// Keeps one row per route by overwriting a matching row and creating one when none is found. The
// role is not part of the match, so an answer on the same route replaces the earlier offer.
ApiResult<Response> publish_row(Context& ctx, const std::string& recipient, const std::string& role,
                                const std::string& ciphertext, const std::string& from, const std::string& to,
                                bool match_from) {
  const long long updated_at = messaging::now_millis();
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::signaling_list(ctx.db));
  std::optional<std::string> existing;
  for (const Json& row : rows) {
    // The target device is compared even when it is empty, so a row for no particular device is
    // not mixed up with a row for a named one.
    if (text_of(row, "recipientId") != recipient || text_of(row, "toDeviceId") != to) continue;
    // For own devices the sender counts too, so d1 and d3 writing to d2 keep separate rows. For
    // contacts it does not, and the newest message replaces the row whichever own device wrote it.
    if (match_from && text_of(row, "fromDeviceId") != from) continue;
    // The first match decides, even when its id is unusable.
    existing = db_ops::str_field(row, "id");
    // If that first match has no usable id, the value stays unset and a new row is created.
    break;
  }
  Json create = Json::object({{"recipientId", recipient},
                              {"senderId", ctx.session.profile_id},
                              {"role", role},
                              {"ciphertext", ciphertext},
                              {"updatedAt", updated_at},
                              {"fromDeviceId", from},
                              {"toDeviceId", to}});
  // The empty id occurs only when no row was chosen, and write_row then ignores this object and
  // sends the create variables.
  Json update = Json::object({{"id", existing.value_or("")},
                              {"role", role},
                              {"ciphertext", ciphertext},
                              {"updatedAt", updated_at},
                              {"fromDeviceId", from},
                              {"toDeviceId", to}});
  SUPPORT_TRY_ASSIGN(Json item, write_row(ctx, existing, create, std::move(update)));
  // The row is in the local database by now; a failed push is returned as an error but does not
  // take the row back.
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"item", std::move(item)}}));
}

// The profile is its own recipient here, so the bundle is sealed to the profile's public key, and
// the signature shows which rows its own devices wrote.
ApiResult<Response> publish_own_device(Context& ctx, const PublishRequest& req, const std::string& role,
                                       const std::string& bundle) {
  const Session& s = ctx.session;
  if (s.public_key.empty() || s.profile_id.empty()) return std::unexpected(ApiError::bad_request("profile is not ready"));
  const std::optional<std::string>& to = req.to_device;
  if (!to || to->empty()) return std::unexpected(ApiError::bad_request("toDeviceId required"));
  const std::string from = nonempty_or(req.from_device, s.device_id);
  const support::Bytes bytes(bundle.begin(), bundle.end());
  // Sealing comes before signing because the signature covers the wrapped key, nonce and
  // ciphertext of the finished record.
  SUPPORT_TRY_ASSIGN(messaging::HybridCiphertext record, messaging::encrypt_hybrid(s.public_key, bytes));
  // The role and device ids signed here must be the very ones passed to publish_row below.
  // signaling_mine rebuilds the signed text from the stored row and skips the row if they differ.
  SUPPORT_TRY_ASSIGN(support::Bytes signature, messaging::sign_with_profile(s.private_key, signed_text(role, from, *to, record)));
  SUPPORT_TRY_ASSIGN(std::string text, messaging::hybrid_to_json(record));
  // The signature rides as one more member, which readers of the record skip.
  text.pop_back();
  // The closing brace was just removed, so the new member can be appended and the object closed
  // again: {"a":1} becomes {"a":1,"signature":"..."}. This relies on the record being an object
  // with at least one member and nothing after its brace.
  text += ",\"signature\":";
  text += support::quote_json_string(support::base64_encode(signature));
  text += '}';
  return publish_row(ctx, s.profile_id, role, text, from, *to, true);
}

// Looks the contact up, checks that it may be signalled to, and seals the bundle with the
// contact's session. No signature member is added on this path.
ApiResult<Response> publish_contact(Context& ctx, const PublishRequest& req, const std::string& role,
                                    const std::string& bundle) {
  const std::optional<std::string>& to_contact = req.to_contact;
  if (!to_contact) return std::unexpected(ApiError::bad_request("toContactId required"));
  // An empty key counts as not given; any other is refused before the contacts are read.
  if (const std::optional<std::string>& key = req.recipient_key; key && !key->empty()) {
    return std::unexpected(
        ApiError::bad_request("recipientPublicKey is not supported; peer protocol bundles required"));
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  const Json* contact = find_row(contacts, "id", *to_contact);
  if (contact == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  // Must stay ahead of the encryption, so that nothing is sealed or stored for a contact that has
  // not passed this test.
  if (!messaging::contact_eligible(*contact)) {
    return std::unexpected(ApiError::bad_request("contact is not verified; verify before signaling"));
  }
  const support::Bytes bytes(bundle.begin(), bundle.end());
  SUPPORT_TRY_ASSIGN(std::string ciphertext, messaging::encrypt_to_contact(ctx, *contact, bytes));
  const std::string from = nonempty_or(req.from_device, ctx.session.device_id);
  // The target device is optional here, while publish_own_device insists on one. Without it the
  // row is stored with an empty toDeviceId.
  const std::string to = req.to_device.value_or("");
  // The row is addressed to the contact's own profile id, not to the local contact id that the
  // request named.
  return publish_row(ctx, text_of(*contact, "peerProfileId"), role, ciphertext, from, to, false);
}

// The opened row as the live engine reads it; the poll gives contact rows
// in the same shape.
Json signaling_item(std::string contact_id, const Json& row, const support::Bytes& plain) {
  // The opened bytes are offered to the JSON parser first; if they do not parse, the bundle is
  // passed on as plain text.
  std::string text(plain.begin(), plain.end());
  auto parsed = support::parse_json(text);
  const Json* updated = row.find("updatedAt");
  // Gives null for a member that is missing or not a string, so the reader can tell that from an
  // empty text.
  auto or_null = [&](std::string_view key) {
    const Json* v = row.find(key);
    return v != nullptr && v->is_string() ? *v : Json();
  };
  return sorted_object({{"contactId", std::move(contact_id)},
                        {"sessionId", or_null("id")},
                        {"senderId", or_null("senderId")},
                        {"fromDeviceId", text_of(row, "fromDeviceId")},
                        {"toDeviceId", text_of(row, "toDeviceId")},
                        {"role", or_null("role")},
                        {"bundle", parsed ? std::move(*parsed) : Json(text)},
                        {"updatedAt", updated != nullptr ? *updated : Json(0)}});
}

}  // namespace

// Validates the role and the bundle before either path runs, so both publishing functions can take
// them as given.
ApiResult<Response> signaling_publish(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  PublishRequest req;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("self", req.self),
                                       support::optional("role", req.role),
                                       request::present("bundle", req.bundle),
                                       support::optional("toDeviceId", req.to_device),
                                       support::optional("fromDeviceId", req.from_device),
                                       support::optional("toContactId", req.to_contact),
                                       support::optional("recipientPublicKey", req.recipient_key)}));
  const bool own = req.self.value_or(false);
  const std::optional<std::string>& role_text = req.role;
  if (!role_text) return std::unexpected(ApiError::bad_request("role required"));
  // " Offer " becomes "offer". The cleaned form is what gets signed and stored, so the check below
  // and the reader see the same spelling.
  const std::string role = support::ascii_lower(trim_text(*role_text));
  if (role != "offer" && role != "answer") {
    return std::unexpected(ApiError::bad_request("role must be offer or answer, got " + role));
  }
  SUPPORT_TRY_ASSIGN(std::string bundle, bundle_json(req));
  return own ? publish_own_device(ctx, req, role, bundle) : publish_contact(ctx, req, role, bundle);
}

// Each row passes a chain of tests, and one that fails is skipped without an error, so a damaged
// or foreign row does not stop the others from being delivered.
ApiResult<Response> signaling_mine(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  const std::string& me = ctx.session.profile_id;
  const std::string& dev = ctx.session.device_id;
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::signaling_list(ctx.db));
  std::vector<Json> items;
  for (const Json& row : rows) {
    if (text_of(row, "recipientId") != me) continue;
    // A session without a device id skips this test and gets the rows for every device of the
    // profile.
    if (!dev.empty() && text_of(row, "toDeviceId") != dev) continue;
    const std::string text = text_of(row, "ciphertext");
    auto record = messaging::hybrid_from_json(text);
    if (!record) continue;
    // Only rows that a device of this profile signed are opened.
    auto parsed = support::parse_json(text);
    // The text is parsed a second time because the signature is an extra member beside the
    // record's own fields.
    const Json* sig = parsed && parsed->is_object() ? parsed->find("signature") : nullptr;
    if (sig == nullptr || !sig->is_string()) continue;
    auto signature = support::base64_decode(sig->as_string());
    if (!signature) continue;
    // Role and device ids come from the row as stored. If an offer from d1 to d2 were relabelled
    // as an answer, these bytes would differ from the signed ones and the check would fail.
    const support::Bytes covered =
        signed_text(text_of(row, "role"), text_of(row, "fromDeviceId"), text_of(row, "toDeviceId"), *record);
    // Stands before the decryption, so the private key is not used on a row whose signature does
    // not match.
    if (!messaging::verify_with_profile(ctx.session.public_key, covered, *signature)) continue;
    auto plain = messaging::decrypt_hybrid(ctx.session.private_key, *record);
    if (!plain || !messaging::is_utf8(*plain)) continue;
    const std::string from = text_of(row, "fromDeviceId");
    // The contactId marks the item as coming from an own device: "self:d1" for a row from d1, or
    // plain "self" when the row names no sender.
    items.push_back(signaling_item(from.empty() ? "self" : "self:" + from, row, *plain));
  }
  return Response::ok(sorted_object({{"signaling", Json::array(std::move(items))}}));
}

// Deletes the rows addressed to one contact, or each listed row that has an id when no contact is
// named.
ApiResult<Response> signaling_clear(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> target;
  std::optional<std::string> to_contact;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("toContactId", to_contact)}));
  // A blank contact id counts as none and so clears everything. The blanks are trimmed for this
  // test alone; the lookup below uses the id as given.
  const bool targeted = to_contact && !trim_text(*to_contact).empty();
  if (targeted) {
    SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
    const Json* contact = find_row(contacts, "id", *to_contact);
    // The target also stays unset when the contact has no peerProfileId. The return below is
    // essential, since the loop takes an unset target to mean all rows.
    if (contact != nullptr) target = db_ops::str_field(*contact, "peerProfileId");
    // A named contact that cannot be found clears nothing.
    if (!target) return Response::ok(sorted_object({{"deleted", 0}}));
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::signaling_list(ctx.db));
  long long deleted = 0;
  for (const Json& row : rows) {
    std::optional<std::string> id = db_ops::str_field(row, "id");
    if (!id) continue;
    if (target && text_of(row, "recipientId") != *target) continue;
    std::string text = "mutation { deleteSignalingSession(id: ";
    // The id is placed in the mutation text itself, so it is quoted to keep any quote marks inside
    // it from ending the string early.
    text += support::quote_json_string(*id);
    text += ") }";
    // An error ends the loop at once: rows deleted so far stay deleted, and the push below is not
    // reached.
    SUPPORT_TRY_ASSIGN(Json response, db_ops::query(ctx.db, text, Json::object()));
    SUPPORT_TRY(db_ops::gql_ok(response));
    ++deleted;
  }
  // The mailbox is pushed once after the loop, and not at all when nothing was deleted.
  if (deleted > 0) SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"deleted", deleted}}));
}

}  // namespace api_core::routes::signaling
