#pragma once
// Conversation groups over MLS: the stored group session, the per-member
// group envelope, and sending to and opening from a group.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto_core/error.hpp"
#include "mls_core/group.hpp"
#include "mls_core/identity.hpp"

namespace mls_core {

// The state of one conversation group's MLS group.
struct GroupSession {
  std::optional<Bytes> mls_group_state;  // "mlsGroupState": GroupExport bytes
  std::vector<std::string> member_labels;  // "memberLabels", roster order

  // "crypto failure" when a label is not UTF-8 text.
  crypto_core::Result<std::string> to_json() const;
  // Blank text is the empty session; anything unreadable is "invalid input".
  static crypto_core::Result<GroupSession> from_json(std::string_view text);
  friend bool operator==(const GroupSession&, const GroupSession&) = default;
};

// One member's copy of one group message.
struct GroupMlsEnvelope {
  std::string scheme = "group-mls";
  std::uint32_t v = 1;
  std::string group_id;  // "groupId": the conversation group's id
  std::optional<std::string> welcome;  // base64
  std::vector<std::string> commits;    // base64, applied in order
  std::optional<std::string> application;  // base64

  crypto_core::Result<Bytes> to_bytes() const;
  static crypto_core::Result<GroupMlsEnvelope> from_bytes(ByteView bytes);
  static bool is_envelope(ByteView bytes);
  friend bool operator==(const GroupMlsEnvelope&, const GroupMlsEnvelope&) = default;
};

// The part of the user's protocol secrets that group sessions read, and
// replace when they join a group.
struct MlsSecrets {
  std::optional<MlsIdentityExport> mls_identity;  // "mlsIdentity"
  Bytes mls_key_package;                          // "mlsKeyPackage"
  friend bool operator==(const MlsSecrets&, const MlsSecrets&) = default;
};

// A recipient of a group message: the id the messaging layer knows the member
// by and the two parts of the member's published material used here.
struct GroupMember {
  std::string member_id;
  Bytes signal_identity_public;
  Bytes mls_key_package;
};

// An opened group message and the MLS member who sent it, for the messaging
// layer to compare with whom the envelope came from.
struct GroupPayload {
  Bytes plaintext;
  Bytes sender_label;
  std::uint32_t sender_leaf = 0;
};

// "quarn-" and the lower-case hexadecimal Signal identity public key.
std::string peer_mls_label(ByteView signal_identity_public);

crypto_core::Result<MlsIdentity> mls_identity(const MlsSecrets& secrets);

crypto_core::Result<void> store_group(MlsIdentity& identity, GroupSession& session, const MlsGroup& group);

// One envelope per member, in the given order. Only a send that adds members
// commits (and moves the group to a new epoch); any other send is encrypted
// in the current epoch and carries no commit. The session holds the group's
// new state once the MLS work is done, even when writing an envelope fails.
crypto_core::Result<std::vector<std::pair<std::string, Bytes>>> encrypt_group_payloads(
    std::string_view group_id, ByteView plaintext, const MlsSecrets& secrets, std::span<const GroupMember> members,
    GroupSession& session);

// Changes the secrets and the session only when it succeeds. A message of an
// earlier epoch the group still keeps opens after the commits that followed
// it, and messages of one epoch open in any order.
crypto_core::Result<GroupPayload> decrypt_group_payload(ByteView envelope, MlsSecrets& secrets,
                                                        GroupSession& session);

}  // namespace mls_core
