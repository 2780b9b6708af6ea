// The peer, contact-address and device routes.
#include "api_core/db_ops.hpp"
#include "crypto_core/rsa.hpp"
#include "api_core/routes.hpp"
#include "api_core/schema.hpp"
#include "api_core/session.hpp"
#include "messaging/cascade.hpp"
#include "people/common.hpp"
#include "people/contact_ops.hpp"
#include "people/devices.hpp"
#include "people/safety.hpp"
#include "request.hpp"
#include "support/encoding.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace api_core::people {
namespace {

// All four address members travel in one mutation, so a caller that changes only some of them
// reads the others back from the stored row and sends them along.
constexpr std::string_view kPersistAddresses =
    "mutation($id: ID!, $gitMailbox: String, $peerDevices: String, $peerPublicKey: String, "
    "$peerProtocolBundles: String) {\n            updateContact(\n                id: $id,\n"
    "                gitMailbox: $gitMailbox,\n                peerDevices: $peerDevices,\n"
    "                peerPublicKey: $peerPublicKey,\n                peerProtocolBundles: $peerProtocolBundles\n"
    "            ) { id gitUrl gitMailbox peerDevices peerPublicKey peerProtocolBundles peerProfileId "
    "displayName }\n        }";

// An absent value goes out as a default Json value instead of an empty string, so "not set" stays
// distinct from "set to nothing" in the mutation variables.
support::Json opt_json(const std::optional<std::string>& v) { return v ? support::Json(*v) : support::Json(); }

// Unlike text_or_empty, this keeps a missing or non-string member apart from an empty text.
// Writing a row back therefore does not turn an absent key into an empty one.
std::optional<std::string> opt_string(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  if (v != nullptr && v->is_string()) return v->as_string();
  // A row that is not an object, a missing key and a value of another type all end here.
  return std::nullopt;
}

// The members of a published bundle text that name the contact's long-term
// identity; nothing when the text does not read as a bundle.
std::optional<std::string> identity_keys_of(std::string_view bundles) {
  auto json = support::parse_json(bundles);
  if (!json || !json->is_object()) return std::nullopt;
  const support::Json* signal = json->find("signal");
  const support::Json* pqxdh = json->find("pqxdh");
  // Both halves are required. A text with only one of them yields nothing, and hello_trust then
  // cannot treat it as the same identity.
  if (signal == nullptr || !signal->is_object() || pqxdh == nullptr || !pqxdh->is_object()) return std::nullopt;
  std::string out;
  // The order of these four pairs is part of the result, because hello_trust compares the results
  // as plain text. Other members of the bundle are left out, so they may change without changing
  // the identity.
  for (auto [part, key] : {std::pair{signal, "identityPublic"}, std::pair{signal, "identitySignPublic"},
                           std::pair{pqxdh, "identityDhPublic"}, std::pair{pqxdh, "identitySignPublic"}}) {
    const support::Json* v = part->find(key);
    // Quoting keeps the joined text unambiguous: a comma inside a value cannot pass for a
    // separator, and the string "null" differs from a missing member. With keys A, missing, C and
    // D the result is "A",null,"C","D", with the trailing comma included.
    out += v != nullptr && v->is_string() ? support::quote_json_string(v->as_string()) : std::string("null");
    out += ',';
  }
  return out;
}

}  // namespace

// Mismatch leaves the switch and shares the final return, so a value outside the enumerators is
// also reported as "mismatch", the most cautious of the three names.
std::string_view trust_name(HelloTrust trust) {
  switch (trust) {
    case HelloTrust::Store: return "store";
    case HelloTrust::Match: return "match";
    case HelloTrust::Mismatch: break;
  }
  return "mismatch";
}

// Judges an offered key and bundle text against what the contact's row holds. It only compares;
// storing anything is left to the caller. The checks run from the key down to the bundles, and the
// first that decides wins.
HelloTrust hello_trust(std::string_view stored_key, std::string_view stored_bundles, std::string_view key,
                       std::string_view bundles) {
  // A blank stored key means there is nothing to compare with, so stored bundles are not looked at
  // in this case.
  if (trim_text(stored_key).empty()) return HelloTrust::Store;
  // The comparison is exact, without trimming or decoding, so the same key written with extra
  // white space counts as a different one.
  if (stored_key != key) return HelloTrust::Mismatch;
  // With the key already equal, a row that holds no bundles yet has nothing that could contradict
  // the offer.
  if (stored_bundles == bundles || trim_text(stored_bundles).empty()) return HelloTrust::Match;
  // The bundle texts differ here, which is acceptable as long as the long-term identity members
  // agree. A contact that publishes a new bundle under the same identity keys still matches; one
  // whose signal identityPublic changed does not.
  const auto before = identity_keys_of(stored_bundles);
  const auto now = identity_keys_of(bundles);
  // Both texts must read as bundles. Two different unreadable texts give two empty results, and
  // without the first two tests those would compare as equal.
  if (before && now && *before == *now) return HelloTrust::Match;
  return HelloTrust::Mismatch;
}

