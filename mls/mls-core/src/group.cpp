/*
 * Wraps the engine's group in operations that create, join, change and read an MLS group, and
 * moves its state in and out as JSON bytes. Incoming messages are decoded once for form before the
 * engine acts on them, and engine errors are translated into MlsCoreError. Operations that commit
 * leave a pending commit in the engine, which must be merged to take effect or cleared when the
 * step fails. Export and import both pass through the client's group state store, which keeps the
 * epoch records from which an export picks its window.
 */
#include "mls_core/group.hpp"

#include <algorithm>

#include "client.hpp"
#include "json_text.hpp"
#include "support/json.hpp"
#include "support/record.hpp"
#include "wipe.hpp"

namespace mls_core {

using detail::engine_error;
using detail::wipe_all;
using support::Json;

namespace {

std::unexpected<MlsCoreError> fail(MlsCoreErrorKind kind, std::string detail) {
  return std::unexpected(make_error(kind, std::move(detail)));
}

// Callers here use this as a gate and ignore the kind it returns: bytes that do not decode are
// refused as InvalidMessage before any group state is touched.
Result<mls_engine::MessageKind> decode_kind(ByteView bytes) {
  auto kind = mls_engine::message_kind(bytes);
  if (!kind) return std::unexpected(engine_error(MlsCoreErrorKind::InvalidMessage, kind.error()));
  return *kind;
}

// One entry of the epochs list while it is parsed from JSON. Declaring the destructor leaves the
// type without an implicit move, so a growing vector copies the pairs and the old ones wipe
// themselves.
struct EpochPair {
  std::uint64_t id = 0;
  Bytes record;
  ~EpochPair() { wipe_all(record); }
};

// An epoch is the array [id, record], and any other length is refused rather than padded or cut.
// Found by overload when read_record fills the vector of pairs.
support::ReadResult read_value(const Json& v, EpochPair& out) {
  if (!v.is_array()) return std::unexpected(support::at(support::invalid_type(v, "a tuple of size 2"), v));
  if (v.items().size() != 2)
    return std::unexpected(support::at(support::invalid_length(v.items().size(), "a tuple of size 2"), v));
  if (auto r = support::read_value(v.items()[0], out.id); !r) return r;
  return support::read_value(v.items()[1], out.record);
}

}  // namespace

// The engine group lives behind a pointer, so a moved-from MlsGroup holds none: it may only be
// assigned to or destroyed, since group_id and epoch dereference without a check.
MlsGroup::MlsGroup(mls_engine::Group group) : group_(std::make_unique<mls_engine::Group>(std::move(group))) {}
MlsGroup::MlsGroup(MlsGroup&&) noexcept = default;
MlsGroup& MlsGroup::operator=(MlsGroup&&) noexcept = default;
MlsGroup::~MlsGroup() = default;
const Bytes& MlsGroup::group_id() const { return group_->group_id(); }
std::uint64_t MlsGroup::epoch() const { return group_->epoch(); }

// The snapshot and the epoch records are wiped because they carry group state; the group id is
// left as it is.
GroupExport::~GroupExport() {
  wipe_all(snapshot);
  for (auto& [id, rec] : epochs) wipe_all(rec);
}

// Writes the keys in a fixed order without spaces, as group_id, snapshot, then epochs as a list of
// [id,record] pairs. read_canonical matches these literals exactly, so a change here must be made
// there too, or reading falls back to the full parser.
Bytes GroupExport::to_bytes() const {
  std::string text = "{\"group_id\":";
  detail::append_byte_array(text, group_id);
  text += ",\"snapshot\":";
  detail::append_byte_array(text, snapshot);
  text += ",\"epochs\":[";
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    if (i) text.push_back(',');
    text.push_back('[');
    detail::append_uint(text, epochs[i].first);
    text.push_back(',');
    detail::append_byte_array(text, epochs[i].second);
    text.push_back(']');
  }
  text += "]}";
  Bytes bytes(text.begin(), text.end());
  // Growing the string to its capacity does not reallocate; it brings the spare tail inside
  // size(), so the wipe covers the whole final buffer and not just the text.
  text.resize(text.capacity());
  support::secure_wipe(text.data(), text.size());
  return bytes;
}

