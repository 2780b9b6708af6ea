// The contact routes: adding, listing, removing, verifying, syncing,
// adopting and changing single fields of contacts.
#include <algorithm>
#include <limits>
#include <vector>

#include "api_core/db_ops.hpp"
#include "api_core/routes.hpp"
#include "api_core/schema.hpp"
#include "api_core/session.hpp"
#include "crypto_core/random.hpp"
#include "messaging/ingest.hpp"
#include "people/common.hpp"
#include "people/contact_ops.hpp"
#include "people/devices.hpp"
#include "people/peer_reader.hpp"
#include "request.hpp"
#include "support/try.hpp"

namespace api_core::people {

// Loads the peer's public profile and gives back its id. The caller chooses `peer_key`: a stored
// contact passes its own id, while a contact still being added passes a random key.
ApiResult<std::string> fetch_peer_profile_id(Context& ctx, std::string_view peer_key, std::string_view url,
                                             std::string_view username, std::string_view token) {
  SUPPORT_TRY_ASSIGN(support::Json profile,
                     peer::load_profile_public(ctx.peers, ctx.session, peer_key, url, username, token, true));
  std::string id = text_or_empty(profile, "id");
  if (id.empty()) return std::unexpected(ApiError::not_found("peer profile id missing"));
  // The key itself is not used here; the call is made for its failure, so an id is returned only
  // for a profile whose public key can be read.
  SUPPORT_TRY(peer::peer_public_key_b64(profile));
  return id;
}

// Writes the outcome of a verification in one mutation, so id, status and error always belong to
// the same attempt.
ApiResult<void> update_contact_fields(Database& db, std::string_view id, std::string_view profile_id,
                                      std::string_view status, std::optional<std::string> error) {
  support::Json vars = support::Json::object();
  vars.push("id", id);
  vars.push("peerProfileId", profile_id);
  vars.push("connectionStatus", status);
  // A missing or empty error is written as null, which clears the message left by an earlier
  // failed attempt.
  vars.push("lastVerifyError", error && !error->empty() ? support::Json(*error) : support::Json());
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(db,
                                   "mutation($id: ID!, $peerProfileId: ID!, $connectionStatus: String, "
                                   "$lastVerifyError: String) {\n  updateContact(id: $id, peerProfileId: "
                                   "$peerProfileId, connectionStatus: $connectionStatus, lastVerifyError: "
                                   "$lastVerifyError) { id }\n}",
                                   std::move(vars)));
  // A GraphQL response can report errors although the query call itself succeeded, so both results
  // are checked.
  SUPPORT_TRY(db_ops::gql_ok(response));
  return {};
}

// Key and bundles go into one mutation so that a row cannot end up with a new key beside old
// bundles. The caller has to compare them with the stored ones first; nothing here stops a
// replacement.
ApiResult<void> store_contact_keys(const Database& db, std::string_view id, std::string_view public_key,
                                   std::string_view bundles) {
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(db,
                                   "mutation($id: ID!, $peerPublicKey: String, $peerProtocolBundles: String) {\n"
                                   "  updateContact(id: $id, peerPublicKey: $peerPublicKey, peerProtocolBundles: "
                                   "$peerProtocolBundles) { id }\n}",
                                   support::Json::object({{"id", id},
                                                          {"peerPublicKey", public_key},
                                                          {"peerProtocolBundles", bundles}})));
  SUPPORT_TRY(db_ops::gql_ok(response));
  return {};
}

// Probes the contact's mailbox and records the result on its row. On success the answer is the
// status; on failure the row is marked first and then the probe's error is returned, so a caller
// that gets an error may still have a changed row to push.
ApiResult<std::string> verify_contact_by_id(Context& ctx, std::string_view id) {
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  // `row` points into `rows`, which has to stay alive and unchanged until the last use of either.
  const support::Json* row = find_by_id(rows, id);
  if (row == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  const std::string url = text_or_empty(*row, "gitUrl");
  // A direct address has no mailbox to probe, so the stored status is the answer and nothing is
  // written. A row without a status text counts as "active".
  if (is_direct_peer_url(url)) {
    const support::Json* status = row->find("connectionStatus");
    return status != nullptr && status->is_string() ? status->as_string() : std::string("active");
  }
  const std::string username = text_or_empty(*row, "username");
  const std::string token = text_or_empty(*row, "token");
  (void)peer::ensure_peer_worker(ctx.db, ctx.session, url, username, token);
  auto probed = fetch_peer_profile_id(ctx, id, url, username, token);
  if (probed) {
    // An id that may not be given to this contact turns the successful probe into a failure, so it
    // takes the same path as an unreachable peer and the refusal ends up in lastVerifyError.
    if (auto held = refuse_held_profile_id(rows, id, *probed); !held) probed = std::unexpected(held.error());
  }
  if (probed) {
    SUPPORT_TRY(update_contact_fields(ctx.db, id, *probed, "active", std::nullopt));
    return std::string("active");
  }
  // A failed attempt also puts the profile id back to "pending", even when an earlier attempt had
  // found one. `contacts_sync` then refuses the contact until it is verified again.
  SUPPORT_TRY(update_contact_fields(ctx.db, id, "pending", "failed", probed.error().display()));
  return std::unexpected(probed.error());
}

}  // namespace api_core::people