// Finds the contact by going through the full contact list. The row is returned by value because
// the list it points into ends with this call, so callers hold a snapshot and must load again to
// see later writes.
ApiResult<support::Json> load_contact(Context& ctx, std::string_view id) {
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  const support::Json* row = find_by_id(rows, id);
  if (row == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
  return *row;
}

// Writes the address members of one contact and returns the updated row. It does not call
// push_local; the callers do that afterwards, which lets backfill_contacts write several rows and
// push once.
ApiResult<support::Json> persist_contact_addresses(Context& ctx, std::string_view id,
                                                   const std::vector<people::PeerDevice>& devices,
                                                   std::optional<std::string> mailbox,
                                                   std::optional<std::string> public_key,
                                                   std::optional<std::string> bundles) {
  support::Json vars = support::Json::object({{"id", id},
                                              {"gitMailbox", opt_json(mailbox)},
                                              {"peerDevices", people::peer_devices_json(devices)},
                                              {"peerPublicKey", opt_json(public_key)},
                                              {"peerProtocolBundles", opt_json(bundles)}});
  SUPPORT_TRY_ASSIGN(support::Json response, db_ops::query(ctx.db, kPersistAddresses, std::move(vars)));
  // The query can return a response that still carries GraphQL errors, so it is checked separately
  // before its data is read. The pointer refers to the response, which has to stay alive while it
  // is used.
  SUPPORT_TRY_ASSIGN(const support::Json* data, db_ops::gql_ok(response));
  const support::Json* updated = data->is_object() ? data->find("updateContact") : nullptr;
  // A reply without the updateContact member is not treated as an error; the caller receives a
  // default Json value.
  return updated != nullptr ? *updated : support::Json();
}

bool is_pairing_placeholder_url(std::string_view url) {
  const std::string t = support::ascii_lower(trim_text(url));
  return t == "onion://pairing" || t == "onion:pairing";
}

// Only the address is trimmed and lowercased. The platform has to be exactly "onion".
bool is_pairing_placeholder_device(const PeerDevice& device) {
  return device.platform == "onion" && support::ascii_lower(trim_text(device.onion_address)) == "pairing";
}

// Works out how a contact that has only a git URL should be stored in the newer members. The
// result is the pair of mailbox and device-list text to write, or nothing when the contact needs
// no change. It touches no storage itself.
std::optional<std::pair<std::string, std::string>> backfill_legacy_contact(std::string_view id,
                                                                           std::string_view git_url,
                                                                           std::string_view git_mailbox,
                                                                           std::string_view peer_devices) {
  // Either a mailbox or a readable device is enough to leave the contact alone. This also keeps
  // repeated backfills from changing a contact that an earlier pass has filled in.
  if (!trim_text(git_mailbox).empty()) return std::nullopt;
  if (!people::parse_peer_devices(peer_devices).empty()) return std::nullopt;
  const std::string url = trim_text(git_url);
  // A pairing placeholder is not an address anyone can be reached at, so it must not be turned
  // into a mailbox or a device.
  if (url.empty() || is_pairing_placeholder_url(url)) return std::nullopt;
  // A URL that is not a direct peer address is taken as the mailbox itself, and the device text is
  // handed back as it was.
  if (!is_direct_peer_url(url)) return std::pair{url, std::string(peer_devices)};
  people::PeerDevice device;
  // The id is built from the contact's id, so working it out twice for the same contact gives the
  // same device id and not a second device.
  device.id = std::string(kStandInPrefix) + std::string(id);
  device.label = "Linked device";
  if (url.starts_with("onion:")) {
    device.platform = "onion";
    std::string_view rest = url;
    while (rest.starts_with("onion://")) rest.remove_prefix(8);
    while (rest.starts_with("onion:")) rest.remove_prefix(6);
    device.onion_address = std::string(rest);
  } else {
    // For this platform the URL is not kept in the device; the entry carries only its id, label
    // and platform.
    device.platform = "webrtc";
  }
  // The empty mailbox tells the caller that this contact is reached through the device and not
  // through git.
  return std::pair{std::string(), people::peer_devices_json({device})};
}

// Runs backfill_legacy_contact over the contact list and stores each patch it returns. The result
// says whether at least one row was written.
ApiResult<bool> backfill_contacts(Context& ctx) {
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  bool changed = false;
  for (const auto& row : rows) {
    const std::string id = text_or_empty(row, "id");
    auto patch = backfill_legacy_contact(id, text_or_empty(row, "gitUrl"), text_or_empty(row, "gitMailbox"),
                                         text_or_empty(row, "peerDevices"));
    if (!patch) continue;
    // The patch covers only the mailbox and the devices. The stored key and bundles are sent along
    // unchanged, and opt_string keeps them absent where the row has none.
    SUPPORT_TRY(persist_contact_addresses(ctx, id, people::parse_peer_devices(patch->second), patch->first,
                                          opt_string(row, "peerPublicKey"), opt_string(row, "peerProtocolBundles")));
    changed = true;
  }
  // One push after the loop covers all patched rows, and a pass that changed nothing pushes
  // nothing.
  if (changed) SUPPORT_TRY(push_local(ctx.db));
  return changed;
}

}  // namespace api_core::people