namespace {

// The text to_bytes writes, read without building a JSON tree.
bool read_canonical(std::string_view text, GroupExport& out) {
  detail::CanonicalScanner in(text);
  if (!in.literal("{\"group_id\":") || !in.byte_array(out.group_id)) return false;
  if (!in.literal(",\"snapshot\":") || !in.byte_array(out.snapshot)) return false;
  if (!in.literal(",\"epochs\":[")) return false;
  // The closing bracket is tried first so that an empty epochs list is accepted. After a comma the
  // loop demands another pair, so a trailing comma fails.
  if (!in.literal("]")) {
    while (true) {
      std::uint64_t id;
      Bytes rec;
      if (!in.literal("[") || !in.uint(id) || !in.literal(",") || !in.byte_array(rec) || !in.literal("]")) {
        // A failed pair may already have put record bytes into rec, which has no wiping destructor
        // of its own.
        wipe_all(rec);
        return false;
      }
      out.epochs.emplace_back(id, std::move(rec));
      if (in.literal("]")) break;
      if (!in.literal(",")) return false;
    }
  }
  return in.literal("}") && in.at_end();
}

}  // namespace

// Tries the exact layout first and the JSON parser second. The inner scope destroys the partly
// filled fast result, and so wipes it, before the parser starts. Both paths refuse an empty group
// id or snapshot but accept an empty epochs list.
Result<GroupExport> GroupExport::from_bytes(ByteView bytes) {
  {
    GroupExport fast;
    if (read_canonical(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), fast)) {
      if (fast.group_id.empty() || fast.snapshot.empty())
        return fail(MlsCoreErrorKind::InvalidMessage, "group export without group id or snapshot");
      return fast;
    }
  }
  auto json = support::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!json) return fail(MlsCoreErrorKind::InvalidMessage, json.error().text());
  GroupExport out;
  std::vector<EpochPair> pairs;
  if (auto r = support::read_record(*json, "struct GroupExport",
                                    {support::required("group_id", out.group_id),
                                     support::required("snapshot", out.snapshot),
                                     support::required("epochs", pairs)});
      !r)
    return fail(MlsCoreErrorKind::InvalidMessage, r.error().text());
  if (out.group_id.empty() || out.snapshot.empty())
    return fail(MlsCoreErrorKind::InvalidMessage, "group export without group id or snapshot");
  // Order and duplicate ids are kept here. GroupStateStore::write settles duplicates later, with
  // the last record for an id winning.
  for (auto& p : pairs) out.epochs.emplace_back(p.id, std::move(p.record));
  return out;
}

// The new group exists only in the returned object; nothing reaches the client's store until
// export_group is called.
Result<MlsGroup> create_group(MlsIdentity& identity) {
  if (!identity.client) return fail(MlsCoreErrorKind::EngineFailure, "identity has no client");
  auto g = mls_engine::Group::create(identity.client->signer);
  if (!g) return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, g.error()));
  return MlsGroup(std::move(*g));
}

// Adds all the packages in one commit and moves this group into the new epoch before returning.
// The packages are decoded first, so a malformed one is refused with no commit pending.
Result<AddMembersResult> add_members(MlsGroup& group, std::span<const Bytes> key_packages) {
  if (key_packages.empty()) return fail(MlsCoreErrorKind::InvalidMessage, "no key packages to add");
  for (const auto& kp : key_packages)
    if (auto k = decode_kind(kp); !k) return std::unexpected(k.error());
  auto& g = group.engine();
  auto out = g.commit(key_packages);
  if (!out) {
    // A commit that failed must not stay pending, or it could get in the way of the next one.
    g.clear_pending_commit();
    return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, out.error()));
  }
  AddMembersResult result;
  result.commit = std::move(out->commit);
  // The engine makes one Welcome for every member a commit adds.
  if (!out->welcome) {
    g.clear_pending_commit();
    return fail(MlsCoreErrorKind::EngineFailure, "the commit brought no Welcome");
  }
  // The same Welcome is copied once per key package so that welcomes[i] answers key_packages[i]:
  // three packages give three equal copies.
  result.welcomes.assign(key_packages.size(), *out->welcome);
  // Merging comes last, after the Welcome is known to exist, because until then the commit can
  // still be cleared.
  if (auto merged = g.merge_pending_commit(); !merged)
    return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, merged.error()));
  return result;
}

