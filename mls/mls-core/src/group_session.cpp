/*
 * Carries group messages over MLS by turning each send or receive into a self-contained step. The
 * identity is rebuilt from the secrets and the group from the session's exported state, the engine
 * does its work, and store_group writes the advanced state back into the session. What travels is
 * a JSON envelope holding a ciphertext with either a Welcome for a new member or the commits
 * existing members must apply first. Errors from the group layer are reduced to crypto_core errors
 * on the way out.
 */
#include "mls_core/group_session.hpp"

#include <cctype>

#include "json_text.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace mls_core {

using crypto_core::error::Error;
using support::Json;

namespace {

constexpr std::string_view kScheme = "group-mls";
constexpr std::uint32_t kVersion = 1;

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }
// Keeps only the kind of the error; its message and detail text are dropped here.
std::unexpected<Error> converted(const MlsCoreError& e) { return std::unexpected(to_crypto_error(e)); }

// Decodes each sequence by taking the length from the lead byte and six bits from each following
// byte. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC, which passes the check for three bytes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

crypto_core::Result<Bytes> decode_base64(const std::string& text) {
  auto b = support::base64_decode(text);
  if (!b) return fail(Error::InvalidInput);
  return std::move(*b);
}

// The text to_json writes, read without building a JSON tree.
bool read_canonical(std::string_view text, GroupSession& s) {
  detail::CanonicalScanner in(text);
  if (!in.literal("{\"mlsGroupState\":")) return false;
  if (!in.literal("null")) {
    Bytes state;
    if (!in.byte_array(state)) return false;
    s.mls_group_state = std::move(state);
  }
  if (!in.literal(",\"memberLabels\":[")) return false;
  if (!in.literal("]")) {
    while (true) {
      std::string label;
      if (!in.plain_string(label)) return false;
      s.member_labels.push_back(std::move(label));
      if (in.literal("]")) break;
      if (!in.literal(",")) return false;
    }
  }
  return in.literal("}") && in.at_end();
}

}  // namespace

// A missing group state is written as null, which the exact reader accepts. One label that is not
// valid UTF-8 fails the whole call; store_group filters such labels out beforehand.
crypto_core::Result<std::string> GroupSession::to_json() const {
  std::string out = "{\"mlsGroupState\":";
  if (mls_group_state)
    detail::append_byte_array(out, *mls_group_state);
  else
    out += "null";
  out += ",\"memberLabels\":[";
  for (std::size_t i = 0; i < member_labels.size(); ++i) {
    if (!valid_utf8(member_labels[i])) return fail(Error::CryptoFailure);
    if (i) out.push_back(',');
    out += support::quote_json_string(member_labels[i]);
  }
  out += "]}";
  return out;
}

crypto_core::Result<GroupSession> GroupSession::from_json(std::string_view text) {
  GroupSession s;
  // Empty or blank text means a session that has no group yet, not an error. The set is wider than
  // JSON whitespace, as it includes vertical tab and form feed.
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return s;
  if (read_canonical(text, s)) return s;
  s = GroupSession{};
  auto json = support::parse_json(text);
  if (!json) return fail(Error::InvalidInput);
  if (auto r = support::read_record(*json, "struct GroupSession",
                                    {support::optional("mlsGroupState", s.mls_group_state),
                                     support::defaulted("memberLabels", s.member_labels)});
      !r)
    return fail(Error::InvalidInput);
  return s;
}

crypto_core::Result<Bytes> GroupMlsEnvelope::to_bytes() const {
  // Text is checked before any JSON is built, so bad UTF-8 gives an error and no partial envelope.
  if (!valid_utf8(scheme) || !valid_utf8(group_id) || (welcome && !valid_utf8(*welcome)) ||
      (application && !valid_utf8(*application)))
    return fail(Error::CryptoFailure);
  for (const auto& c : commits)
    if (!valid_utf8(c)) return fail(Error::CryptoFailure);
  Json out = Json::object();
  out.push("scheme", Json(scheme));
  out.push("v", Json(v));
  out.push("groupId", Json(group_id));
  // Absent parts are left out of the object instead of being written as null or an empty list, in
  // step with from_bytes, which does not require them.
  if (welcome) out.push("welcome", Json(*welcome));
  if (!commits.empty()) {
    Json list = Json::array();
    for (const auto& c : commits) list.push_back(Json(c));
    out.push("commits", std::move(list));
  }
  if (application) out.push("application", Json(*application));
  return support::to_bytes(out.dump());
}