namespace api_core::routes::person {
namespace {

using people::text_or_empty;

// Handlers call this before reading the body, so a request that came in through a peer is turned
// away before anything is parsed or loaded.
ApiResult<void> refuse_peer(const Context& ctx) {
  if (ctx.peer) return std::unexpected(ApiError::unauthorized("device routes are local-only"));
  return {};
}

// The members of the hello and key routes, read once.
struct HelloRequest {
  // contact_id is set in any request that read_hello returns, which is why the handlers
  // dereference it without a check. The other members stay optional, and each user decides what
  // their absence means.
  std::optional<std::string> contact_id, public_key, protocol_bundles, device_id, display_name, onion_address,
      git_mailbox, peer_profile_id, profile_id;
};

// Parses the body for two kinds of route. The hello routes declare the full member list, while key
// status and session reset declare only contactId and leave the other fields empty.
ApiResult<HelloRequest> read_hello(const Context& ctx, bool with_hello) {
  HelloRequest r;
  if (!with_hello) {
    SUPPORT_TRY(request::read(ctx.body, {support::optional("contactId", r.contact_id)}));
  } else {
    SUPPORT_TRY(request::read(ctx.body, {support::optional("contactId", r.contact_id),
                                         support::optional("publicKey", r.public_key),
                                         support::optional("protocolBundles", r.protocol_bundles),
                                         support::optional("deviceId", r.device_id),
                                         support::optional("displayName", r.display_name),
                                         support::optional("onionAddress", r.onion_address),
                                         support::optional("gitMailbox", r.git_mailbox),
                                         support::optional("peerProfileId", r.peer_profile_id),
                                         support::optional("profileId", r.profile_id)}));
  }
  // Only absence is refused here. An id that names no contact is caught later by load_contact.
  if (!r.contact_id) return std::unexpected(ApiError::bad_request("contactId required"));
  return r;
}

// Built by hello_keys, which guarantees that key is not blank. The bundles may be empty.
struct HelloKeys {
  std::string key;
  std::string bundles;
};

ApiResult<HelloKeys> hello_keys(const HelloRequest& r) {
  // The key is tested in trimmed form but passed on as received, because hello_trust compares it
  // exactly with the stored text.
  HelloKeys k{r.public_key.value_or(""), r.protocol_bundles.value_or("")};
  if (trim_text(k.key).empty()) return std::unexpected(ApiError::bad_request("publicKey required"));
  return k;
}

// The session holds the raw key bytes, while contact rows and requests carry base64 text. The own
// key is brought into that text form before the two sides are combined.
std::string my_key_text(const Context& ctx) { return support::base64_encode(ctx.session.public_key); }

// This device's key and bundles form the first party and the contact's the second. The routes all
// go through here, so they build the number from the same inputs in the same form.
std::string safety_with(const Context& ctx, std::string_view key, std::string_view bundles) {
  const std::string mine = my_key_text(ctx);
  return api_core::people::safety_number({mine, ctx.session.protocol_bundles}, {key, bundles});
}

// Stores the hello's key and bundles along with its addresses. Calling this is therefore what
// accepts the key: peer_hello does so only after a match, and peer_accept_key on the user's
// decision.
ApiResult<void> apply_hello_addresses(Context& ctx, const HelloRequest& r, const support::Json& row,
                                      const HelloKeys& keys) {
  const std::string id = text_or_empty(row, "id");
  auto devices = api_core::people::parse_peer_devices(text_or_empty(row, "peerDevices"));
  // A hello without a usable device id still updates the mailbox and keys; it just adds no device.
  if (const auto& device_id = r.device_id; device_id && !trim_text(*device_id).empty()) {
    api_core::people::PeerDevice d;
    d.id = trim_text(*device_id);
    d.label = r.display_name.value_or("");
    d.onion_address = r.onion_address.value_or("");
    // The time of arrival here is recorded, not a time claimed by the sender.
    d.last_seen_at = static_cast<std::int64_t>(support::now_ms());
    api_core::people::merge_peer_device(devices, std::move(d));
  }
  std::optional<std::string> mailbox;
  // A blank mailbox in the hello counts as not given. With "m1" stored, a hello carrying " " keeps
  // "m1", and only a non-blank value replaces it.
  if (const auto& m = r.git_mailbox; m && !trim_text(*m).empty()) {
    mailbox = *m;
  } else if (const support::Json* stored = row.find("gitMailbox"); stored != nullptr && stored->is_string()) {
    mailbox = stored->as_string();
  }
  SUPPORT_TRY(people::persist_contact_addresses(ctx, id, devices, mailbox, keys.key, keys.bundles));
  SUPPORT_TRY(people::push_local(ctx.db));
  return {};
}

// Gives the trimmed profile id from the hello, or nothing when there is none to use.
std::optional<std::string> hello_profile_id(const HelloRequest& r) {
  std::optional<std::string> pid = r.peer_profile_id;
  // The fallback depends on presence, not content. A blank peerProfileId together with profileId
  // "p1" gives nothing, because the first member was present.
  if (!pid) pid = r.profile_id;
  if (!pid) return std::nullopt;
  std::string t = trim_text(*pid);
  if (t.empty()) return std::nullopt;
  return t;
}

// Marks the contact active once a real profile id is known for it. An id already stored is kept,
// so a hello can fill in a missing or "pending" id but cannot replace a settled one.
ApiResult<void> promote_contact_active_after_hello(Context& ctx, std::string_view id,
                                                   const std::optional<std::string>& profile_id) {
  // The row is loaded again because apply_hello_addresses has just written to it, and the caller's
  // copy predates that write.
  SUPPORT_TRY_ASSIGN(support::Json row, people::load_contact(ctx, id));
  std::string current = text_or_empty(row, "peerProfileId");
  if ((current.empty() || current == "pending") && profile_id) {
    SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
    // This check comes before the mutation, so a refusal leaves both the profile id and the
    // connection status as they were.
    SUPPORT_TRY(people::refuse_held_profile_id(rows, id, *profile_id));
    current = *profile_id;
  }
  // Without a real id the contact stays as it is, and that is a success. A row with "pending" and
  // a hello that names no profile id ends here without a write.
  if (current.empty() || current == "pending") return {};
  // The id is sent even when it was already stored, so one mutation serves both the first
  // promotion and a repeated hello.
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(ctx.db,
                                   "mutation($id: ID!, $peerProfileId: ID!, $connectionStatus: String) {\n"
                                   "            updateContact(\n                id: $id,\n"
                                   "                peerProfileId: $peerProfileId,\n"
                                   "                connectionStatus: $connectionStatus\n"
                                   "            ) { id peerProfileId connectionStatus }\n        }",
                                   support::Json::object(
                                       {{"id", id}, {"peerProfileId", current}, {"connectionStatus", "active"}})));
  SUPPORT_TRY(db_ops::gql_ok(response));
  SUPPORT_TRY(people::push_local(ctx.db));
  return {};
}

}  // namespace

