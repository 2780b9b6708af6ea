#pragma once
// The join between the message routes and the end-to-end cascade: this
// profile's secrets, a contact's stored keys, the per-contact and per-group
// session rows, and sealing and opening one message.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/context.hpp"
#include "crypto_cascade/bundles.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_cascade/session.hpp"
#include "mls_core/group_session.hpp"
#include "support/json.hpp"

namespace api_core::messaging {

using crypto_cascade::ContactSession;
using crypto_cascade::PeerPublicMaterial;
using crypto_cascade::ProtocolSecrets;
using mls_core::GroupSession;

ApiResult<std::optional<ProtocolSecrets>> local_secrets(const Context& ctx);

// A contact's keys: the RSA key always, the bundles when published.
struct ContactMaterial {
  support::Bytes rsa_public_key;
  std::optional<PeerPublicMaterial> bundles;
};

// The public profile kept in the contact row when the hello was judged.
std::optional<support::Json> profile_from_contact_fields(const support::Json& contact);
// Built from the keys stored and verified with the contact. What the
// contact's repository publishes now counts only as the hello's verdict lets
// it: taken when nothing is stored, fresher prekeys of the same identity
// replace the stored ones, and a changed identity key is never taken here.
ApiResult<ContactMaterial> peer_material(const Context& ctx, const support::Json& contact);

template <typename S>
struct Loaded {
  std::optional<std::string> row_id;
  S session;
};

using KeptSessions = std::vector<Loaded<ContactSession>>;

ApiResult<Loaded<ContactSession>> load_contact_session(const Database& db, const std::string& contact_id);
ApiResult<void> save_contact_session(const Database& db, const std::optional<std::string>& row_id,
                                     const std::string& contact_id, const ContactSession& session);
// A reset keeps the session it ends aside until the contact's text opens on
// the new one: what the contact sealed on it before it learnt of the reset
// still opens.
ApiResult<void> reset_contact_session(const Database& db, const std::string& contact_id);
// Writes the sessions' rows to the working tree at once, without a commit:
// the next start reads them from there, and the next commit carries them.
ApiResult<void> write_session_step(const Database& db);
ApiResult<Loaded<GroupSession>> load_group_session(const Database& db, const std::string& group_id);
ApiResult<void> save_group_session(const Database& db, const std::optional<std::string>& row_id,
                                   const std::string& group_id, const GroupSession& session);

ApiResult<std::string> encrypt_to_contact(Context& ctx, const support::Json& contact,
                                          std::span<const std::uint8_t> plaintext);

// An opened message whose advanced state is not stored yet: the caller files
// the message first and then stores the state, so that a failed write does
// not leave a ratchet moved past a message nobody kept.
struct OpenedMessage {
  support::Bytes plaintext;
  std::string contact_id;
  Loaded<ContactSession> contact;
  std::optional<std::pair<std::string, Loaded<GroupSession>>> group;
  std::optional<ProtocolSecrets> secrets;  // set when the opening changed them
  bool keep_stored_session = false;        // opened on the contact's own session, not ours
  // The session the contact started itself, when the message was sealed on
  // it: kept beside ours for the rest of what the contact sealed on it.
  std::optional<Loaded<ContactSession>> started;
  // The sessions resets left, newest first, when the message opened on one
  // of them or changed which are kept (emptied when done with).
  std::optional<KeptSessions> kept;
};

// The opening error of a group message the group's state does not open; one
// sent after a commit this profile has not applied yet opens once it has.
inline constexpr std::string_view kGroupDecryptFailed = "group mls decrypt failed";
// The opening error of a group message whose MLS sender is not the contact
// whose mailbox held it.
inline constexpr std::string_view kGroupSenderMismatch = "group message sender is not the contact";

ApiResult<OpenedMessage> open_from_contact(Context& ctx, const std::string& contact_id,
                                           const std::string& ciphertext,
                                           const std::optional<support::Json>& contact);
ApiResult<void> store_opened(Context& ctx, const OpenedMessage& opened);

// Opens and stores at once, for callers that file nothing.
ApiResult<support::Bytes> decrypt_from_contact(Context& ctx, const std::string& contact_id,
                                               const std::string& ciphertext,
                                               const std::optional<support::Json>& contact);

ApiResult<void> persist_protocol_secrets(Context& ctx, const ProtocolSecrets& secrets);

struct Delivery {
  std::string contact_id;
  std::string recipient_id;
  std::string ciphertext;
};
ApiResult<std::vector<Delivery>> encrypt_group_to_members(Context& ctx, const std::string& group_id,
                                                          const std::vector<support::Json>& recipients,
                                                          std::span<const std::uint8_t> plaintext);

}  // namespace api_core::messaging
