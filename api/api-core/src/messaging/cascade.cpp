#include "messaging/cascade.hpp"

#include <algorithm>
#include <map>

#include "api_core/db_ops.hpp"
#include "api_core/session.hpp"
#include "crypto_cascade/peer.hpp"
#include "crypto_cascade/wire.hpp"
#include "db_core/git/backend.hpp"
#include "messaging/common.hpp"
#include "people/contact_ops.hpp"
#include "people/peer_reader.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace api_core::messaging {

using support::Json;

ApiResult<std::optional<ProtocolSecrets>> local_secrets(const Context& ctx) {
  if (trim_text(ctx.session.protocol_secrets).empty()) return std::optional<ProtocolSecrets>();
  auto secrets = ProtocolSecrets::from_json(ctx.session.protocol_secrets);
  if (!secrets) return std::unexpected(ApiError::crypto("invalid protocol secrets"));
  if (!crypto_cascade::ensure_signed_prekeys(*secrets)) {
    return std::unexpected(ApiError::crypto("prekey refresh failed"));
  }
  return std::optional<ProtocolSecrets>(std::move(*secrets));
}

std::optional<Json> profile_from_contact_fields(const Json& contact) {
  const Json* key = contact.is_object() ? contact.find("peerPublicKey") : nullptr;
  if (key == nullptr || !key->is_string() || key->as_string().empty()) return std::nullopt;
  return Json::object({{"id", text_of(contact, "peerProfileId")},
                       {"publicKey", key->as_string()},
                       {"protocolBundles", text_of(contact, "peerProtocolBundles")}});
}

namespace {

// The keys the contact's repository publishes now, when they are the
// verified profile's: keys published for another profile are nobody's to take.
std::optional<Json> published_profile(const Context& ctx, const Json& contact) {
  const std::optional<std::string> url = peer::poll_mailbox(text_of(contact, "gitUrl"), text_of(contact, "gitMailbox"));
  if (!url || !contact_verified(contact)) return std::nullopt;
  auto published = peer::load_profile_public(ctx.peers, ctx.session, text_of(contact, "id"), *url,
                                             text_of(contact, "username"), text_of(contact, "token"), false);
  const std::string profile_id = text_of(contact, "peerProfileId");
  if (!published || text_of(*published, "id") != profile_id || text_of(*published, "publicKey").empty()) {
    return std::nullopt;
  }
  return Json::object({{"id", profile_id},
                       {"publicKey", text_of(*published, "publicKey")},
                       {"protocolBundles", text_of(*published, "protocolBundles")}});
}

}  // namespace

ApiResult<ContactMaterial> peer_material(const Context& ctx, const Json& contact) {
  // What the repository publishes is judged as a contact's hello would be.
  // Nothing stored yet (verified by its address, never greeted): the
  // published keys are taken and kept. The same identity with other prekeys
  // or key package (used up or rotated): the published ones are the live
  // ones, and a session started on the stored ones could not be opened. Any
  // other identity: the stored keys stay until the user accepts the new one.
  const std::optional<Json> stored = profile_from_contact_fields(contact);
  std::optional<Json> profile = stored;
  if (std::optional<Json> published = published_profile(ctx, contact)) {
    const std::string stored_key = stored ? text_of(*stored, "publicKey") : std::string();
    const std::string stored_bundles = stored ? text_of(*stored, "protocolBundles") : std::string();
    const std::string key = text_of(*published, "publicKey");
    const std::string bundles = text_of(*published, "protocolBundles");
    if (people::hello_trust(stored_key, stored_bundles, key, bundles) != people::HelloTrust::Mismatch) {
      if (stored_key != key || stored_bundles != bundles) {
        SUPPORT_TRY(people::store_contact_keys(ctx.db, text_of(contact, "id"), key, bundles));
      }
      profile = std::move(published);
    }
  }
  if (!profile) return std::unexpected(ApiError::crypto("peer publicKey missing"));
  auto key = support::base64_decode(text_of(*profile, "publicKey"));
  if (!key) return std::unexpected(ApiError::crypto("invalid peer publicKey encoding"));
  ContactMaterial out;
  out.rsa_public_key = *key;
  const std::string bundles = text_of(*profile, "protocolBundles");
  if (trim_text(bundles).empty()) return out;
  auto material = PeerPublicMaterial::from_profile(*key, bundles);
  if (!material) return std::unexpected(ApiError::crypto("invalid peer protocol bundles"));
  out.bundles = std::move(*material);
  return out;
}