// Judges an incoming hello against the stored contact. Only a match writes the hello's data;
// otherwise the answer gives the safety number to compare and leaves acceptance to
// peer_accept_key.
ApiResult<Response> peer_hello(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(HelloRequest hello, read_hello(ctx, true));
  const std::string id = *hello.contact_id;
  SUPPORT_TRY_ASSIGN(HelloKeys keys, hello_keys(hello));
  SUPPORT_TRY_ASSIGN(support::Json row, people::load_contact(ctx, id));
  if (trim_text(text_or_empty(row, "peerPublicKey")).empty()) {
    // Nothing stored yet: the keys the contact's own mailbox publishes are
    // taken (when its clone has them), and the hello is judged against them.
    (void)messaging::peer_material(ctx, row);
    // peer_material may have stored keys for the contact, so the row is read again before judging.
    // Its own result is ignored: if it brought nothing, the key is still blank and the hello is
    // not accepted.
    SUPPORT_TRY_ASSIGN(row, people::load_contact(ctx, id));
  }
  // Computed from the offered keys, not the stored ones, so on a mismatch the user compares the
  // number of the key they would be accepting.
  const std::string safety = safety_with(ctx, keys.key, keys.bundles);
  const auto trust = people::hello_trust(text_or_empty(row, "peerPublicKey"),
                                         text_or_empty(row, "peerProtocolBundles"), keys.key, keys.bundles);
  auto answer = [&](people::HelloTrust verdict, bool connected) {
    return Response::ok(sorted_object(
        {{"trust", people::trust_name(verdict)}, {"safetyNumber", safety}, {"connected", connected}}));
  };
  // The caller has checked that the hello's sender holds the key it names;
  // whose key that is, the stored key says. A key comes from the contact's
  // own mailbox or from the user's acceptance, never from a hello: a contact
  // without one is offered the hello's key as a changed key is.
  if (trust != people::HelloTrust::Match) return answer(people::HelloTrust::Mismatch, false);
  // The addresses are stored before the promotion, so a contact does not become active without the
  // details it is reached by. After a match on identity keys alone, this also replaces the older
  // bundles with the new ones.
  SUPPORT_TRY(apply_hello_addresses(ctx, hello, row, keys));
  SUPPORT_TRY(promote_contact_active_after_hello(ctx, id, hello_profile_id(hello)));
  return answer(trust, true);
}

// The explicit acceptance of a key. There is no trust check: whatever the row held, the offered
// key and bundles replace it.
ApiResult<Response> peer_accept_key(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(HelloRequest hello, read_hello(ctx, true));
  const std::string id = *hello.contact_id;
  SUPPORT_TRY_ASSIGN(HelloKeys keys, hello_keys(hello));
  SUPPORT_TRY_ASSIGN(support::Json row, people::load_contact(ctx, id));
  SUPPORT_TRY(apply_hello_addresses(ctx, hello, row, keys));
  SUPPORT_TRY(promote_contact_active_after_hello(ctx, id, hello_profile_id(hello)));
  // The session is dropped last, once the new key is stored. If an earlier step fails, the
  // existing session is left as it was.
  SUPPORT_TRY(messaging::reset_contact_session(ctx.db, id));
  return Response::ok(sorted_object(
      {{"trust", "match"}, {"safetyNumber", safety_with(ctx, keys.key, keys.bundles)}, {"connected", true}}));
}

// Reports on the stored key and session without changing either, so the safety number here belongs
// to the stored key and not to an offered one.
ApiResult<Response> peer_key_status(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(HelloRequest named, read_hello(ctx, false));
  const std::string id = *named.contact_id;
  SUPPORT_TRY_ASSIGN(support::Json row, people::load_contact(ctx, id));
  const std::string key = text_or_empty(row, "peerPublicKey");
  const bool has_key = !trim_text(key).empty();
  // Without a stored key there is no second party to compute with. The empty text goes together
  // with hasPeerKey being false.
  const std::string safety = has_key ? safety_with(ctx, key, text_or_empty(row, "peerProtocolBundles")) : "";
  SUPPORT_TRY_ASSIGN(auto stored, messaging::load_contact_session(ctx.db, id));
  const auto& session = stored.session;
  // All three parts must be present. A contact with signal and pqxdh state but no MLS group state
  // is reported as not established.
  const bool established = session.signal && session.pqxdh && session.mls_group_state;
  return Response::ok(sorted_object({{"contactId", id},
                                     {"safetyNumber", safety},
                                     {"sessionEstablished", established},
                                     {"hasPeerKey", has_key}}));
}

// Drops the session state while keeping the contact's stored key and addresses.
ApiResult<Response> peer_reset_session(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(HelloRequest named, read_hello(ctx, false));
  const std::string id = *named.contact_id;
  // The row itself is not used. The load is there so that an unknown id is answered with "contact
  // not found" before anything is reset.
  SUPPORT_TRY(people::load_contact(ctx, id));
  SUPPORT_TRY(messaging::reset_contact_session(ctx.db, id));
  // A rotation's reset outlives a program killed before its next write
  // pass: coming back on the session the contact has let go, the next seal
  // would go on keys the contact no longer holds.
  SUPPORT_TRY(messaging::write_session_step(ctx.db));
  return Response::ok(sorted_object({{"reset", true}, {"contactId", id}}));
}