// The package is copied into a Bytes because add_members takes a span of those. With one package
// there is one Welcome, so back() is the one for this member.
Result<AddMemberResult> add_member(MlsGroup& group, ByteView key_package) {
  const Bytes one(key_package.begin(), key_package.end());
  auto r = add_members(group, std::span<const Bytes>(&one, 1));
  if (!r) return std::unexpected(r.error());
  if (r->welcomes.empty()) return fail(MlsCoreErrorKind::EngineFailure, "no Welcome for the added member");
  return AddMemberResult{std::move(r->commit), std::move(r->welcomes.back())};
}

// A Welcome is encrypted to the init key of one key package, so joining needs the store holding
// the private parts as well as the signer.
Result<MlsGroup> join_group(MlsIdentity& identity, ByteView welcome) {
  if (auto k = decode_kind(welcome); !k) return std::unexpected(k.error());
  if (!identity.client || !identity.key_package_store)
    return fail(MlsCoreErrorKind::EngineFailure, "identity has no client");
  auto g = mls_engine::Group::join(identity.client->signer, *identity.key_package_store, welcome, std::nullopt,
                                   identity.client->psks);
  if (!g) return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, g.error()));
  return MlsGroup(std::move(*g));
}

Result<void> process_commit(MlsGroup& group, ByteView commit) {
  if (auto k = decode_kind(commit); !k) return std::unexpected(k.error());
  auto r = group.engine().process(commit);
  if (!r) return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, r.error()));
  // What the message was is read from the result of process, so this check can only follow the
  // call.
  if (r->kind != mls_engine::ReceivedKind::Commit)
    return fail(MlsCoreErrorKind::InvalidMessage, "the message is not a commit");
  return {};
}

// A commit with no additions renews this member's own keys. The returned commit has to reach the
// other members, who need it to follow into the new epoch.
Result<Bytes> self_update(MlsGroup& group) {
  auto& g = group.engine();
  auto out = g.commit({});
  if (!out) {
    g.clear_pending_commit();
    return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, out.error()));
  }
  if (auto merged = g.merge_pending_commit(); !merged)
    return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, merged.error()));
  return std::move(out->commit);
}

Result<Bytes> encrypt(MlsGroup& group, ByteView plaintext) { return encrypt_after(group, 0, plaintext); }

Result<Bytes> encrypt_after(MlsGroup& group, std::size_t headroom, ByteView plaintext) {
  auto ct = group.engine().encrypt_after(headroom, plaintext);
  if (!ct) {
    // An Encode failure is reported as InvalidMessage and the rest as EngineFailure, which
    // to_crypto_error later turns into InvalidCiphertext and CryptoFailure.
    const auto kind = ct.error().kind == mls_engine::ErrorKind::Encode ? MlsCoreErrorKind::InvalidMessage
                                                                         : MlsCoreErrorKind::EngineFailure;
    return std::unexpected(engine_error(kind, ct.error()));
  }
  return std::move(*ct);
}

// Processing uses up the message's key in the engine, so the group has to be stored afterwards if
// the change is to last. The sender's identity and leaf come from the engine's result, not from
// the caller.
Result<DecryptedMessage> decrypt_message(MlsGroup& group, ByteView message) {
  if (auto k = decode_kind(message); !k) return std::unexpected(k.error());
  auto r = group.engine().process(message);
  if (!r) return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, r.error()));
  if (r->kind != mls_engine::ReceivedKind::Application)
    return fail(MlsCoreErrorKind::NotApplicationMessage, "the message is not an application message");
  return DecryptedMessage{std::move(r->application_data), std::move(r->sender_identity), r->sender_leaf};
}