namespace {

struct SessionTable {
  std::string_view list;
  std::string_view member;
  std::string_view key;
  std::string_view serialize_error;
  std::string_view create;
  std::string_view update;
};

constexpr SessionTable kContactTable{
    "{ protocolSessions { id contactId state } }", "protocolSessions", "contactId", "session serialize",
    "mutation($contactId: ID!, $state: String!) {\n                createProtocolSession(contactId: $contactId, state: $state) { id }\n            }",
    "mutation($id: ID!, $state: String!) {\n                updateProtocolSession(id: $id, state: $state) { id }\n            }"};
constexpr SessionTable kGroupTable{
    "{ groupProtocolSessions { id groupId state } }", "groupProtocolSessions", "groupId", "group session serialize",
    "mutation($groupId: ID!, $state: String!) {\n                createGroupProtocolSession(groupId: $groupId, state: $state) { id }\n            }",
    "mutation($id: ID!, $state: String!) {\n                updateGroupProtocolSession(id: $id, state: $state) { id }\n            }"};

template <typename S>
ApiResult<Loaded<S>> load_session(const Database& db, const SessionTable& t, const std::string& key) {
  SUPPORT_TRY_ASSIGN(Json response, db_ops::query(db, t.list, Json::object()));
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::gql_first_list(response, t.member));
  Loaded<S> out;
  const Json* row = find_row(rows, t.key, key);
  if (row == nullptr) return out;
  out.row_id = db_ops::str_field(*row, "id");
  if (std::optional<std::string> state = db_ops::str_field(*row, "state")) {
    // An unreadable state starts over in the same row.
    if (auto parsed = S::from_json(*state)) out.session = std::move(*parsed);
  }
  return out;
}

template <typename S>
ApiResult<void> save_session(const Database& db, const SessionTable& t, const std::optional<std::string>& row_id,
                             const std::string& key, const S& session) {
  auto text = session.to_json();
  if (!text) return std::unexpected(ApiError::crypto(std::string(t.serialize_error)));
  ApiResult<Json> response = row_id ? db_ops::query(db, t.update, Json::object({{"id", *row_id}, {"state", *text}}))
                                    : db_ops::query(db, t.create, Json::object({{std::string(t.key), key}, {"state", *text}}));
  if (!response) return std::unexpected(std::move(response).error());
  SUPPORT_TRY(db_ops::gql_ok(*response));
  return {};
}

mls_core::MlsSecrets mls_secrets_of(const ProtocolSecrets& s) { return {s.mls_identity, s.mls_key_package}; }

}  // namespace

ApiResult<Loaded<ContactSession>> load_contact_session(const Database& db, const std::string& contact_id) {
  return load_session<ContactSession>(db, kContactTable, contact_id);
}
ApiResult<void> save_contact_session(const Database& db, const std::optional<std::string>& row_id,
                                     const std::string& contact_id, const ContactSession& session) {
  return save_session(db, kContactTable, row_id, contact_id, session);
}
namespace {

bool has_ratchets(const ContactSession& s) { return s.signal && s.pqxdh && s.mls_group_state; }

// Where the session a contact started itself is kept, beside ours: no
// contact id (a store-made id) holds this character.
std::string started_session_key(const std::string& contact_id) { return contact_id + "#started"; }
// Where the sessions the last two resets left are kept, newest first, until
// the contact's text opens on the new one. Two: a reset may end a session of
// ours the contact never answered while the one before it still has texts
// on their way.
constexpr std::size_t kKeptSessions = 2;
std::string kept_session_key(const std::string& contact_id, std::size_t slot) {
  return contact_id + (slot == 0 ? "#previous" : "#previous" + std::to_string(slot + 1));
}

ApiResult<KeptSessions> load_kept_sessions(const Database& db, const std::string& contact_id) {
  KeptSessions out;
  for (std::size_t i = 0; i < kKeptSessions; ++i) {
    SUPPORT_TRY_ASSIGN(Loaded<ContactSession> loaded, load_contact_session(db, kept_session_key(contact_id, i)));
    out.push_back(std::move(loaded));
  }
  return out;
}

ApiResult<void> save_kept_sessions(const Database& db, const std::string& contact_id, const KeptSessions& kept) {
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i].row_id && !has_ratchets(kept[i].session)) continue;
    SUPPORT_TRY(save_contact_session(db, kept[i].row_id, kept_session_key(contact_id, i), kept[i].session));
  }
  return {};
}

