/*
 * Models MLS protocol messages as plain value types that own their bytes, and declares how they
 * turn into bytes and back. encode() and decode() are the generic entry points, picking a write or
 * read overload by type. An MlsMessage wraps one of five bodies and a FramedContent one of three;
 * both derive their type number from the position held in the variant, so the order of
 * alternatives is part of the wire format. Where a field matters in some cases only, a type or
 * source field beside it decides, yet the defaulted == still compares the unused fields.
 */
#pragma once
// The wire structures of MLS and their encodings.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "codec.hpp"
#include "mls_engine/error.hpp"

namespace mls_engine::wire {

inline constexpr std::uint16_t kVersionMls10 = 1;

// wire_format() computes these numbers from the alternative held in MlsMessage::body, so a value
// added here needs its alternative at the matching place there.
enum class WireFormat : std::uint16_t {
  PublicMessage = 1,
  PrivateMessage = 2,
  Welcome = 3,
  GroupInfo = 4,
  KeyPackage = 5,
};

// Numbered from 1 in the order of the alternatives in FramedContent::body, on which content_type()
// relies.
enum class ContentType : std::uint8_t { Application = 1, Proposal = 2, Commit = 3 };
enum class SenderType : std::uint8_t { Member = 1, External = 2, NewMemberProposal = 3, NewMemberCommit = 4 };

namespace extension_type {
inline constexpr std::uint16_t kApplicationId = 1;
inline constexpr std::uint16_t kRatchetTree = 2;
inline constexpr std::uint16_t kRequiredCapabilities = 3;
inline constexpr std::uint16_t kExternalPub = 4;
inline constexpr std::uint16_t kExternalSenders = 5;
}  // namespace extension_type

namespace proposal_type {
// The numbers run in the order of the alternatives of Proposal: Add is 1 at index 0,
// GroupContextExtensions is 7 at index 6.
inline constexpr std::uint16_t kAdd = 1;
inline constexpr std::uint16_t kUpdate = 2;
inline constexpr std::uint16_t kRemove = 3;
inline constexpr std::uint16_t kPsk = 4;
inline constexpr std::uint16_t kReInit = 5;
inline constexpr std::uint16_t kExternalInit = 6;
inline constexpr std::uint16_t kGroupContextExtensions = 7;
}  // namespace proposal_type

inline constexpr std::uint16_t kCredentialBasic = 1;
inline constexpr std::uint16_t kCredentialX509 = 2;

// The type stays a raw number and the data opaque, so an extension with a type not listed above
// can still be held and compared.
struct Extension {
  std::uint16_t type = 0;
  Bytes data;
  bool operator==(const Extension&) const = default;
};

struct Credential {
  std::uint16_t type = kCredentialBasic;
  Bytes identity;                  // basic
  std::vector<Bytes> certificates;  // x509
  bool operator==(const Credential&) const = default;
};

// Equality depends on order: versions {1, 2} and {2, 1} compare unequal although they advertise
// the same support.
struct Capabilities {
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;
  bool operator==(const Capabilities&) const = default;
};

// Bounds in seconds since the Unix epoch. The default runs from 0 to 0, long past, so a leaf made
// for a key package needs both set.
struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  bool operator==(const Lifetime&) const = default;
};

enum class LeafNodeSource : std::uint8_t { KeyPackage = 1, Update = 2, Commit = 3 };

// The source decides whether lifetime, parent_hash or neither is meaningful. Since == looks at
// both regardless, a stale lifetime on a commit leaf makes it differ from one that is otherwise
// the same.
struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::KeyPackage;
  Lifetime lifetime;   // key_package source
  Bytes parent_hash;   // commit source
  std::vector<Extension> extensions;
  Bytes signature;
  bool operator==(const LeafNode&) const = default;
};

// Carries two signatures: the leaf has its own, and the outer one covers the package with the
// signed leaf inside, so the leaf must be signed first. init_key serves to encrypt the Welcome
// secrets, while the leaf's encryption_key goes into the tree.
struct KeyPackage {
  std::uint16_t version = kVersionMls10;
  std::uint16_t cipher_suite = 1;
  Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;
  bool operator==(const KeyPackage&) const = default;
};

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  // Leaf indices, not node indices: leaf 3 is stored as 3 although it sits at node 6. These
  // members do not hold this node's private key, so secrets meant for its subtree must also be
  // encrypted to them one by one.
  std::vector<std::uint32_t> unmerged_leaves;
  bool operator==(const ParentNode&) const = default;
};