namespace api_core::routes::contacts {
namespace {

using people::find_by_id;
using people::path_id;
using people::text_or_empty;

ApiResult<std::string> require_id(const Context& ctx) {
  auto id = path_id(ctx);
  if (!id) return std::unexpected(ApiError::bad_request("contact id required"));
  return *id;
}

// Absent, empty and blank values are treated alike: a gitUrl of three spaces gives "gitUrl
// required". Otherwise the trimmed text is returned, and that is what callers store.
ApiResult<std::string> trimmed_required(const std::optional<std::string>& value, std::string_view key) {
  std::string t = value ? trim_text(*value) : std::string();
  if (t.empty()) return std::unexpected(ApiError::bad_request(std::string(key) + " required"));
  return t;
}

// Lets an unset credential be stored as null and not as an empty text.
support::Json null_if_empty(const std::string& s) { return s.empty() ? support::Json() : support::Json(s); }

// Also used by the onion, clock offset and profile cache routes, which a peer's request may not
// reach either; they answer with this same message.
ApiResult<void> refuse_peer(const Context& ctx) {
  if (ctx.peer) return std::unexpected(ApiError::unauthorized("contact sync is local-only"));
  return {};
}

// Returns a copy, since the list the row was found in ends with this function. The copy is a
// snapshot: later mutations do not show in it, and `contacts_mailbox` relies on that to see the
// old address.
ApiResult<support::Json> require_row(const Database& db, std::string_view id) {
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(db));
  const support::Json* row = find_by_id(rows, id);
  if (row == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  return *row;
}

// For mutations whose returned data is not needed: only a failure of the call or an error in the
// response comes back.
ApiResult<void> run_checked(Database& db, std::string_view text, support::Json vars) {
  SUPPORT_TRY_ASSIGN(support::Json response, db_ops::query(db, text, std::move(vars)));
  SUPPORT_TRY(db_ops::gql_ok(response));
  return {};
}

// Gives 0 for a record that is not an object and for a createdAt that is missing, not an integer
// or too large. An unsigned 9223372036854775807 is kept, while 9223372036854775808 would not fit
// the signed result and gives 0.
std::int64_t created_at_of(const support::Json& record) {
  const support::Json* v = record.is_object() ? record.find("createdAt") : nullptr;
  if (v == nullptr) return 0;
  if (v->is_int()) return v->as_int();
  if (v->is_uint() && v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_uint());
  }
  return 0;
}

support::Json sync_row(const support::Json& record, bool to_me) {
  return sorted_object({{"id", text_or_empty(record, "id")},
                        {"recipientId", text_or_empty(record, "recipientId")},
                        {"addressedToMe", to_me},
                        {"createdAt", static_cast<long long>(created_at_of(record))}});
}

// A profile announced for a direct link (an onion pairing code) is kept only
// on the row made for that link and that profile: the row whose address is
// the link's and whose profile id is the announced one, a real id ("pending"
// names nobody). No other row takes a key from it, and a changed identity
// waits for the user's decision.
ApiResult<void> persist_peer_profile_on_contacts(Database& db, const std::string& url, const std::string& id,
                                                 const std::string& key, const std::string& bundles) {
  // An announcement that does not qualify is no error: the function returns success without
  // touching a row. That lets `peer_cache_profile` call it for every address.
  if (trim_text(id).empty() || id == "pending" || !is_direct_peer_url(url)) return {};
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(db));
  bool updated = false;
  for (const auto& row : rows) {
    const support::Json* row_url = row.find("gitUrl");
    const support::Json* row_pid = row.find("peerProfileId");
    const bool matches = row_url != nullptr && row_url->is_string() && row_url->as_string() == url &&
                         row_pid != nullptr && row_pid->is_string() && row_pid->as_string() == id;
    const support::Json* row_id = row.find("id");
    if (!matches || row_id == nullptr || !row_id->is_string()) continue;
    const auto trust = people::hello_trust(text_or_empty(row, "peerPublicKey"),
                                           text_or_empty(row, "peerProtocolBundles"), key, bundles);
    // A row that holds other keys is passed over, not overwritten, and the loop goes on to the
    // remaining rows.
    if (trust == people::HelloTrust::Mismatch) continue;
    SUPPORT_TRY(people::store_contact_keys(db, row_id->as_string(), key, bundles));
    updated = true;
  }
  // One push after the loop covers all rows written, and an announcement that changed nothing
  // causes no push.
  if (updated) SUPPORT_TRY(people::push_local(db));
  return {};
}

}  // namespace