// The session newest in the list, the others moved down and the oldest
// dropped.
void keep_first(KeptSessions& kept, ContactSession session) {
  session.unanswered_start.reset();
  for (std::size_t i = kept.size(); i-- > 1;) kept[i].session = std::move(kept[i - 1].session);
  kept[0].session = std::move(session);
}

}  // namespace

ApiResult<void> reset_contact_session(const Database& db, const std::string& contact_id) {
  SUPPORT_TRY_ASSIGN(Loaded<ContactSession> loaded, load_contact_session(db, contact_id));
  // What the contact sealed on the session before it learnt of the reset
  // (a rotation's texts that crossed, a mailbox read late) is still on its
  // way: the session is kept aside for it. A reset of a session not yet
  // running keeps the one kept before.
  if (has_ratchets(loaded.session)) {
    SUPPORT_TRY_ASSIGN(KeptSessions kept, load_kept_sessions(db, contact_id));
    keep_first(kept, std::move(loaded.session));
    SUPPORT_TRY(save_kept_sessions(db, contact_id, kept));
  }
  SUPPORT_TRY(save_contact_session(db, loaded.row_id, contact_id, ContactSession{}));
  SUPPORT_TRY_ASSIGN(Loaded<ContactSession> started, load_contact_session(db, started_session_key(contact_id)));
  if (!started.row_id) return {};
  return save_contact_session(db, started.row_id, started_session_key(contact_id), ContactSession{});
}

ApiResult<void> write_session_step(const Database& db) {
  if (const db_core::GitBackend* git = db.git(); git != nullptr)
    if (auto written = git->flush_from(db.backend()); !written) return std::unexpected(ApiError::from(written.error()));
  return {};
}

ApiResult<Loaded<GroupSession>> load_group_session(const Database& db, const std::string& group_id) {
  return load_session<GroupSession>(db, kGroupTable, group_id);
}
ApiResult<void> save_group_session(const Database& db, const std::optional<std::string>& row_id,
                                   const std::string& group_id, const GroupSession& session) {
  return save_session(db, kGroupTable, row_id, group_id, session);
}

ApiResult<std::string> encrypt_to_contact(Context& ctx, const Json& contact, std::span<const std::uint8_t> plaintext) {
  const std::string contact_id = text_of(contact, "id");
  SUPPORT_TRY_ASSIGN(ContactMaterial material, peer_material(ctx, contact));
  SUPPORT_TRY_ASSIGN(std::optional<ProtocolSecrets> secrets, local_secrets(ctx));
  if (!secrets) return std::unexpected(ApiError::crypto("missing protocol secrets"));
  if (!material.bundles) return std::unexpected(ApiError::crypto("peer protocol bundles missing; cannot encrypt"));
  SUPPORT_TRY_ASSIGN(Loaded<ContactSession> loaded, load_contact_session(ctx.db, contact_id));
  auto sealed = crypto_cascade::encrypt_for_peer(plaintext, *secrets, ctx.session.private_key, *material.bundles,
                                                 loaded.session);
  if (!sealed) return std::unexpected(ApiError::crypto("cascade encrypt failed"));
  SUPPORT_TRY(save_contact_session(ctx.db, loaded.row_id, contact_id, loaded.session));
  return std::move(*sealed);
}

namespace {
// The group message inside, and the secrets to store when the opening
// changed them.
ApiResult<OpenedMessage> finish_opened(Context& ctx, OpenedMessage out, support::Bytes plain,
                                       std::optional<ProtocolSecrets> secrets, const ContactMaterial& material);
}  // namespace