using Node = std::variant<LeafNode, ParentNode>;
using RatchetTree = std::vector<std::optional<Node>>;

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  bool operator==(const HpkeCiphertext&) const = default;
};

struct UpdatePathNode {
  Bytes encryption_key;
  // One ciphertext for each node in the resolution of the copath child, matched by position, so
  // both sides must compute that resolution in the same order.
  std::vector<HpkeCiphertext> encrypted_path_secret;
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  // Follows the sender's filtered direct path from the leaf upwards; nodes filtered out have no
  // entry.
  std::vector<UpdatePathNode> nodes;
  bool operator==(const UpdatePath&) const = default;
};

enum class PskType : std::uint8_t { External = 1, Resumption = 2 };

struct PreSharedKeyId {
  PskType type = PskType::External;
  Bytes psk_id;                 // external
  std::uint8_t usage = 0;       // resumption
  Bytes psk_group_id;           // resumption
  std::uint64_t psk_epoch = 0;  // resumption
  // Applies to both types, unlike the fields above.
  Bytes psk_nonce;
  bool operator==(const PreSharedKeyId&) const = default;
};

struct Add {
  KeyPackage key_package;
  bool operator==(const Add&) const = default;
};
struct Update {
  LeafNode leaf_node;
  bool operator==(const Update&) const = default;
};
struct Remove {
  std::uint32_t removed = 0;
  bool operator==(const Remove&) const = default;
};
struct PreSharedKey {
  PreSharedKeyId psk;
  bool operator==(const PreSharedKey&) const = default;
};
struct ReInit {
  Bytes group_id;
  std::uint16_t version = 0;
  std::uint16_t cipher_suite = 0;
  std::vector<Extension> extensions;
  bool operator==(const ReInit&) const = default;
};
struct ExternalInit {
  Bytes kem_output;
  bool operator==(const ExternalInit&) const = default;
};
struct GroupContextExtensions {
  std::vector<Extension> extensions;
  bool operator==(const GroupContextExtensions&) const = default;
};

using Proposal = std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions>;
std::uint16_t proposal_type_of(const Proposal& p);

// A proposal carried by value, or by reference to one sent before.
struct ProposalOrRef {
  // Nested on purpose: the outer index tells value from reference, and for a value the inner index
  // tells the kind of proposal.
  std::variant<Proposal, Bytes> value;
  bool operator==(const ProposalOrRef&) const = default;
};

struct Commit {
  std::vector<ProposalOrRef> proposals;
  // MLS lets a commit go without a path for some proposals, such as adds alone; then no fresh keys
  // are sent.
  std::optional<UpdatePath> path;
  bool operator==(const Commit&) const = default;
};

// A new-member sender has no place in the group yet, so for those two types the index carries no
// meaning.
struct Sender {
  SenderType type = SenderType::Member;
  std::uint32_t index = 0;  // leaf index for members, sender index for externals
  bool operator==(const Sender&) const = default;
};

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  std::variant<Bytes, Proposal, Commit> body;  // application data, proposal or commit
  // Maps index 0 to 1, 1 to 2 and 2 to 3, so a body holding a Commit gives ContentType::Commit. A
  // default body is empty Bytes and counts as application data.
  ContentType content_type() const { return static_cast<ContentType>(body.index() + 1); }
  bool operator==(const FramedContent&) const = default;
};

// Cannot go through encode() or decode() by itself, because its write and read need the content
// type as a third argument.
struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only
  bool operator==(const FramedContentAuthData&) const = default;
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only
  bool operator==(const PublicMessage&) const = default;
};

struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  // Stored here, not derived as in FramedContent, because the body is encrypted and the receiver
  // must know the type to pick the right key before decrypting.
  ContentType content_type = ContentType::Application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  bool operator==(const PrivateMessage&) const = default;
};

