#pragma once
// Live MLS groups of an identity, and their storable form.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "mls_core/error.hpp"
#include "mls_core/identity.hpp"

namespace mls_engine {
class Group;
}

namespace mls_core {

// How many epoch ids up to the newest stored one an export looks at.
inline constexpr std::uint64_t kExportedEpochWindow = 17;

// A live group, bound to the client of the identity that made or imported it.
class MlsGroup {
 public:
  explicit MlsGroup(mls_engine::Group group);
  MlsGroup(MlsGroup&&) noexcept;
  MlsGroup& operator=(MlsGroup&&) noexcept;
  ~MlsGroup();

  const Bytes& group_id() const;
  std::uint64_t epoch() const;
  mls_engine::Group& engine() { return *group_; }
  const mls_engine::Group& engine() const { return *group_; }

 private:
  std::unique_ptr<mls_engine::Group> group_;
};

struct RosterMember {
  Bytes label;
  std::uint32_t leaf_index = 0;
  friend bool operator==(const RosterMember&, const RosterMember&) = default;
};

struct AddMemberResult {
  Bytes commit;
  Bytes welcome;
};

struct AddMembersResult {
  Bytes commit;
  std::vector<Bytes> welcomes;  // one per key package, in their order
};

// The storable group: the engine's current state and its stored records of
// earlier epochs. Secrets inside are wiped on release.
struct GroupExport {
  Bytes group_id;
  Bytes snapshot;
  std::vector<std::pair<std::uint64_t, Bytes>> epochs;

  GroupExport() = default;
  GroupExport(const GroupExport&) = default;
  GroupExport& operator=(const GroupExport&) = default;
  GroupExport(GroupExport&&) noexcept = default;
  GroupExport& operator=(GroupExport&&) noexcept = default;
  ~GroupExport();

  // The bytes of its compact JSON text.
  Bytes to_bytes() const;
  // InvalidMessage when the text does not parse or the id or snapshot is empty.
  static Result<GroupExport> from_bytes(ByteView bytes);
};

// An application message that was opened, with who sent it.
struct DecryptedMessage {
  Bytes plaintext;
  Bytes sender_label;
  std::uint32_t sender_leaf = 0;
};

Result<MlsGroup> create_group(MlsIdentity& identity);
Result<AddMembersResult> add_members(MlsGroup& group, std::span<const Bytes> key_packages);
Result<AddMemberResult> add_member(MlsGroup& group, ByteView key_package);
Result<MlsGroup> join_group(MlsIdentity& identity, ByteView welcome);
Result<void> process_commit(MlsGroup& group, ByteView commit);
Result<Bytes> self_update(MlsGroup& group);
Result<Bytes> encrypt(MlsGroup& group, ByteView plaintext);
// The same message behind `headroom` zero bytes the caller fills in.
Result<Bytes> encrypt_after(MlsGroup& group, std::size_t headroom, ByteView plaintext);
Result<Bytes> decrypt(MlsGroup& group, ByteView message);
// As decrypt, and names the member who sent the message.
Result<DecryptedMessage> decrypt_message(MlsGroup& group, ByteView message);
Result<std::vector<RosterMember>> roster_members(const MlsGroup& group);
Result<Bytes> export_group(MlsIdentity& identity, const MlsGroup& group);
Result<MlsGroup> import_group(MlsIdentity& identity, ByteView exported);
// The message's own encoding: it must decode as an MLS message.
Result<Bytes> message_bytes(ByteView message);

}  // namespace mls_core