// Updates a contact's device list and mailbox from the request, while the stored key and bundles
// are sent back unchanged. A key cannot be set through this route.
ApiResult<Response> contacts_addresses(Context ctx) {
  auto id = people::path_id(ctx);
  if (!id) return std::unexpected(ApiError::bad_request("contact id required"));
  SUPPORT_TRY_ASSIGN(support::Json row, people::load_contact(ctx, *id));
  // Kept as raw JSON, because device_from_json decides whether it reads as a device.
  std::optional<support::Json> given_device;
  std::optional<std::string> mailbox;
  SUPPORT_TRY(request::read(ctx.body, {request::present("device", given_device),
                                       support::optional("gitMailbox", mailbox)}));
  auto devices = api_core::people::parse_peer_devices(text_or_empty(row, "peerDevices"));
  if (given_device) {
    // A device that does not read as one is skipped without an error, and the rest of the request
    // still takes effect.
    if (auto device = api_core::people::device_from_json(*given_device)) {
      api_core::people::merge_peer_device(devices, std::move(*device));
    }
  }
  // Only an absent member falls back to the stored mailbox. An empty string counts as given and is
  // written, unlike in a hello, where a blank mailbox keeps the stored one.
  if (!mailbox) {
    if (const support::Json* m = row.find("gitMailbox"); m != nullptr && m->is_string()) mailbox = m->as_string();
  }
  // Missing members stay absent, so the write below does not replace them with empty texts.
  auto key_of = [&](std::string_view k) -> std::optional<std::string> {
    const support::Json* v = row.find(k);
    if (v != nullptr && v->is_string()) return v->as_string();
    return std::nullopt;
  };
  SUPPORT_TRY_ASSIGN(support::Json updated,
                     people::persist_contact_addresses(ctx, *id, devices, mailbox, key_of("peerPublicKey"),
                                                       key_of("peerProtocolBundles")));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(std::move(updated));
}

ApiResult<Response> contacts_backfill(Context ctx) {
  SUPPORT_TRY_ASSIGN(bool changed, people::backfill_contacts(ctx));
  // Listed after the backfill so that the answer shows the patched rows.
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::contacts_list(ctx.db));
  return Response::ok(sorted_object({{"changed", changed}, {"contacts", support::Json::array(std::move(rows))}}));
}

}  // namespace api_core::routes::person

namespace api_core::people {

// Creates or updates a device row and returns it as stored. A repeat that brings nothing new
// returns the existing row without a write. Pushing is left to the callers.
ApiResult<support::Json> upsert_device(Context& ctx, const PeerDevice& device) {
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::devices_list(ctx.db));
  const support::Json* stored = find_by_id(rows, device.id);
  const bool exists = stored != nullptr;
  const auto now = static_cast<long long>(support::now_ms());
  // A creation time below 1 counts as not set and becomes the current time. It is used only for a
  // new row; an update leaves the stored creation time alone.
  const long long created = device.created_at >= 1 ? device.created_at : now;
  long long seen = device.last_seen_at >= 1 ? device.last_seen_at : now;
  if (exists) {
    const support::Json* stamp = stored->find("lastSeenAt");
    // A missing or non-integer stamp counts as 0, so such a row is compared as if it had never
    // been seen.
    const long long stored_seen = stamp != nullptr && stamp->is_integer() ? stamp->as_int() : 0;
    // When last_seen_moves says no, the stored time is kept. That is also what allows the
    // comparison below to succeed: without it, a device ensured twice in a row would differ by its
    // time alone and be written again.
    if (!last_seen_moves(stored_seen, seen)) seen = stored_seen;
    // A device that says again what its row holds writes nothing.
    if (seen == stored_seen && text_or_empty(*stored, "label") == device.label &&
        text_or_empty(*stored, "platform") == device.platform &&
        text_or_empty(*stored, "onionAddress") == device.onion_address &&
        text_or_empty(*stored, "retiredProfileId") == device.retired_profile_id)
      return *stored;
  }
  // Holds what both mutations share. createdAt is added only in the create branch, because the
  // update mutation does not declare that variable.
  support::Json vars = support::Json::object({{"id", device.id},
                                              {"label", device.label},
                                              {"platform", device.platform},
                                              {"onionAddress", device.onion_address},
                                              {"lastSeenAt", seen},
                                              {"retiredProfileId", device.retired_profile_id}});
  std::string_view text;
  // Names the reply member that belongs to the chosen mutation. It has to change together with the
  // text, or the written row would not be found in the reply.
  std::string_view member;
  if (exists) {
    text =
        "mutation($id: ID!, $label: String, $platform: String, $onionAddress: String, $lastSeenAt: Int, "
        "$retiredProfileId: String) {\n                updateDevice(id: $id, label: $label, platform: $platform, "
        "onionAddress: $onionAddress, lastSeenAt: $lastSeenAt, retiredProfileId: $retiredProfileId) {\n"
        "                    id label platform onionAddress createdAt lastSeenAt retiredProfileId\n"
        "                }\n            }";
    member = "updateDevice";
  } else {
    vars.push("createdAt", created);
    text =
        "mutation($id: ID!, $label: String, $platform: String, $onionAddress: String, $createdAt: Int, "
        "$lastSeenAt: Int, $retiredProfileId: String) {\n                createDevice(id: $id, label: $label, "
        "platform: $platform, onionAddress: $onionAddress, createdAt: $createdAt, lastSeenAt: $lastSeenAt, "
        "retiredProfileId: $retiredProfileId) {\n                    id label platform onionAddress createdAt "
        "lastSeenAt retiredProfileId\n                }\n            }";
    member = "createDevice";
  }
  SUPPORT_TRY_ASSIGN(support::Json response, db_ops::query(ctx.db, text, std::move(vars)));
  SUPPORT_TRY_ASSIGN(const support::Json* data, db_ops::gql_ok(response));
  const support::Json* written = data->is_object() ? data->find(member) : nullptr;
  return written != nullptr ? *written : support::Json();
}

// Reads the list of retired profile ids, which is stored as the text of a JSON array. Blank,
// unreadable or non-array text gives an empty list, not an error.
std::vector<std::string> read_retired_ids(std::string_view text) {
  const std::string t = trim_text(text);
  if (t.empty()) return {};
  auto json = support::parse_json(t);
  if (!json || !json->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : json->items()) {
    // One item of another type discards the whole list: ["a", 1] gives nothing, not just "a".
    if (!item.is_string()) return {};
    out.push_back(item.as_string());
  }
  return out;
}

}  // namespace api_core::people