// Settles the profile id and status first, by probe or from the body, and only then creates the
// row. A refused probe or a profile id already held therefore leaves no half-made contact behind.
ApiResult<Response> contacts_add(Context ctx) {
  std::optional<std::string> git_url, display, user, secret, pid_text;
  std::optional<bool> verify_flag, pending_flag;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("gitUrl", git_url), support::optional("displayName", display),
                                       support::optional("username", user), support::optional("token", secret),
                                       support::optional("verify", verify_flag),
                                       support::optional("allowPending", pending_flag),
                                       support::optional("peerProfileId", pid_text)}));
  SUPPORT_TRY_ASSIGN(std::string typed, trimmed_required(git_url, "gitUrl"));
  // Only an absent name falls back to "Contact"; an empty text is kept as given. `contacts_adopt`
  // differs: it trims the name and replaces an empty one.
  const std::string display_name = display ? *display : std::string("Contact");
  // Credentials typed into the address are kept with the contact's
  // encrypted fields, never in the address a clone's configuration holds.
  const RemoteSpec address = remote_spec_from(typed, user.value_or(""), secret.value_or(""));
  const std::string url = address.url;
  const std::string username = address.username;
  const std::string token = address.token;
  const bool verify = verify_flag.value_or(true);
  const bool allow_pending = pending_flag.value_or(false);
  const bool direct = is_direct_peer_url(url);
  std::string given_pid = trim_text(pid_text.value_or(""));

  // The new contact has no id until the store creates it, so this random text stands in as the
  // peer key for the probe.
  auto temp_key = crypto_core::random::random_alphanumeric(16);
  if (!temp_key) return std::unexpected(ApiError::from(temp_key.error()));

  // These values stay when the address is a mailbox and `verify` is false: the row is created as
  // pending, with no error recorded.
  std::string profile_id = "pending";
  std::string status = "pending";
  support::Json last_error;
  if (direct) {
    // Only a direct address takes the profile id from the body, as there is no mailbox to read it
    // from. A given "p1" makes the contact active at once; an absent, blank or "pending" id leaves
    // it pending. For a mailbox address the body's peerProfileId is ignored.
    if (!given_pid.empty()) profile_id = given_pid;
    status = profile_id == "pending" ? "pending" : "active";
  } else if (verify) {
    (void)peer::ensure_peer_worker(ctx.db, ctx.session, url, username, token);
    auto probed = people::fetch_peer_profile_id(ctx, *temp_key, url, username, token);
    if (probed) {
      profile_id = *probed;
      status = "active";
    } else if (allow_pending) {
      // With `allowPending` a failed probe does not stop the creation: the row is stored as
      // pending with the reason beside it, and can be verified later.
      last_error = probed.error().display();
    } else {
      return std::unexpected(probed.error());
    }
  }

  // The list is read after the probe, because only then is the profile id known. The empty id
  // passed to the check says that no existing row is the one being changed.
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  SUPPORT_TRY(people::refuse_held_profile_id(rows, "", profile_id));
  support::Json vars = support::Json::object({{"peerProfileId", profile_id},
                                              {"gitUrl", url},
                                              {"displayName", display_name},
                                              {"username", null_if_empty(username)},
                                              {"token", null_if_empty(token)},
                                              {"connectionStatus", status},
                                              {"lastVerifyError", last_error}});
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(ctx.db,
                                   "mutation($peerProfileId: ID!, $gitUrl: String!, $displayName: String!, "
                                   "$username: String, $token: String, $connectionStatus: String, "
                                   "$lastVerifyError: String) {\n  createContact(peerProfileId: $peerProfileId, "
                                   "gitUrl: $gitUrl, displayName: $displayName, username: $username, token: "
                                   "$token, connectionStatus: $connectionStatus, lastVerifyError: "
                                   "$lastVerifyError) { id peerProfileId gitUrl displayName connectionStatus "
                                   "lastVerifyError }\n}",
                                   std::move(vars)));
  SUPPORT_TRY_ASSIGN(std::string id, db_ops::create_mutation_id(response, "createContact"));
  SUPPORT_TRY(people::push_local(ctx.db));
  // The answer leaves out the username and token; they are stored but not echoed.
  return Response::ok(sorted_object({{"id", id},
                                     {"peerProfileId", profile_id},
                                     {"displayName", display_name},
                                     {"connectionStatus", status},
                                     {"lastVerifyError", last_error}}));
}