// Members must agree on this byte for byte, since its encoding feeds the key schedule; any
// difference gives them different secrets.
struct GroupContext {
  std::uint16_t version = kVersionMls10;
  std::uint16_t cipher_suite = 1;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;
  bool operator==(const GroupContext&) const = default;
};

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  // Leaf index of the member whose signature key checks the signature below.
  std::uint32_t signer = 0;
  Bytes signature;
  bool operator==(const GroupInfo&) const = default;
};

struct GroupSecrets {
  Bytes joiner_secret;
  // Absent when the commit that added the member had no path; that is not the same as a present
  // but empty secret.
  std::optional<Bytes> path_secret;
  std::vector<PreSharedKeyId> psks;
  bool operator==(const GroupSecrets&) const = default;
};

// A joiner finds its entry by comparing new_member with the references of its own key packages.
struct EncryptedGroupSecrets {
  Bytes new_member;  // key package reference
  HpkeCiphertext encrypted_group_secrets;
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  std::uint16_t cipher_suite = 1;
  std::vector<EncryptedGroupSecrets> secrets;
  // Encrypted once for all joiners, under a key that comes from the joiner_secret in their
  // GroupSecrets, so those must be opened first.
  Bytes encrypted_group_info;
  bool operator==(const Welcome&) const = default;
};

struct MlsMessage {
  std::uint16_t version = kVersionMls10;
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
  // A body holding a Welcome has index 2 and gives 3, WireFormat::Welcome. Reordering the
  // alternatives would silently change the numbers.
  WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
  bool operator==(const MlsMessage&) const = default;
};

// Encoders and decoders, one pair per structure.
#define MLS_WIRE_CODEC(T)                   \
  void write(codec::Writer& w, const T& v); \
  void read(codec::Reader& r, T& v);
// A LeafNode also converts implicitly to Node, but the exact overload wins, so passing a LeafNode
// uses its own encoding and not that of Node.
MLS_WIRE_CODEC(Extension)
MLS_WIRE_CODEC(Credential)
MLS_WIRE_CODEC(Capabilities)
MLS_WIRE_CODEC(LeafNode)
MLS_WIRE_CODEC(KeyPackage)
MLS_WIRE_CODEC(ParentNode)
MLS_WIRE_CODEC(Node)
MLS_WIRE_CODEC(RatchetTree)
MLS_WIRE_CODEC(HpkeCiphertext)
MLS_WIRE_CODEC(UpdatePathNode)
MLS_WIRE_CODEC(UpdatePath)
MLS_WIRE_CODEC(PreSharedKeyId)
MLS_WIRE_CODEC(Proposal)
MLS_WIRE_CODEC(ProposalOrRef)
MLS_WIRE_CODEC(Commit)
MLS_WIRE_CODEC(Sender)
MLS_WIRE_CODEC(FramedContent)
MLS_WIRE_CODEC(PublicMessage)
MLS_WIRE_CODEC(PrivateMessage)
MLS_WIRE_CODEC(GroupContext)
MLS_WIRE_CODEC(GroupInfo)
MLS_WIRE_CODEC(GroupSecrets)
MLS_WIRE_CODEC(EncryptedGroupSecrets)
MLS_WIRE_CODEC(Welcome)
MLS_WIRE_CODEC(MlsMessage)
#undef MLS_WIRE_CODEC

// The auth data follows its content, whose type decides whether a
// confirmation tag is present.
void write(codec::Writer& w, const FramedContentAuthData& v, ContentType type);
void read(codec::Reader& r, FramedContentAuthData& v, ContentType type);

// The signed parts of a leaf node and a key package.
Bytes leaf_node_tbs(const LeafNode& leaf, const Bytes& group_id, std::optional<std::uint32_t> leaf_index);
Bytes key_package_tbs(const KeyPackage& kp);

// The write overloads return nothing, so the outcome of the whole encoding comes out of finish()
// alone.
template <class T>
Result<Bytes> encode(const T& value) {
  codec::Writer w;
  write(w, value);
  return w.finish();
}

// Value-initialises T before reading, so a field that read leaves untouched keeps its default
// instead of holding garbage.
template <class T>
Result<T> decode(std::span<const std::uint8_t> bytes, const char* what) {
  return codec::decode_all<T>(bytes, [](codec::Reader& r) {
    T v{};
    read(r, v);
    return v;
  }, what);
}

}  // namespace mls_engine::wire