namespace api_core::routes::person {
namespace {

// The inverse of read_retired_ids apart from the final dump. The range constructor turns each
// string into its own Json value.
support::Json texts_json(const std::vector<std::string>& texts) {
  std::vector<support::Json> items(texts.begin(), texts.end());
  return support::Json::array(std::move(items));
}

}  // namespace

// The deviceId in the answer comes from the session, so the caller can tell which of the listed
// devices is the one in use.
ApiResult<Response> devices_list(Context ctx) {
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::devices_list(ctx.db));
  return Response::ok(
      sorted_object({{"deviceId", ctx.session.device_id}, {"devices", support::Json::array(std::move(rows))}}));
}

// Registers the device this session runs on and makes it the session's current device.
ApiResult<Response> devices_ensure(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> id_text, label, platform, onion;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("id", id_text), support::optional("label", label),
                                       support::optional("platform", platform),
                                       support::optional("onionAddress", onion)}));
  const std::string id = trim_text(id_text.value_or(""));
  if (id.empty()) return std::unexpected(ApiError::bad_request("id required"));
  people::PeerDevice device;
  device.id = id;
  // The default label applies only when the member is absent; a label sent as an empty string is
  // kept as empty.
  device.label = label.value_or("Device");
  device.platform = platform.value_or("");
  device.onion_address = onion.value_or("");
  SUPPORT_TRY_ASSIGN(support::Json written, people::upsert_device(ctx, device));
  // Set only after the row has been written, so a failed write leaves the session with its
  // previous device id.
  ctx.session.device_id = id;
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"device", std::move(written)}, {"deviceId", ctx.session.device_id}}));
}

ApiResult<Response> retired_ids(Context ctx) {
  SUPPORT_TRY_ASSIGN(auto profile, db_ops::profile_public(ctx.db));
  // Having no profile yet is not an error here and gives an empty list.
  const std::string text = profile ? text_or_empty(*profile, "retiredProfileIds") : std::string();
  return Response::ok(sorted_object({{"retiredProfileIds", texts_json(people::read_retired_ids(text))}}));
}

// Gathers the mailbox's profile, contacts, groups, devices and messages into one object. Its
// members correspond to what the merge routes take as a side.
ApiResult<Response> devices_snapshot(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(auto profile_doc, db_ops::profile_public(ctx.db));
  // An empty object stands in for a missing profile, so the lookups below give empty texts and the
  // snapshot is still produced.
  const support::Json profile = profile_doc ? *profile_doc : support::Json::object();
  std::optional<bool> include_secrets;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("includeSecrets", include_secrets)}));
  const bool with_secrets = include_secrets.value_or(false);
  // This query is needed even for a snapshot without secrets, since displayName and handle are
  // read from the same record as the private key.
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(ctx.db, "{ profileSecrets { displayName handle privateKey protocolSecrets } }",
                                   support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* data, db_ops::gql_ok(response));
  const support::Json* found = data->is_object() ? data->find("profileSecrets") : nullptr;
  const support::Json secrets = found != nullptr && found->is_object() ? *found : support::Json::object();
  SUPPORT_TRY_ASSIGN(auto contacts, db_ops::contacts_list(ctx.db));
  SUPPORT_TRY_ASSIGN(auto groups, db_ops::groups_list(ctx.db));
  SUPPORT_TRY_ASSIGN(auto devices, db_ops::devices_list(ctx.db));
  SUPPORT_TRY_ASSIGN(auto inbox, db_ops::inbox_list(ctx.db));
  SUPPORT_TRY_ASSIGN(auto outbound, db_ops::outbound_list(ctx.db));
  std::vector<support::Json::Member> members{
      {"profileId", text_or_empty(profile, "id")},
      {"publicKey", text_or_empty(profile, "publicKey")},
      {"protocolBundles", text_or_empty(profile, "protocolBundles")},
      {"displayName", text_or_empty(secrets, "displayName")},
      {"handle", text_or_empty(secrets, "handle")},
      {"retiredProfileIds", texts_json(people::read_retired_ids(text_or_empty(profile, "retiredProfileIds")))},
      {"contacts", support::Json::array(std::move(contacts))},
      {"groups", support::Json::array(std::move(groups))},
      {"devices", support::Json::array(std::move(devices))},
      {"inbox", support::Json::array(std::move(inbox))},
      {"sent", support::Json::array(std::move(outbound))},
  };
  // The private key and protocol secrets join the answer only on an explicit true. Without them,
  // survivor_keys accepts this side as the survivor only if it has no public key or has the one
  // this session already uses.
  if (with_secrets) {
    members.emplace_back("privateKey", text_or_empty(secrets, "privateKey"));
    members.emplace_back("protocolSecrets", text_or_empty(secrets, "protocolSecrets"));
  }
  return Response::ok(sorted_object(std::move(members)));
}

}  // namespace api_core::routes::person

#include "people/merge.hpp"