ApiResult<Response> contacts_list(Context ctx) {
  (void)people::backfill_contacts(ctx);
  // Read after the backfill, so that the listing shows what it changed. The backfill's result is
  // dropped on purpose: if it fails, the contacts are still listed.
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  // The transport switches and STUN settings the live engine reads; only
  // the listing carries them (nothing else of the API reads them).
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(ctx.db, "{ contacts { id gitEnabled torEnabled webrtcEnabled stunUrl forceStun } }",
                                   support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* data, db_ops::gql_ok(response));
  const support::Json* switches = data->is_object() ? data->find("contacts") : nullptr;
  if (switches != nullptr && switches->is_array()) {
    for (support::Json& row : rows) {
      // The two lists are joined by id and not by position, so they need not come in the same
      // order. A contact missing from the second list keeps its row without the switches.
      const support::Json* extra = find_by_id(switches->items(), text_or_empty(row, "id"));
      if (extra == nullptr) continue;
      for (std::string_view key : {"gitEnabled", "torEnabled", "webrtcEnabled", "stunUrl", "forceStun"}) {
        const support::Json* v = extra->find(key);
        // Only text values are copied. A switch that was never set stays out of the row, so the
        // reader of the listing sees it as absent and not as null.
        if (v != nullptr && v->is_string()) row.set(key, *v);
      }
    }
  }
  return Response::ok(sorted_object({{"contacts", support::Json::array(std::move(rows))}}));
}

ApiResult<Response> contacts_remove(Context ctx) {
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  // The store's own refusal of a missing row is a storage failure; a contact
  // that is not there is the caller's mistake.
  SUPPORT_TRY(require_row(ctx.db, id));
  SUPPORT_TRY(run_checked(ctx.db, "mutation($id: ID!) {\n  deleteContact(id: $id)\n}",
                          support::Json::object({{"id", id}})));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"deleted", id}}));
}

ApiResult<Response> contacts_verify(Context ctx) {
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  auto checked = people::verify_contact_by_id(ctx, id);
  // The push comes before the outcome is looked at, because a failed probe writes to the row as
  // well. The failure is then reported inside a normal response with status "failed"; an unknown
  // contact id is answered the same way.
  SUPPORT_TRY(people::push_local(ctx.db));
  if (checked) return Response::ok(sorted_object({{"id", id}, {"connectionStatus", *checked}}));
  return Response::ok(
      sorted_object({{"id", id}, {"connectionStatus", "failed"}, {"error", checked.error().display()}}));
}