crypto_core::Result<GroupMlsEnvelope> GroupMlsEnvelope::from_bytes(ByteView bytes) {
  auto json = support::parse_json(as_text(bytes));
  if (!json) return fail(Error::InvalidCiphertext);
  GroupMlsEnvelope e;
  if (auto r = support::read_record(*json, "struct GroupMlsEnvelope",
                                    {support::required("scheme", e.scheme), support::required("v", e.v),
                                     support::required("groupId", e.group_id),
                                     support::optional("welcome", e.welcome),
                                     support::defaulted("commits", e.commits),
                                     support::optional("application", e.application)});
      !r)
    return fail(Error::InvalidCiphertext);
  // Scheme and version must both match, so an envelope with v set to 2 is refused even when its
  // fields parse.
  if (e.scheme != kScheme || e.v != kVersion) return fail(Error::InvalidCiphertext);
  return e;
}

// Looks at the scheme alone, to tell an envelope from other content. A true answer does not
// promise that from_bytes will succeed: the version and the required fields are not examined here.
bool GroupMlsEnvelope::is_envelope(ByteView bytes) {
  auto json = support::parse_json(as_text(bytes));
  if (!json || !json->is_object()) return false;
  const Json* scheme = json->find("scheme");
  return scheme && scheme->is_string() && scheme->as_string() == kScheme;
}

// Ties a group member to their messaging identity key. The roster is searched for this exact text,
// so a change of prefix or encoding would make existing members look new and be added again.
std::string peer_mls_label(ByteView signal_identity_public) {
  return "quarn-" + support::hex_encode(signal_identity_public);
}

// Each call builds a new client with an empty group state store, so a group has to be imported
// from the session before it can be used with the result.
crypto_core::Result<MlsIdentity> mls_identity(const MlsSecrets& secrets) {
  if (!secrets.mls_identity) return fail(Error::InvalidInput);
  auto id = import_identity(*secrets.mls_identity);
  if (!id) return converted(id.error());
  return std::move(*id);
}

// Must follow each operation that changes the group, or the session would go back to the older
// state on the next load. The session is changed before the roster is read, so a failing call can
// leave new state beside old labels.
crypto_core::Result<void> store_group(MlsIdentity& identity, GroupSession& session, const MlsGroup& group) {
  auto exported = export_group(identity, group);
  if (!exported) return converted(exported.error());
  session.mls_group_state = std::move(*exported);
  auto roster = roster_members(group);
  if (!roster) return converted(roster.error());
  std::vector<std::string> labels;
  for (const auto& m : *roster) {
    std::string text = support::to_string(m.label);
    // A label that is not valid UTF-8 is left out because to_json would otherwise refuse the
    // session, so member_labels can be shorter than the roster.
    if (valid_utf8(text)) labels.push_back(std::move(text));
  }
  session.member_labels = std::move(labels);
  return {};
}

// Encrypts once for the whole group and wraps that one ciphertext in an envelope per member.
// Members not yet in the roster are added in a single commit before encryption, so the message
// belongs to the epoch that both old and new members reach. The result pairs follow the order of
// members.
crypto_core::Result<std::vector<std::pair<std::string, Bytes>>> encrypt_group_payloads(
    std::string_view group_id, ByteView plaintext, const MlsSecrets& secrets, std::span<const GroupMember> members,
    GroupSession& session) {
  if (group_id.empty()) return fail(Error::InvalidInput);
  auto identity = mls_identity(secrets);
  if (!identity) return std::unexpected(identity.error());

  // The first send finds no state and creates the group; later sends continue the stored one.
  auto group = session.mls_group_state ? import_group(*identity, *session.mls_group_state) : create_group(*identity);
  if (!group) return converted(group.error());

  auto roster = roster_members(*group);
  if (!roster) return converted(roster.error());

  auto in_roster = [](const std::vector<RosterMember>& roster, const std::string& label) {
    for (const auto& r : roster)
      if (support::to_string(r.label) == label) return true;
    return false;
  };

  // These three lists run in parallel, and the welcomes from add_members follow the same order, so
  // one index finds a new member's id, label, package and Welcome.
  std::vector<std::string> added_ids;
  std::vector<std::string> added_labels;
  std::vector<Bytes> added_packages;
  for (const auto& m : members) {
    const std::string label = peer_mls_label(m.signal_identity_public);
    if (in_roster(*roster, label)) continue;
    // A key package is needed only to add someone; members already in the roster may come without
    // one.
    if (m.mls_key_package.empty()) return fail(Error::InvalidInput);
    added_ids.push_back(m.member_id);
    added_labels.push_back(label);
    added_packages.push_back(m.mls_key_package);
  }

  std::vector<Bytes> commits;
  std::vector<Bytes> welcomes;
  if (!added_packages.empty()) {
    auto added = add_members(*group, added_packages);
    if (!added) return converted(added.error());
    // A key package must be the member's own: one carrying another label
    // would put a member into the group under a name the messaging layer
    // does not know them by. The session is not yet written, so refusing
    // here leaves the group as it was.
    auto grown = roster_members(*group);
    if (!grown) return converted(grown.error());
    for (const auto& label : added_labels)
      if (!in_roster(*grown, label)) return fail(Error::InvalidInput);
    commits.push_back(std::move(added->commit));
    welcomes = std::move(added->welcomes);
  }
  // A send that adds nobody stays in the current epoch. Members read each
  // other's mailboxes in whatever order the fetches bring, so a commit in
  // every send would fork the group whenever two of them write before
  // reading; the price is that a member's own keys are renewed only by the
  // commits that add members.

  auto ciphertext = encrypt(*group, plaintext);
  if (!ciphertext) return converted(ciphertext.error());

  // Encrypting advances the sender's key ratchet, so the state is stored after it. Storing earlier
  // would let the next send start from a key already used.
  if (auto stored = store_group(*identity, session, *group); !stored) return std::unexpected(stored.error());

  const std::string application = support::base64_encode(*ciphertext);
  std::vector<std::string> commit_texts;
  for (const auto& c : commits) commit_texts.push_back(support::base64_encode(c));

  std::vector<std::pair<std::string, Bytes>> result;
  result.reserve(members.size());
  for (const auto& m : members) {
    GroupMlsEnvelope env;
    env.group_id = std::string(group_id);
    env.application = application;
    std::optional<std::size_t> added_at;
    // Stops at the first matching id. If an id was added twice, both envelopes carry the same
    // Welcome, which is harmless as the copies are equal.
    for (std::size_t i = 0; i < added_ids.size() && !added_at; ++i)
      if (added_ids[i] == m.member_id) added_at = i;
    // With A and B in the group and C new, A and B get the commit while C gets the Welcome. C
    // needs no commit, because the Welcome already leads into the epoch that the commit creates.
    if (added_at && *added_at < welcomes.size())
      env.welcome = support::base64_encode(welcomes[*added_at]);
    else
      env.commits = commit_texts;
    auto bytes = env.to_bytes();
    if (!bytes) return fail(Error::CryptoFailure);
    result.emplace_back(m.member_id, std::move(*bytes));
  }
  return result;
}