ApiResult<OpenedMessage> open_from_contact(Context& ctx, const std::string& contact_id, const std::string& ciphertext,
                                           const std::optional<Json>& given) {
  // Read once, for the check and the opening: a sealed file is megabytes.
  auto envelope = support::parse_json(ciphertext);
  if (!envelope || !crypto_cascade::wire::is_cascade_wire_value(*envelope)) {
    return std::unexpected(ApiError::crypto("unsupported ciphertext; cascade v4 required"));
  }
  SUPPORT_TRY_ASSIGN(std::optional<ProtocolSecrets> secrets, local_secrets(ctx));
  if (!secrets) return std::unexpected(ApiError::crypto("missing protocol secrets"));
  Json contact;
  if (given) {
    contact = *given;
  } else {
    SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
    const Json* row = find_row(contacts, "id", contact_id);
    if (row == nullptr) return std::unexpected(ApiError::not_found("contact not found"));
    contact = *row;
  }
  SUPPORT_TRY_ASSIGN(ContactMaterial material, peer_material(ctx, contact));
  if (!material.bundles) return std::unexpected(ApiError::crypto("peer protocol bundles missing"));
  OpenedMessage out;
  out.contact_id = contact_id;
  SUPPORT_TRY_ASSIGN(out.contact, load_contact_session(ctx.db, contact_id));
  // The sessions resets left are tried first: a text sealed on one may
  // carry the start of it, which the emptied session would take up as new
  // and then hold against the contact's real new start.
  SUPPORT_TRY_ASSIGN(KeptSessions kept, load_kept_sessions(ctx.db, contact_id));
  bool any_kept = false;
  for (Loaded<ContactSession>& old_session : kept) {
    if (!has_ratchets(old_session.session)) continue;
    any_kept = true;
    ContactSession work = old_session.session;
    ProtocolSecrets work_secrets = *secrets;
    auto old = crypto_cascade::decrypt_from_peer(ciphertext, work_secrets, ctx.session.private_key,
                                                 *material.bundles, work);
    // Opened on the kept session itself, not on one its start replaced.
    if (old && work.we_are_initiator == old_session.session.we_are_initiator &&
        work.taken_start == old_session.session.taken_start) {
      *secrets = std::move(work_secrets);
      old_session.session = std::move(work);
      out.keep_stored_session = true;
      out.kept = std::move(kept);
      return finish_opened(ctx, std::move(out), std::move(*old), *secrets, material);
    }
  }
  // A responder's session that a fresh start of the contact's replaces is
  // kept aside for what the contact sealed on it before.
  std::optional<ContactSession> answered;
  if (has_ratchets(out.contact.session) && !out.contact.session.we_are_initiator) answered = out.contact.session;
  auto plain = crypto_cascade::decrypt_read_from_peer(std::move(*envelope), *secrets, ctx.session.private_key,
                                                 *material.bundles, out.contact.session);
  const auto took_kept_start = [&] {
    return std::ranges::any_of(kept, [&](const Loaded<ContactSession>& k) {
      return has_ratchets(k.session) && k.session.taken_start && k.session.taken_start == out.contact.session.taken_start;
    });
  };
  if (plain && took_kept_start()) {
    // The start of a kept session, taken up again by the emptied one: a
    // copy of a text the kept session has opened already.
    return std::unexpected(ApiError::crypto("cascade decrypt failed"));
  }
  if (plain && answered && out.contact.session.taken_start != answered->taken_start) {
    keep_first(kept, std::move(*answered));
    out.kept = std::move(kept);
  } else if (plain && any_kept) {
    // The contact's text opened on the new session: it has left the old ones.
    for (Loaded<ContactSession>& k : kept) k.session = ContactSession{};
    out.kept = std::move(kept);
  }
  if (!plain && out.contact.session.we_are_initiator) {
    // Both sides wrote first and the contact's side yielded: the contact now
    // answers our session, but what it sealed before it learnt of ours was
    // sealed on a session of its own, started by its first message. That
    // session is kept beside ours, so that each such message opens, not only
    // the first; a contact that started afresh replaces it.
    SUPPORT_TRY_ASSIGN(Loaded<ContactSession> started, load_contact_session(ctx.db, started_session_key(contact_id)));
    if (started.session.signal && started.session.pqxdh) {
      ContactSession work = started.session;
      plain = crypto_cascade::decrypt_from_peer(ciphertext, *secrets, ctx.session.private_key, *material.bundles,
                                                work);
      if (plain) started.session = std::move(work);
    }
    if (!plain) {
      ContactSession scratch;
      plain = crypto_cascade::decrypt_from_peer(ciphertext, *secrets, ctx.session.private_key, *material.bundles,
                                                scratch);
      if (plain) started.session = std::move(scratch);
    }
    if (plain) {
      out.keep_stored_session = true;
      out.started = std::move(started);
    }
  }
  if (!plain) return std::unexpected(ApiError::crypto("cascade decrypt failed"));
  return finish_opened(ctx, std::move(out), std::move(*plain), *secrets, material);
}