// Pulls the peer's outbound messages into the own store and reports what was found. The route is
// refused to peers and to contacts without a known profile id, since messages could not be tied to
// a sender.
ApiResult<Response> contacts_sync(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  SUPPORT_TRY_ASSIGN(support::Json row, require_row(ctx.db, id));
  const std::string url = text_or_empty(row, "gitUrl");
  const std::string username = text_or_empty(row, "username");
  const std::string token = text_or_empty(row, "token");
  const std::string peer_pid = text_or_empty(row, "peerProfileId");
  const support::Json* status_member = row.find("connectionStatus");
  // A row without a status text counts as active, as in `verify_contact_by_id`. The profile id
  // still has to be real: no status with "p1" passes, while no status with "pending" is refused.
  const std::string status = status_member != nullptr && status_member->is_string()
                                 ? status_member->as_string()
                                 : std::string("active");
  if (status != "active" || peer_pid.empty() || peer_pid == "pending") {
    return std::unexpected(ApiError::bad_request("contact is not verified; verify before sync"));
  }
  // Shared by both kinds of contact so that their answers have the same members. The total is
  // taken before `rows` is moved into the array.
  auto answer = [](std::vector<support::Json> rows, std::uint64_t to_me, const messaging::IngestCounts& c) {
    const auto total = static_cast<unsigned long long>(rows.size());
    return Response::ok(sorted_object({{"outboundTotal", total},
                                       {"addressedToMe", static_cast<unsigned long long>(to_me)},
                                       {"newMessages", static_cast<unsigned long long>(c.new_messages)},
                                       {"skippedOutbound", static_cast<unsigned long long>(c.skipped_outbound)},
                                       {"skippedWrongRecipient",
                                        static_cast<unsigned long long>(c.skipped_wrong_recipient)},
                                       {"rows", support::Json::array(std::move(rows))}}));
  };
  // A direct contact has no mailbox to fetch. The answer lists the own outbound messages whose
  // recipient is this peer, and nothing is ingested.
  if (is_direct_peer_url(url)) {
    SUPPORT_TRY_ASSIGN(auto own, db_ops::outbound_list(ctx.db));
    std::vector<support::Json> rows;
    for (const auto& r : own) {
      const support::Json* rid = r.find("recipientId");
      if (rid != nullptr && rid->is_string() && rid->as_string() == peer_pid) rows.push_back(sync_row(r, true));
    }
    // Counted in its own statement, because the order in which call arguments are evaluated is not
    // fixed and the move could empty `rows` first. The ingest counts passed along are all zero.
    const auto n = rows.size();
    return answer(std::move(rows), n, {});
  }
  (void)peer::ensure_peer_worker(ctx.db, ctx.session, url, username, token);
  const std::string me = ctx.session.profile_id;
  SUPPORT_TRY_ASSIGN(auto snap, peer::snapshot_peer(ctx.peers, ctx.session, id, url, username, token));
  std::vector<support::Json> rows;
  std::uint64_t to_me = 0;
  for (const auto& record : snap.snapshot.outbound) {
    const support::Json* rid = record.is_object() ? record.find("recipientId") : nullptr;
    // Records for others are listed too, with addressedToMe false. Of five records with two for
    // this profile, the answer has outboundTotal 5 and addressedToMe 2.
    const bool mine = rid != nullptr && rid->is_string() && rid->as_string() == me;
    to_me += mine ? 1 : 0;
    rows.push_back(sync_row(record, mine));
  }
  SUPPORT_TRY_ASSIGN(messaging::IngestCounts counts,
                     messaging::ingest_peer_snapshot(
                         ctx, id, messaging::MailboxRows{snap.snapshot.outbound, snap.snapshot.read_receipts}));
  // Ingesting can also remove own outbound messages and read receipts, so new messages alone do
  // not decide. A sync that changed nothing causes no push.
  if (counts.new_messages != 0 || counts.removed_outbound != 0 || counts.removed_read_receipts != 0) {
    SUPPORT_TRY(people::push_local(ctx.db));
  }
  return answer(std::move(rows), to_me, counts);
}