namespace api_core::routes::person {
namespace {

// Both sides come from the request body, not from the database, so the plan reflects the snapshots
// the caller sent.
struct MergeRequest {
  people::MailboxSide local;
  people::MailboxSide remote;
  people::Survivor survivor;
};

// Shared by preview and apply, so both read the same request in the same way. Only apply passes a
// place for the confirm flag.
ApiResult<MergeRequest> merge_request(const Context& ctx, std::optional<bool>* confirm = nullptr) {
  std::optional<support::Json> local, remote;
  std::optional<std::string> survivor;
  // Receives the flag when the caller does not want it, so the preview route can be sent the same
  // body as apply.
  std::optional<bool> unused;
  SUPPORT_TRY(request::read(ctx.body, {request::present("local", local), request::present("remote", remote),
                                       support::optional("survivor", survivor),
                                       support::optional("confirm", confirm != nullptr ? *confirm : unused)}));
  // An absent side is handed on as a default Json value, which leaves it to side_from_json to
  // decide what an empty side looks like.
  auto side = [](const std::optional<support::Json>& v) { return people::side_from_json(v ? *v : support::Json()); };
  MergeRequest r{side(local), side(remote), people::Survivor::Local};
  // The Local set above is only a starting value. survivor_from makes the choice, including what
  // applies when the request names no survivor.
  SUPPORT_TRY_ASSIGN(r.survivor, people::survivor_from(survivor ? support::Json::object({{"survivor", *survivor}})
                                                                  : support::Json::object()));
  return r;
}

// The survivor's identity as this device will hold it after the merge: its
// keys when the snapshot carries its secrets, nothing to adopt when the
// survivor is this device's own identity. Read before anything is written, so
// that a merge this device cannot finish leaves the mailbox as it was.
struct SurvivorKeys {
  std::vector<std::uint8_t> private_key;
  std::vector<std::uint8_t> public_key;
};

// There are three outcomes: keys to adopt, nothing to adopt, or a refusal. It writes nothing, so
// apply can ask it before the first change.
ApiResult<std::optional<SurvivorKeys>> survivor_keys(const Context& ctx, const people::MailboxSide& s) {
  // Both secrets are needed to act as the survivor. With only one of them, the side is handled
  // like a snapshot without secrets.
  if (!trim_text(s.private_key).empty() && !trim_text(s.protocol_secrets).empty()) {
    const ApiError incomplete = ApiError::bad_request("survivor identity is incomplete");
    auto private_key = support::base64_decode(s.private_key);
    // Text that does not decode, or that decodes to fewer than 64 bytes, is refused before it
    // could replace a working key in the session.
    if (!private_key || private_key->size() < 64) return std::unexpected(incomplete);
    if (trim_text(s.public_key).empty()) return std::unexpected(incomplete);
    auto public_key = support::base64_decode(s.public_key);
    if (!public_key || public_key->empty()) return std::unexpected(incomplete);
    return SurvivorKeys{std::move(*private_key), std::move(*public_key)};
  }
  if (trim_text(s.public_key).empty()) return std::nullopt;
  // The same public key means this session already holds the matching private key. The comparison
  // is on the base64 text, so the snapshot has to spell the key as this device would.
  if (s.public_key == support::base64_encode(ctx.session.public_key)) return std::nullopt;
  return std::unexpected(
      ApiError::bad_request("survivor secrets are not on this device; open that mailbox with the same password"));
}

// Makes the survivor's identity the one this device uses, first in the database and then in the
// session. The session is changed only after both mutations succeed, so a failed write does not
// leave it on keys that were not stored.
ApiResult<void> adopt_survivor_secrets(Context& ctx, const people::MailboxSide& s, SurvivorKeys keys) {
  SUPPORT_TRY_ASSIGN(support::Json pub,
                     db_ops::query(ctx.db,
                                   "mutation($publicKey: String!, $protocolBundles: String) {\n"
                                   "            updateProfilePublic(publicKey: $publicKey, protocolBundles: "
                                   "$protocolBundles) { id publicKey }\n        }",
                                   support::Json::object(
                                       {{"publicKey", s.public_key}, {"protocolBundles", s.protocol_bundles}})));
  SUPPORT_TRY(db_ops::gql_ok(pub));
  // An empty name or handle from the snapshot is replaced by "Me" or "me", so the adopted profile
  // does not end up without either.
  SUPPORT_TRY_ASSIGN(
      support::Json sec,
      db_ops::query(ctx.db,
                    "mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: "
                    "String) {\n            updateProfileSecrets(displayName: $displayName, handle: $handle, "
                    "privateKey: $privateKey, protocolSecrets: $protocolSecrets) { displayName }\n        }",
                    support::Json::object({{"displayName", s.display_name.empty() ? "Me" : s.display_name},
                                           {"handle", s.handle.empty() ? "me" : s.handle},
                                           {"privateKey", s.private_key},
                                           {"protocolSecrets", s.protocol_secrets}})));
  SUPPORT_TRY(db_ops::gql_ok(sec));
  // The old key is wiped before the assignment, because moving a new vector in would release the
  // old memory without clearing it.
  support::secure_wipe(ctx.session.private_key);
  ctx.session.private_key = std::move(keys.private_key);
  ctx.session.public_key = std::move(keys.public_key);
  // Both protocol texts are replaced together with the keys. They belong to the same identity, and
  // the safety number is computed from the session's key and bundles as a pair.
  ctx.session.protocol_bundles = s.protocol_bundles;
  ctx.session.protocol_secrets = s.protocol_secrets;
  return {};
}

}  // namespace

// Computes the same plan that apply would act on and returns it, without storing it or changing
// any records.
ApiResult<Response> devices_merge_preview(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  SUPPORT_TRY_ASSIGN(MergeRequest r, merge_request(ctx));
  return Response::ok(people::plan_json(people::preview_merge(r.local, r.remote, r.survivor)));
}

// Carries out a merge in a fixed order: plan, confirmation, checks, records, identity, push. The
// plan is computed again from the request, so it does not depend on an earlier preview.
ApiResult<Response> devices_merge_apply(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<bool> confirm_flag;
  SUPPORT_TRY_ASSIGN(MergeRequest r, merge_request(ctx, &confirm_flag));
  const bool confirm = confirm_flag.value_or(false);
  const people::MergePlan plan = people::preview_merge(r.local, r.remote, r.survivor);
  // Conflicts without a confirmation are a normal answer, not an error. The caller gets the plan
  // to show and can repeat the request with confirm set; nothing has been written by then.
  if (!plan.conflicts.empty() && !confirm) {
    return Response::ok(
        sorted_object({{"applied", false}, {"needsConfirm", true}, {"plan", people::plan_json(plan)}}));
  }
  // A reference into r, which lives until the end of the handler, so the side and its secrets are
  // not copied.
  const people::MailboxSide& s = r.survivor == people::Survivor::Local ? r.local : r.remote;
  const auto retired = people::retired_after_merge(s.retired_profile_ids, plan.retired_profile_id);
  // Everything that can refuse the merge is asked before the first write.
  SUPPORT_TRY_ASSIGN(std::optional<SurvivorKeys> keys, survivor_keys(ctx, s));
  SUPPORT_TRY_ASSIGN(auto profile, db_ops::profile_public(ctx.db));
  // The retired list is stored here only if the open profile is the survivor, by either its stored
  // id or the session's.
  if (profile && (db_ops::str_field(*profile, "id") == plan.survivor_profile_id ||
                  ctx.session.profile_id == plan.survivor_profile_id)) {
    // The list is stored as JSON text, the form read_retired_ids expects when the routes read it
    // back.
    SUPPORT_TRY_ASSIGN(support::Json response,
                       db_ops::query(ctx.db,
                                     "mutation($retiredProfileIds: String) {\n                        "
                                     "updateProfilePublic(retiredProfileIds: $retiredProfileIds) { id "
                                     "retiredProfileIds }\n                    }",
                                     support::Json::object({{"retiredProfileIds", texts_json(retired).dump()}})));
    SUPPORT_TRY(db_ops::gql_ok(response));
  }
  for (const auto& row : plan.devices) {
    // Rows that do not read as a device are passed over, while a failed write stops the merge
    // before the remaining records and the identity change.
    if (auto device = people::device_from_json(row)) SUPPORT_TRY(people::upsert_device(ctx, *device));
  }
  SUPPORT_TRY(people::persist_merged_records(ctx, plan));
  // The identity changes last, so the session keeps its previous keys until the merged records are
  // stored. Empty keys mean the survivor is already in use here and nothing is adopted.
  if (keys) SUPPORT_TRY(adopt_survivor_secrets(ctx, s, std::move(*keys)));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"applied", true},
                                     {"needsConfirm", false},
                                     {"retiredProfileIds", texts_json(retired)},
                                     {"plan", people::plan_json(plan)}}));
}