namespace {

ApiResult<OpenedMessage> finish_opened(Context& ctx, OpenedMessage out, support::Bytes plain,
                                       std::optional<ProtocolSecrets> secrets, const ContactMaterial& material) {
  out.plaintext = std::move(plain);
  if (mls_core::GroupMlsEnvelope::is_envelope(out.plaintext)) {
    auto envelope = mls_core::GroupMlsEnvelope::from_bytes(out.plaintext);
    if (!envelope) return std::unexpected(ApiError::crypto("invalid group-mls envelope"));
    SUPPORT_TRY_ASSIGN(Loaded<GroupSession> group, load_group_session(ctx.db, envelope->group_id));
    mls_core::MlsSecrets mls = mls_secrets_of(*secrets);
    auto payload = mls_core::decrypt_group_payload(out.plaintext, mls, group.session);
    if (!payload) return std::unexpected(ApiError::crypto(std::string(kGroupDecryptFailed)));
    // A member may pass on what another member sent to it; opening that copy
    // would spend the key of the real sender's own copy, and file the message
    // under the wrong contact. Nothing is stored before this check.
    if (support::to_string(payload->sender_label) !=
        mls_core::peer_mls_label(material.bundles->signal_identity_public)) {
      return std::unexpected(ApiError::crypto(std::string(kGroupSenderMismatch)));
    }
    secrets->mls_identity = mls.mls_identity;
    secrets->mls_key_package = mls.mls_key_package;
    out.plaintext = std::move(payload->plaintext);
    out.group.emplace(envelope->group_id, std::move(group));
  }
  auto text = secrets->to_json();
  if (!text) return std::unexpected(ApiError::crypto("protocol secrets"));
  if (*text != ctx.session.protocol_secrets) out.secrets = std::move(*secrets);
  return out;
}

}  // namespace

ApiResult<void> store_opened(Context& ctx, const OpenedMessage& opened) {
  if (!opened.keep_stored_session) {
    SUPPORT_TRY(save_contact_session(ctx.db, opened.contact.row_id, opened.contact_id, opened.contact.session));
  }
  if (opened.started) {
    SUPPORT_TRY(save_contact_session(ctx.db, opened.started->row_id, started_session_key(opened.contact_id),
                                     opened.started->session));
  }
  if (opened.kept) SUPPORT_TRY(save_kept_sessions(ctx.db, opened.contact_id, *opened.kept));
  if (opened.group) {
    SUPPORT_TRY(save_group_session(ctx.db, opened.group->second.row_id, opened.group->first,
                                   opened.group->second.session));
  }
  if (opened.secrets) SUPPORT_TRY(persist_protocol_secrets(ctx, *opened.secrets));
  return {};
}

ApiResult<support::Bytes> decrypt_from_contact(Context& ctx, const std::string& contact_id,
                                               const std::string& ciphertext, const std::optional<Json>& contact) {
  SUPPORT_TRY_ASSIGN(OpenedMessage opened, open_from_contact(ctx, contact_id, ciphertext, contact));
  SUPPORT_TRY(store_opened(ctx, opened));
  return std::move(opened.plaintext);
}

