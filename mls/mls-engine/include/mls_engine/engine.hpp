#pragma once
// An MLS group-messaging engine with one cipher suite,
// MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519, and basic credentials.
// Every message taken in or handed out is an encoded MLSMessage.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "mls_engine/error.hpp"

namespace mls_engine {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kCipherSuite = 1;
inline constexpr std::uint16_t kCredentialBasic = 1;

// A member's signing identity: the basic credential's identity bytes and an
// Ed25519 key pair. The private key is wiped when the value is destroyed.
struct Signer {
  Bytes identity;
  Bytes signature_private;
  Bytes signature_public;
  ~Signer();
  Signer() = default;
  Signer(const Signer&) = default;
  Signer& operator=(const Signer&) = default;
  Signer(Signer&&) = default;
  Signer& operator=(Signer&&) = default;
};

Result<Signer> generate_signer(Bytes identity);
// Checks that the public key belongs to the private one.
Result<Signer> make_signer(Bytes identity, Bytes signature_private, Bytes signature_public);

enum class MessageKind { PublicMessage = 1, PrivateMessage = 2, Welcome = 3, GroupInfo = 4, KeyPackage = 5 };

// Decodes an MLSMessage far enough to tell its kind; bytes that are not one
// fail with ErrorKind::Decode.
Result<MessageKind> message_kind(ByteView message);

// The private half of one key package, kept until a Welcome uses it.
struct KeyPackageEntry {
  Bytes reference;    // the key package reference, its id
  Bytes key_package;  // the encoded MLSMessage
  Bytes init_private;
  Bytes leaf_private;
  std::uint64_t not_after = 0;  // seconds since the Unix epoch
  ~KeyPackageEntry();
  KeyPackageEntry() = default;
  KeyPackageEntry(const KeyPackageEntry&) = default;
  KeyPackageEntry& operator=(const KeyPackageEntry&) = default;
  KeyPackageEntry(KeyPackageEntry&&) = default;
  KeyPackageEntry& operator=(KeyPackageEntry&&) = default;
};

// In-memory key-package store, in insertion order.
class KeyPackageStore {
 public:
  // Replaces an entry with the same reference.
  void insert(KeyPackageEntry entry);
  const KeyPackageEntry* find(ByteView reference) const;
  bool erase(ByteView reference);
  const std::vector<KeyPackageEntry>& entries() const { return entries_; }

 private:
  std::vector<KeyPackageEntry> entries_;
};

// Makes a key package valid from `not_before` to `not_after` (seconds since
// the Unix epoch), with no extensions; its private half goes into `store`.
Result<Bytes> make_key_package(const Signer& signer, KeyPackageStore& store, std::uint64_t not_before,
                               std::uint64_t not_after);
// The reference of an encoded key package message.
Result<Bytes> key_package_reference(ByteView key_package_message);

// A pre-shared key agreed outside the group, which a Welcome may name.
struct ExternalPsk {
  Bytes id;
  Bytes secret;
};

struct Member {
  std::uint32_t leaf_index = 0;
  std::uint16_t credential_type = kCredentialBasic;
  Bytes identity;  // for basic credentials
  Bytes signature_key;
};

enum class ReceivedKind { Application, Commit };

struct Received {
  ReceivedKind kind = ReceivedKind::Application;
  Bytes application_data;  // application messages only
  std::uint32_t sender_leaf = 0;
  Bytes sender_identity;
};

struct CommitOptions {
  bool encrypted = false;  // a PrivateMessage instead of a PublicMessage
};

struct CommitOutput {
  Bytes commit;                  // a PublicMessage unless asked otherwise
  std::optional<Bytes> welcome;  // one Welcome for every member the commit adds
};

// The group state in storable form: the current state and the records of
// the retained earlier epochs, by epoch number.
struct GroupStateRecord {
  Bytes group_id;
  Bytes snapshot;
  std::vector<std::pair<std::uint64_t, Bytes>> epochs;
};

class Group {
 public:
  // How many epochs before the current one still open application messages.
  static constexpr std::uint64_t kRetainedEpochs = 16;

  // A group of one member; a random group id when none is given.
  static Result<Group> create(const Signer& signer, std::optional<Bytes> group_id = std::nullopt);
  // Joins from a Welcome whose key package is in `store`; the tree comes from
  // the Welcome's ratchet_tree extension unless one is given. The used key
  // package leaves the store.
  static Result<Group> join(const Signer& signer, KeyPackageStore& store, ByteView welcome,
                            std::optional<Bytes> ratchet_tree = std::nullopt,
                            std::span<const ExternalPsk> external_psks = {});
  static Result<Group> import_state(const Signer& signer, const GroupStateRecord& record);

  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  // Builds a commit that adds the given key packages (none: an empty commit)
  // and renews our own path. It takes effect at merge_pending_commit.
  Result<CommitOutput> commit(std::span<const Bytes> key_packages, CommitOptions options = {});
  Result<void> merge_pending_commit();
  void clear_pending_commit();
  bool has_pending_commit() const;

  Result<Bytes> encrypt(ByteView plaintext, ByteView authenticated_data = {});
  // The same message behind `headroom` zero bytes, for a caller that frames
  // it: the message is written straight into the buffer handed back.
  Result<Bytes> encrypt_after(std::size_t headroom, ByteView plaintext, ByteView authenticated_data = {});
  // Applies a commit at once, or opens an application message. On failure
  // the group is unchanged.
  Result<Received> process(ByteView message);

  std::vector<Member> members() const;
  const Bytes& group_id() const;
  std::uint64_t epoch() const;
  std::uint32_t own_leaf() const;
  Bytes epoch_authenticator() const;
  Result<Bytes> export_secret(std::string_view label, ByteView context, std::size_t length) const;

  Result<GroupStateRecord> export_state() const;

  struct State;

 private:
  explicit Group(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mls_engine