// Turns an existing row into the contact for the given address and profile, keeping the row's id.
// All checks stand before the first mutation, so a refused request leaves the row as it was.
ApiResult<Response> contacts_adopt(Context ctx) {
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  std::optional<std::string> git_url, display_text, pid_text;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("gitUrl", git_url),
                                       support::optional("displayName", display_text),
                                       support::optional("peerProfileId", pid_text)}));
  SUPPORT_TRY_ASSIGN(std::string url, trimmed_required(git_url, "gitUrl"));
  std::string display = trim_text(display_text.value_or(""));
  if (display.empty()) display = "Contact";
  SUPPORT_TRY_ASSIGN(std::string pid, trimmed_required(pid_text, "peerProfileId"));
  const std::string status = pid == "pending" ? "pending" : "active";
  SUPPORT_TRY_ASSIGN(support::Json old, require_row(ctx.db, id));
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  // The row's own id is passed along so that the check can tell this contact from the others;
  // adopting the same profile again is not a conflict with itself.
  SUPPORT_TRY(people::refuse_held_profile_id(rows, id, pid));
  // A placeholder listed before its address was recognised may carry a
  // device made from "onion://pairing"; the adopted contact must not keep
  // it as one of the peer's devices.
  auto devices = people::parse_peer_devices(text_or_empty(old, "peerDevices"));
  // `std::erase_if` returns how many devices it removed, so the device list is written back only
  // when a placeholder was in it.
  if (std::erase_if(devices, people::is_pairing_placeholder_device) != 0) {
    SUPPORT_TRY(run_checked(ctx.db,
                            "mutation($id: ID!, $peerDevices: String) {\n  updateContact(id: $id, peerDevices: "
                            "$peerDevices) { id }\n}",
                            support::Json::object({{"id", id}, {"peerDevices", people::peer_devices_json(devices)}})));
  }
  SUPPORT_TRY(run_checked(ctx.db,
                          "mutation($id: ID!, $gitUrl: String!, $displayName: String!, $peerProfileId: ID!, "
                          "$connectionStatus: String) {\n  updateContact(\n    id: $id,\n    gitUrl: $gitUrl,\n"
                          "    displayName: $displayName,\n    peerProfileId: $peerProfileId,\n"
                          "    connectionStatus: $connectionStatus\n  ) { id gitUrl displayName peerProfileId "
                          "connectionStatus }\n}",
                          support::Json::object({{"id", id},
                                                 {"gitUrl", url},
                                                 {"displayName", display},
                                                 {"peerProfileId", pid},
                                                 {"connectionStatus", status}})));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"id", id},
                                     {"gitUrl", url},
                                     {"displayName", display},
                                     {"peerProfileId", pid},
                                     {"connectionStatus", status}}));
}

// Changes the address a contact is reached at while keeping its git mailbox and its devices. It
// works in two mutations: the address with its credentials first, then the mailbox and device list
// worked out from the old row.
ApiResult<Response> contacts_mailbox(Context ctx) {
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  std::optional<std::string> git_url, user, secret;
  std::optional<bool> verify_flag;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("gitUrl", git_url), support::optional("username", user),
                                       support::optional("token", secret), support::optional("verify", verify_flag)}));
  SUPPORT_TRY_ASSIGN(std::string typed, trimmed_required(git_url, "gitUrl"));
  // Splits credentials out of the typed address as `contacts_add` does, so that the stored address
  // does not carry them.
  const RemoteSpec address = remote_spec_from(typed, user.value_or(""), secret.value_or(""));
  const std::string url = address.url;
  const std::string username = address.username;
  const std::string token = address.token;
  const bool verify = verify_flag.value_or(true);
  // Has to be read before the mutation below, which overwrites the gitUrl that is still needed to
  // fill in the mailbox.
  SUPPORT_TRY_ASSIGN(support::Json old, require_row(ctx.db, id));
  SUPPORT_TRY(run_checked(ctx.db,
                          "mutation($id: ID!, $gitUrl: String!, $username: String, $token: String) {\n"
                          "  updateContact(id: $id, gitUrl: $gitUrl, username: $username, token: $token) "
                          "{ id gitUrl username }\n}",
                          support::Json::object({{"id", id},
                                                 {"gitUrl", url},
                                                 {"username", null_if_empty(username)},
                                                 {"token", null_if_empty(token)}})));
  auto devices = people::parse_peer_devices(text_or_empty(old, "peerDevices"));
  std::string mailbox = text_or_empty(old, "gitMailbox");
  const bool direct = is_direct_peer_url(url);
  if (direct) {
    if (mailbox.empty()) {
      std::string old_url = text_or_empty(old, "gitUrl");
      if (!is_direct_peer_url(old_url)) mailbox = old_url;
    }
    // The backfill turns the direct address into a device entry. It is merged into the present
    // list, so the devices already known are kept.
    if (auto patch = people::backfill_legacy_contact(id, url, "", "")) {
      for (auto& d : people::parse_peer_devices(patch->second)) people::merge_peer_device(devices, std::move(d));
    }
  } else {
    // A new git address is itself the mailbox and replaces the one stored before; the device list
    // is written back as it was read.
    mailbox = url;
  }
  SUPPORT_TRY(run_checked(ctx.db,
                          "mutation($id: ID!, $gitMailbox: String, $peerDevices: String) {\n"
                          "  updateContact(id: $id, gitMailbox: $gitMailbox, peerDevices: $peerDevices) { id }\n}",
                          support::Json::object({{"id", id},
                                                 {"gitMailbox", mailbox},
                                                 {"peerDevices", people::peer_devices_json(devices)}})));
  SUPPORT_TRY(people::push_local(ctx.db));
  // The outcome is ignored because the new address is kept even if the peer cannot be reached now.
  // The verification writes its result to the row, so the row is read again below to return the
  // current status.
  if (verify && !direct) (void)people::verify_contact_by_id(ctx, id);
  SUPPORT_TRY_ASSIGN(support::Json row, require_row(ctx.db, id));
  return Response::ok(std::move(row));
}