// Encoding the bytes again admits only one spelling of a challenge. In base64, "QQ==" and "QR=="
// can decode to the same byte, but only the first is what the encoder produces.
bool is_live_hello_challenge(std::string_view challenge) {
  auto bytes = support::base64_decode(challenge);
  return bytes && bytes->size() == kLiveHelloChallengeBytes && support::base64_encode(*bytes) == challenge;
}

// Builds the exact text that is signed and verified. Both sides must come through here, because a
// single differing byte makes the signature fail. Base64 has no newline in its alphabet, so the
// first one after the challenge marks where the profile id starts.
std::string live_hello_message(std::string_view challenge, std::string_view profile_id) {
  std::string out(kLiveHelloSignaturePrefix);
  out += challenge;
  out += '\n';
  out += profile_id;
  return out;
}

// Checks that the holder of public_key signed this challenge for this profile id. Malformed input
// gives false like a wrong signature does, so callers have one failure to handle.
bool live_hello_proven(std::string_view public_key, std::string_view challenge, std::string_view profile_id,
                       std::string_view proof) {
  // These checks need no key work and come first. A blank profile id is refused because the proof
  // would then be tied to no profile.
  if (!is_live_hello_challenge(challenge) || trim_text(profile_id).empty() || proof.empty()) return false;
  auto key = support::base64_decode(trim_text(public_key));
  auto signature = support::base64_decode(proof);
  if (!key || key->empty() || !signature) return false;
  // The profile id goes in as received, untrimmed, so it has to match the signer's text byte for
  // byte.
  const std::string message = live_hello_message(challenge, profile_id);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  return crypto_core::rsa::verify(*key, std::span<const std::uint8_t>(bytes, message.size()), *signature);
}

// Signs with the profile key, but only texts that are recognisably hellos. The caller sends either
// a complete message with the hello prefix or a challenge from which the text is built here.
ApiResult<Response> peer_hello_signature(Context ctx) {
  SUPPORT_TRY(refuse_peer(ctx));
  std::optional<std::string> message, challenge;
  SUPPORT_TRY(request::read(ctx.body,
                            {support::optional("message", message), support::optional("challenge", challenge)}));
  if (challenge) {
    // Sending both is refused, since it would be unclear which of the two the returned signature
    // covers.
    if (message) return std::unexpected(ApiError::bad_request("message: not a hello to sign"));
    if (!is_live_hello_challenge(*challenge)) return std::unexpected(ApiError::bad_request("challenge: not a challenge"));
  } else if (!message || !message->starts_with(kHelloSignaturePrefix)) {
    return std::unexpected(ApiError::bad_request("message: not a hello to sign"));
  }
  // Checked before signing, because without a profile there is no private key to sign with.
  if (!ctx.session.has_profile()) return std::unexpected(ApiError::unauthorized("no profile key"));
  // For a challenge, the profile id comes from the session and not from the request, so the
  // signature can only speak for the profile that is open here.
  const std::string text = challenge ? live_hello_message(*challenge, ctx.session.profile_id) : *message;
  // The span built from this pointer does not own its bytes, so text has to stay alive until the
  // signing is done.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto signature = crypto_core::rsa::sign(ctx.session.private_key, std::span<const std::uint8_t>(bytes, text.size()));
  if (!signature) return std::unexpected(ApiError::from(signature.error()));
  return Response::ok(sorted_object({{"signature", support::base64_encode(*signature)}}));
}

}  // namespace api_core::routes::person