Result<Bytes> decrypt(MlsGroup& group, ByteView message) {
  auto m = decrypt_message(group, message);
  if (!m) return std::unexpected(m.error());
  return std::move(m->plaintext);
}

// A label is the identity in a member's basic credential. One member with another credential type
// fails the whole call instead of being skipped, so a returned roster is complete.
Result<std::vector<RosterMember>> roster_members(const MlsGroup& group) {
  std::vector<RosterMember> out;
  for (auto& m : group.engine().members()) {
    if (m.credential_type != mls_engine::kCredentialBasic)
      return fail(MlsCoreErrorKind::InvalidIdentity, "a member's credential is not basic");
    out.push_back({std::move(m.identity), m.leaf_index});
  }
  return out;
}

// Writes the live state into the client's store first, then builds the export from the store. The
// engine's state supplies the newest records, while the store may also hold older ones from
// earlier writes.
Result<Bytes> export_group(MlsIdentity& identity, const MlsGroup& group) {
  if (!identity.client) return fail(MlsCoreErrorKind::EngineFailure, "identity has no client");
  auto& store = identity.client->group_states;
  {
    auto state = group.engine().export_state();
    if (!state) return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, state.error()));
    store.write(state->group_id, state->snapshot, state->epochs);
    // The store now has its own copies, so the temporary ones are wiped at once.
    wipe_all(state->snapshot);
    for (auto& [id, rec] : state->epochs) wipe_all(rec);
  }
  const auto* stored = store.find(group.group_id());
  if (!stored) return fail(MlsCoreErrorKind::EngineFailure, "the store holds no state for the group");
  GroupExport out;
  out.group_id = group.group_id();
  out.snapshot = stored->snapshot;
  if (auto newest = store.newest_epoch(group.group_id())) {
    const std::uint64_t n = *newest;
    // Comparing before subtracting keeps the unsigned value from wrapping. With a window of 3, a
    // newest epoch of 10 gives 8 to 10, and a newest of 1 gives 0 to 1.
    const std::uint64_t first = n < kExportedEpochWindow - 1 ? 0 : n - (kExportedEpochWindow - 1);
    for (std::uint64_t id = first;; ++id) {
      if (auto it = stored->epochs.find(id); it != stored->epochs.end()) out.epochs.emplace_back(id, it->second);
      // Leaving after the last id, rather than looping while id <= n, ends the loop even when n is
      // the largest 64-bit value. Ids the store lacks are skipped, so the export can have gaps.
      if (id == n) break;
    }
  }
  return out.to_bytes();
}

// Writing merges into what the client already holds for this group, so the engine is given all
// epochs in the store, not just those in the export.
Result<MlsGroup> import_group(MlsIdentity& identity, ByteView exported) {
  auto parsed = GroupExport::from_bytes(exported);
  if (!parsed) return std::unexpected(parsed.error());
  if (!identity.client) return fail(MlsCoreErrorKind::EngineFailure, "identity has no client");
  auto& store = identity.client->group_states;
  store.write(parsed->group_id, parsed->snapshot, parsed->epochs);
  // Loading reads the group back from the store, as every later export will.
  const auto* stored = store.find(parsed->group_id);
  if (!stored) return fail(MlsCoreErrorKind::EngineFailure, "the store holds no state for the group");
  mls_engine::GroupStateRecord record;
  record.group_id = parsed->group_id;
  record.snapshot = stored->snapshot;
  for (const auto& [id, rec] : stored->epochs) record.epochs.emplace_back(id, rec);
  auto g = mls_engine::Group::import_state(identity.client->signer, record);
  // The record is wiped before the result is examined, so the failure path is covered too.
  wipe_all(record.snapshot);
  for (auto& [id, rec] : record.epochs) wipe_all(rec);
  if (!g) return std::unexpected(engine_error(MlsCoreErrorKind::EngineFailure, g.error()));
  return MlsGroup(std::move(*g));
}

Result<Bytes> message_bytes(ByteView message) {
  if (auto k = decode_kind(message); !k) return std::unexpected(k.error());
  return Bytes(message.begin(), message.end());
}

}  // namespace mls_core
