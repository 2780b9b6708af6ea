/*
 * Creates, exports and restores the signing identity a member uses in MLS groups, along with the
 * private parts of its key packages. An MlsIdentity and its engine client share one key package
 * store, so a package made through either is visible to both. Importing reverses exporting and
 * checks the signing keys first; group state is not part of the export. The group state store's
 * methods are here too, and they wipe old state before replacing it.
 */
#include "mls_core/identity.hpp"

#include "client.hpp"
#include "support/encoding.hpp"
#include "wipe.hpp"

namespace mls_core {

using detail::wipe_all;
using support::Json;

// Fails the build, not a later handshake, if the engine is switched to another suite.
static_assert(mls_engine::kCipherSuite == 1, "the engine must speak MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519");

// The old secret is wiped first, since a vector move would release its buffer with the bytes still
// in it. The self check keeps an object from wiping its own key.
MlsIdentity& MlsIdentity::operator=(MlsIdentity&& other) noexcept {
  if (this != &other) {
    wipe_all(signing_secret);
    label = std::move(other.label);
    signing_secret = std::move(other.signing_secret);
    signing_public = std::move(other.signing_public);
    client = std::move(other.client);
    key_package_store = std::move(other.key_package_store);
  }
  return *this;
}

MlsIdentity::~MlsIdentity() { wipe_all(signing_secret); }

MlsKeyPackageRecord::~MlsKeyPackageRecord() {
  wipe_all(init_key);
  wipe_all(leaf_node_key);
}

MlsIdentityExport::~MlsIdentityExport() { wipe_all(signing_secret); }

GroupStateStore::~GroupStateStore() {
  for (auto& [id, g] : groups_) {
    wipe_all(g.snapshot);
    for (auto& [epoch, rec] : g.epochs) wipe_all(rec);
  }
}

// Adds to what is held and never drops an epoch: with 3 and 4 stored, writing 4 and 5 leaves 3, 4
// and 5, with 4 replaced. An unknown group id gets a new entry.
void GroupStateStore::write(const Bytes& group_id, ByteView snapshot,
                            const std::vector<std::pair<std::uint64_t, Bytes>>& epochs) {
  Stored& g = groups_[group_id];
  // Wiped before assign, which may reuse the buffer or release it. The snapshot view must
  // therefore not point into this store's own copy.
  wipe_all(g.snapshot);
  g.snapshot.assign(snapshot.begin(), snapshot.end());
  for (const auto& [epoch, rec] : epochs) {
    Bytes& slot = g.epochs[epoch];
    wipe_all(slot);
    slot = rec;
  }
}

// Returns null for an unknown group. The pointer stays valid when other groups are added, as map
// nodes do not move, but a later write to the same group changes what it shows.
const GroupStateStore::Stored* GroupStateStore::find(const Bytes& group_id) const {
  auto it = groups_.find(group_id);
  return it == groups_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> GroupStateStore::newest_epoch(const Bytes& group_id) const {
  const Stored* g = find(group_id);
  if (!g || g->epochs.empty()) return std::nullopt;
  // The map is ordered by epoch id, so its last key is the highest, whatever order the records
  // were written in.
  return g->epochs.rbegin()->first;
}

// The output contains the signing secret and the private keys of each package as plain byte
// arrays. The key names must stay in step with the read_value overloads below, which require them
// all.
Json MlsIdentityExport::to_json_value() const {
  Json packages = Json::array();
  for (const auto& kp : key_packages) {
    Json rec = Json::object();
    rec.push("id", Json::byte_array(kp.id));
    rec.push("key_package_bytes", Json::byte_array(kp.key_package_bytes));
    rec.push("init_key", Json::byte_array(kp.init_key));
    rec.push("leaf_node_key", Json::byte_array(kp.leaf_node_key));
    rec.push("expiration", Json(static_cast<unsigned long long>(kp.expiration)));
    packages.push_back(std::move(rec));
  }
  Json out = Json::object();
  out.push("label", Json::byte_array(label));
  out.push("signing_secret", Json::byte_array(signing_secret));
  out.push("signing_public", Json::byte_array(signing_public));
  out.push("key_packages", std::move(packages));
  return out;
}

std::string MlsIdentityExport::to_json() const { return to_json_value().dump(); }

// Checks shape only. Empty fields and keys that do not match are caught later, by import_identity.
std::expected<MlsIdentityExport, support::JsonError> MlsIdentityExport::from_json(std::string_view text) {
  return support::from_json_text<MlsIdentityExport>(text);
}

support::ReadResult read_value(const Json& v, MlsKeyPackageRecord& out) {
  return support::read_record(v, "struct MlsKeyPackageRecord",
                              {support::required("id", out.id),
                               support::required("key_package_bytes", out.key_package_bytes),
                               support::required("init_key", out.init_key),
                               support::required("leaf_node_key", out.leaf_node_key),
                               support::required("expiration", out.expiration)});
}

// The key_packages list is read element by element through the overload above.
support::ReadResult read_value(const Json& v, MlsIdentityExport& out) {
  return support::read_record(v, "struct MlsIdentityExport",
                              {support::required("label", out.label),
                               support::required("signing_secret", out.signing_secret),
                               support::required("signing_public", out.signing_public),
                               support::required("key_packages", out.key_packages)});
}

// Copies the label and keys into the engine's signer, so later changes to the caller's buffers do
// not reach the client. The client starts with no group states.
std::shared_ptr<MlsClient> build_client(ByteView label, ByteView signing_secret, ByteView signing_public,
                                        std::shared_ptr<mls_engine::KeyPackageStore> store) {
  auto client = std::make_shared<MlsClient>();
  client->signer.identity.assign(label.begin(), label.end());
  client->signer.signature_private.assign(signing_secret.begin(), signing_secret.end());
  client->signer.signature_public.assign(signing_public.begin(), signing_public.end());
  client->key_packages = std::move(store);
  return client;
}

namespace {

MlsIdentity assemble(ByteView label, ByteView secret, ByteView pub,
                     std::shared_ptr<mls_engine::KeyPackageStore> store) {
  MlsIdentity id;
  id.label.assign(label.begin(), label.end());
  id.signing_secret.assign(secret.begin(), secret.end());
  id.signing_public.assign(pub.begin(), pub.end());
  // The store is passed on by copy here and moved only on the next line, which leaves the identity
  // and the client pointing at the same object.
  id.client = build_client(label, secret, pub, store);
  id.key_package_store = std::move(store);
  return id;
}

}  // namespace

// An empty label is refused here because import_identity would reject the exported identity later.
Result<MlsIdentity> generate_identity(ByteView label) {
  if (label.empty()) return std::unexpected(make_error(MlsCoreErrorKind::InvalidIdentity, "empty label"));
  auto signer = mls_engine::generate_signer(Bytes(label.begin(), label.end()));
  if (!signer) return std::unexpected(detail::engine_error(MlsCoreErrorKind::KeyGeneration, signer.error()));
  return assemble(label, signer->signature_private, signer->signature_public,
                  std::make_shared<mls_engine::KeyPackageStore>());
}

// Copies secrets out of the identity; the export's destructors wipe them again. An identity
// without a key package store gives an empty list, not an error.
MlsIdentityExport export_identity(const MlsIdentity& identity) {
  MlsIdentityExport out;
  out.label = identity.label;
  out.signing_secret = identity.signing_secret;
  out.signing_public = identity.signing_public;
  if (identity.key_package_store) {
    for (const auto& e : identity.key_package_store->entries()) {
      MlsKeyPackageRecord rec;
      rec.id = e.reference;
      rec.key_package_bytes = e.key_package;
      rec.init_key = e.init_private;
      rec.leaf_node_key = e.leaf_private;
      rec.expiration = e.not_after;
      out.key_packages.push_back(std::move(rec));
    }
  }
  return out;
}

Result<MlsIdentity> import_identity(const MlsIdentityExport& exported) {
  if (exported.label.empty() || exported.signing_secret.empty() || exported.signing_public.empty())
    return std::unexpected(make_error(MlsCoreErrorKind::InvalidIdentity, "empty label or signing key"));
  // Keys that do not belong together would only fail later, in every peer's
  // signature check; refuse them here.
  if (auto checked = mls_engine::make_signer(exported.label, exported.signing_secret, exported.signing_public);
      !checked)
    return std::unexpected(detail::engine_error(MlsCoreErrorKind::InvalidIdentity, checked.error()));
  auto store = std::make_shared<mls_engine::KeyPackageStore>();
  // Undoes the field mapping of export_identity. Expiry is not looked at, so packages past their
  // time are restored as well.
  for (const auto& rec : exported.key_packages) {
    mls_engine::KeyPackageEntry e;
    e.reference = rec.id;
    e.key_package = rec.key_package_bytes;
    e.init_private = rec.init_key;
    e.leaf_private = rec.leaf_node_key;
    e.not_after = rec.expiration;
    store->insert(std::move(e));
  }
  return assemble(exported.label, exported.signing_secret, exported.signing_public, std::move(store));
}

// The engine is handed the identity's own store along with the signer, so the identity should be
// exported again afterwards to keep the private keys of the new package. The public package bytes
// are returned.
Result<Bytes> generate_key_package(MlsIdentity& identity) {
  if (!identity.client || !identity.key_package_store)
    return std::unexpected(make_error(MlsCoreErrorKind::EngineFailure, "identity has no client"));
  // Package lifetimes are counted in whole seconds, so milliseconds are divided down: 5999 ms
  // becomes 5. kKeyPackageLifetime must be in seconds too.
  const std::uint64_t now = support::now_ms() / 1000;
  auto kp = mls_engine::make_key_package(identity.client->signer, *identity.key_package_store, now,
                                         now + kKeyPackageLifetime);
  if (!kp) {
    const auto kind = kp.error().kind == mls_engine::ErrorKind::Encode ? MlsCoreErrorKind::InvalidMessage
                                                                         : MlsCoreErrorKind::EngineFailure;
    return std::unexpected(detail::engine_error(kind, kp.error()));
  }
  return std::move(*kp);
}

}  // namespace mls_core