ApiResult<Response> contacts_set_onion(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  std::optional<std::string> onion_text;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("localOnionAddress", onion_text)}));
  SUPPORT_TRY_ASSIGN(std::string onion, trimmed_required(onion_text, "localOnionAddress"));
  // Answers an unknown contact with "not found" before the mutation runs, as in `contacts_remove`.
  // The row itself is not used.
  SUPPORT_TRY(require_row(ctx.db, id));
  SUPPORT_TRY(run_checked(ctx.db,
                          "mutation($id: ID!, $localOnionAddress: String) {\n  updateContact(id: $id, "
                          "localOnionAddress: $localOnionAddress) { id localOnionAddress }\n}",
                          support::Json::object({{"id", id}, {"localOnionAddress", onion}})));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"id", id}, {"localOnionAddress", onion}}));
}

ApiResult<Response> contacts_set_clock_offset(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(std::string id, require_id(ctx));
  std::optional<std::int64_t> given;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("clockOffsetMs", given)}));
  // Testing the optional and not the number lets an offset of 0 through, which is how a correction
  // is taken back. Negative offsets are accepted as well.
  if (!given) return std::unexpected(ApiError::bad_request("clockOffsetMs required"));
  const std::int64_t offset = *given;
  SUPPORT_TRY(require_row(ctx.db, id));
  SUPPORT_TRY(run_checked(ctx.db,
                          "mutation($id: ID!, $clockOffsetMs: Int) {\n  updateContact(id: $id, clockOffsetMs: "
                          "$clockOffsetMs) { id clockOffsetMs }\n}",
                          support::Json::object({{"id", id}, {"clockOffsetMs", static_cast<long long>(offset)}})));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"id", id}, {"clockOffsetMs", static_cast<long long>(offset)}}));
}

// Keeps a profile that a peer announced, in two places with separate conditions: the in-memory
// peer cache and the matching contact rows. The answer is the same whether or not anything was
// kept, so a caller cannot conclude from "ok" that the keys were stored.
ApiResult<Response> peer_cache_profile(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> url_text, id_text, key_text, bundles_text;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("gitUrl", url_text), support::optional("id", id_text),
                                       support::optional("publicKey", key_text),
                                       support::optional("protocolBundles", bundles_text)}));
  const std::string url = url_text.value_or("");
  if (url.empty()) return std::unexpected(ApiError::bad_request("gitUrl required"));
  const std::string id = id_text.value_or("");
  const std::string key = key_text.value_or("");
  const std::string bundles = bundles_text.value_or("");
  if (key.empty()) return std::unexpected(ApiError::bad_request("publicKey required"));
  // What a mailbox publishes is read from the mailbox only: an announced
  // profile is kept for direct links, never under a mailbox's address, nor
  // under the address of a contact that holds other keys (those change only
  // when the user accepts the change).
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  // One row with this address and other keys is enough to keep the announcement out of the cache,
  // even if another row with the same address would accept it.
  const bool held_otherwise = std::ranges::any_of(rows, [&](const support::Json& row) {
    return text_or_empty(row, "gitUrl") == url &&
           people::hello_trust(text_or_empty(row, "peerPublicKey"), text_or_empty(row, "peerProtocolBundles"), key,
                               bundles) == people::HelloTrust::Mismatch;
  });
  if (is_direct_peer_url(url) && !held_otherwise) {
    peer::cache_profile_public(ctx.peers, url,
                               support::Json::object({{"id", id}, {"publicKey", key}, {"protocolBundles", bundles}}));
  }
  // Called whatever was decided about the cache, since it applies its own conditions to each row:
  // a direct address, the same address and profile id, and no conflicting keys.
  SUPPORT_TRY(persist_peer_profile_on_contacts(ctx.db, url, id, key, bundles));
  return Response::ok(sorted_object({{"ok", true}}));
}

}  // namespace api_core::routes::contacts