// Works on copies of the secrets and the session and assigns them back only at the end, so a
// failure at any step leaves the caller's values as they were and the same envelope can be tried
// again.
crypto_core::Result<GroupPayload> decrypt_group_payload(ByteView envelope_bytes, MlsSecrets& secrets,
                                                        GroupSession& session) {
  auto envelope = GroupMlsEnvelope::from_bytes(envelope_bytes);
  if (!envelope) return std::unexpected(envelope.error());

  MlsSecrets work_secrets = secrets;
  GroupSession work_session = session;

  auto identity = mls_identity(work_secrets);
  if (!identity) return std::unexpected(identity.error());

  if (envelope->welcome) {
    auto welcome = decode_base64(*envelope->welcome);
    if (!welcome) return std::unexpected(welcome.error());
    // Only a session without a group joins. With a group present, the Welcome must still be valid
    // base64 but is otherwise ignored.
    if (!work_session.mls_group_state) {
      auto joined = join_group(*identity, *welcome);
      if (!joined) return converted(joined.error());
      // Stored before the identity is replaced below, because the new client starts with an empty
      // store and the group is loaded again from the session.
      if (auto stored = store_group(*identity, work_session, *joined); !stored)
        return std::unexpected(stored.error());
      // The published key package is spent now; offer a fresh one.
      auto package = generate_key_package(*identity);
      if (!package) return converted(package.error());
      work_secrets.mls_key_package = std::move(*package);
      // Exported after the new package is made, so that the saved identity includes its private
      // keys. Importing that export makes the rest of the call run on exactly what will be saved.
      work_secrets.mls_identity = export_identity(*identity);
      auto again = mls_identity(work_secrets);
      if (!again) return std::unexpected(again.error());
      identity = std::move(again);
    }
  }

  // Reached with no state when the sender's envelope has no Welcome and this session never joined:
  // there is nothing to decrypt with.
  if (!work_session.mls_group_state) return fail(Error::InvalidInput);
  auto group = import_group(*identity, *work_session.mls_group_state);
  if (!group) return converted(group.error());

  // Applied in the order given and before the application message, which was encrypted in the
  // epoch these commits lead to.
  for (const auto& text : envelope->commits) {
    auto commit = decode_base64(text);
    if (!commit) return std::unexpected(commit.error());
    if (auto applied = process_commit(*group, *commit); !applied) return converted(applied.error());
  }

  if (!envelope->application) return fail(Error::InvalidCiphertext);
  auto application = decode_base64(*envelope->application);
  if (!application) return std::unexpected(application.error());
  auto opened = decrypt_message(*group, *application);
  if (!opened) return converted(opened.error());

  // Saves the commits and the ratchet step that decryption took, still in the working copy.
  if (auto stored = store_group(*identity, work_session, *group); !stored) return std::unexpected(stored.error());

  secrets = std::move(work_secrets);
  session = std::move(work_session);
  return GroupPayload{std::move(opened->plaintext), std::move(opened->sender_label), opened->sender_leaf};
}

}  // namespace mls_core