ApiResult<void> persist_protocol_secrets(Context& ctx, const ProtocolSecrets& secrets) {
  auto text = secrets.to_json();
  if (!text) return std::unexpected(ApiError::crypto("protocol secrets"));
  if (*text == ctx.session.protocol_secrets) return {};
  auto bundles = secrets.bundles_json();
  if (!bundles) return std::unexpected(ApiError::crypto("protocol bundles"));
  SUPPORT_TRY_ASSIGN(Json response,
                     db_ops::query(ctx.db, "{ profileSecrets { displayName handle privateKey protocolSecrets } }",
                                   Json::object()));
  SUPPORT_TRY_ASSIGN(const Json* data, db_ops::gql_ok(response));
  const Json* doc = data->is_object() ? data->find("profileSecrets") : nullptr;
  if (doc == nullptr) return std::unexpected(ApiError::not_found("profile secrets not found"));
  SUPPORT_TRY_ASSIGN(
      Json written,
      db_ops::query(ctx.db,
                    "mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: String) {\n"
                    "            updateProfileSecrets(displayName: $displayName, handle: $handle, privateKey: $privateKey, protocolSecrets: $protocolSecrets) {\n"
                    "                displayName\n"
                    "            }\n"
                    "        }",
                    Json::object({{"displayName", db_ops::str_field(*doc, "displayName").value_or("User")},
                                  {"handle", db_ops::str_field(*doc, "handle").value_or("user")},
                                  {"privateKey", db_ops::str_field(*doc, "privateKey").value_or("")},
                                  {"protocolSecrets", *text}})));
  SUPPORT_TRY(db_ops::gql_ok(written));
  SUPPORT_TRY_ASSIGN(Json published,
                     db_ops::query(ctx.db,
                                   "mutation($protocolBundles: String) {\n"
                                   "            updateProfilePublic(protocolBundles: $protocolBundles) { id }\n"
                                   "        }",
                                   Json::object({{"protocolBundles", *bundles}})));
  SUPPORT_TRY(db_ops::gql_ok(published));
  ctx.session.protocol_secrets = *text;
  ctx.session.protocol_bundles = *bundles;
  return {};
}

ApiResult<std::vector<Delivery>> encrypt_group_to_members(Context& ctx, const std::string& group_id,
                                                          const std::vector<Json>& recipients,
                                                          std::span<const std::uint8_t> plaintext) {
  SUPPORT_TRY_ASSIGN(std::optional<ProtocolSecrets> secrets, local_secrets(ctx));
  if (!secrets) return std::unexpected(ApiError::crypto("missing protocol secrets"));
  std::vector<mls_core::GroupMember> members;
  std::map<std::string, PeerPublicMaterial> materials;
  std::vector<std::pair<std::string, std::string>> addresses;
  for (const Json& row : recipients) {
    const std::string contact_id = text_of(row, "id");
    SUPPORT_TRY_ASSIGN(ContactMaterial material, peer_material(ctx, row));
    if (!material.bundles) {
      return std::unexpected(ApiError::crypto("peer protocol bundles missing for " + contact_id));
    }
    members.push_back({contact_id, material.bundles->signal_identity_public, material.bundles->mls_key_package});
    materials.insert_or_assign(contact_id, *material.bundles);
    addresses.emplace_back(contact_id, text_of(row, "peerProfileId"));
  }
  SUPPORT_TRY_ASSIGN(Loaded<GroupSession> group, load_group_session(ctx.db, group_id));
  auto payloads = mls_core::encrypt_group_payloads(group_id, plaintext, mls_secrets_of(*secrets), members,
                                                   group.session);
  if (!payloads) return std::unexpected(ApiError::crypto("group mls encrypt failed"));
  SUPPORT_TRY(save_group_session(ctx.db, group.row_id, group_id, group.session));
  std::vector<Delivery> out;
  for (const auto& [label, payload] : *payloads) {
    auto address = std::find_if(addresses.begin(), addresses.end(), [&](const auto& a) { return a.first == label; });
    if (address == addresses.end()) return std::unexpected(ApiError::crypto("group envelope contact missing"));
    auto material = materials.find(label);
    if (material == materials.end()) return std::unexpected(ApiError::crypto("group envelope peer missing"));
    auto sealed = crypto_cascade::seal_outer_for_peer(payload, *secrets, ctx.session.private_key, material->second);
    if (!sealed) return std::unexpected(ApiError::crypto("group delivery seal failed"));
    out.push_back({label, address->second, std::move(*sealed)});
  }
  return out;
}

}  // namespace api_core::messaging
