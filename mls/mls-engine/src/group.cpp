/*
 * Carries a member's view of an MLS group from creation or joining through commits, application
 * messages and saved state. A Group owns one State with the current epoch's context, ratchet tree,
 * secrets and private path keys, plus a short queue of earlier epochs. Epoch changes are worked
 * out on copies and swapped in once their checks have passed, so a refused commit leaves the epoch
 * as it was. commit() parks the next epoch until merge_pending_commit(), whereas process() enters
 * the epoch of another member's commit at once. Making a key package puts its private keys in a
 * KeyPackageStore, where join() finds them and erases them after success.
 */
#include <algorithm>
#include <chrono>
#include <deque>

#include "crypto.hpp"
#include "framing.hpp"
#include "key_schedule.hpp"
#include "messages.hpp"
#include "mls_engine/engine.hpp"
#include "ratchet_tree.hpp"
#include "secret_tree.hpp"
#include "tree_math.hpp"
#include "treekem.hpp"
#include "welcome.hpp"

namespace mls_engine {
namespace {

// Hashed in with the encoded key package, which keeps a reference apart from hashes made for other
// purposes.
constexpr std::string_view kKeyPackageRefLabel = "MLS 1.0 KeyPackage Reference";
// Key packages start at their maker's clock; a peer whose clock runs a few
// minutes ahead must still be addable.
constexpr std::uint64_t kClockSkewSeconds = 300;

// A clock set before 1970 gives 0 here; casting the negative count would wrap to a huge time.
std::uint64_t now_seconds() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Goes into each leaf made here. It names the version, suite and credential type that
// validate_key_package demands, so dropping one would make peers running this code refuse our key
// packages.
wire::Capabilities our_capabilities() {
  wire::Capabilities c;
  c.versions = {wire::kVersionMls10};
  c.cipher_suites = {kCipherSuite};
  c.credentials = {wire::kCredentialBasic};
  return c;
}

template <class T>
bool has(const std::vector<T>& v, T x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Gives empty bytes when encoding fails, so that it can stand inside an expression. Code that has
// to report the failure calls wire::encode itself.
Bytes encode_or_empty(const auto& value) {
  auto b = wire::encode(value);
  return b ? std::move(*b) : Bytes{};
}

// Hashes the bare KeyPackage, not the MlsMessage around it. The maker, the committer and the
// joiner must hash the same bytes, or the joiner would not find its entry in the Welcome.
Result<Bytes> key_package_ref(const wire::KeyPackage& kp) {
  auto encoded = wire::encode(kp);
  if (!encoded) return std::unexpected(encoded.error());
  return crypto::ref_hash(kKeyPackageRefLabel, *encoded);
}

// Checks a key package before it is added to a group.
Result<void> validate_key_package(const wire::KeyPackage& kp, bool check_lifetime) {
  if (kp.version != wire::kVersionMls10 || kp.cipher_suite != kCipherSuite)
    return fail(ErrorKind::Unsupported, "key package has another version or cipher suite");
  const auto& leaf = kp.leaf_node;
  if (leaf.source != wire::LeafNodeSource::KeyPackage) return fail(ErrorKind::Invalid, "key package leaf has the wrong source");
  // The outer signature covers the whole package, init key included, and is checked with the key
  // the leaf itself names.
  if (!crypto::verify_with_label(leaf.signature_key, "KeyPackageTBS", wire::key_package_tbs(kp), kp.signature))
    return fail(ErrorKind::Invalid, "key package signature does not verify");
  // A key package leaf is not yet tied to a group, so it is signed and checked with an empty group
  // id and leaf index 0, just as make_key_package does.
  if (!verify_leaf_signature(leaf, {}, 0)) return fail(ErrorKind::Invalid, "key package leaf signature does not verify");
  // The init key opens the Welcome and the encryption key serves in the tree; one key must not do
  // both.
  if (kp.init_key == leaf.encryption_key) return fail(ErrorKind::Invalid, "key package reuses its init key");
  // The leaf's own credential type has to be among those it claims to support.
  if (!has(leaf.capabilities.versions, wire::kVersionMls10) || !has(leaf.capabilities.cipher_suites, kCipherSuite) ||
      !has(leaf.capabilities.credentials, leaf.credential.type))
    return fail(ErrorKind::Invalid, "key package capabilities do not cover the group");
  // commit() asks for this check and apply_commit() does not. The committer's clock decides;
  // members who handle the commit later, or whose clocks differ, must still reach the same epoch.
  if (check_lifetime) {
    const std::uint64_t now = now_seconds();
    // The allowance applies to the start only. With now at 1000, a not_before of 1300 passes
    // because 1000 + 300 is not below it, while 1301 is refused. The end is inclusive.
    if (now + kClockSkewSeconds < leaf.lifetime.not_before || now > leaf.lifetime.not_after)
      return fail(ErrorKind::Invalid, "key package is outside its lifetime");
  }
  return {};
}

// Expects the MlsMessage form that make_key_package returns. The format is checked before
// std::get, which would throw if the body held another kind of message.
Result<wire::KeyPackage> decode_key_package(ByteView bytes) {
  auto msg = wire::decode<wire::MlsMessage>(bytes, "key package message");
  if (!msg) return std::unexpected(msg.error());
  if (msg->version != wire::kVersionMls10 || msg->wire_format() != wire::WireFormat::KeyPackage)
    return fail(ErrorKind::Decode, "message is not a key package");
  return std::get<wire::KeyPackage>(std::move(msg->body));
}

// What an earlier epoch keeps so that its late application messages open.
struct EpochRecord {
  std::uint64_t epoch = 0;
  // process() decodes this when it checks a late message, since the sender signed over the context
  // of its own epoch.
  Bytes context;  // encoded group context of that epoch
  Bytes sender_data_secret;
  // Moves on with each late message that is accepted, so that its key is not used again.
  SecretTree secret_tree;
  struct Sender {
    std::uint32_t leaf = 0;
    Bytes signature_key;
    // Kept here so that a late message's sender can be named without the old tree.
    Bytes identity;
  };
  std::vector<Sender> leaves;  // only what opening a message needs

  // Field order must match read(); export_state() stores one such record for each earlier epoch.
  void write(codec::Writer& w) const {
    w.u64(epoch);
    w.opaque(context);
    w.opaque(sender_data_secret);
    secret_tree.write(w);
    w.vector([&](codec::Writer& v) {
      for (const auto& l : leaves) {
        v.u32(l.leaf);
        v.opaque(l.signature_key);
        v.opaque(l.identity);
      }
    });
  }
  // Returns no error itself: the caller must test the reader for faults and for leftover bytes
  // before using the record, as import_state() does.
  void read(codec::Reader& r) {
    epoch = r.u64();
    context = r.opaque();
    sender_data_secret = r.opaque();
    secret_tree.read(r);
    leaves.clear();
    r.each([&](codec::Reader& e) {
      Sender l;
      l.leaf = e.u32();
      l.signature_key = e.opaque();
      l.identity = e.opaque();
      leaves.push_back(std::move(l));
    });
  }
};

}  // namespace

// The text commit() signs and join() verifies: all of the group info except its signature. Both
// sides build it here, so a change in order or fields breaks Welcomes exchanged with peers that
// lack it.
Bytes group_info_tbs(const wire::GroupInfo& gi) {
  codec::Writer w;
  wire::write(w, gi.group_context);
  w.vector([&](codec::Writer& v) {
    for (const auto& e : gi.extensions) wire::write(v, e);
  });
  w.opaque(gi.confirmation_tag);
  w.u32(gi.signer);
  return w.take();
}

// Unwraps a Welcome in two layers. Our init key opens the group secrets; the joiner secret in
// them, mixed with any pre-shared keys, gives the key for the group info, whose context then
// completes the epoch secrets. The group info's signature is not checked here, because that needs
// the ratchet tree; join() does it afterwards.
Result<OpenedWelcome> open_welcome(const wire::Welcome& welcome, crypto::View reference, crypto::View init_private,
                                   std::span<const ExternalPsk> external_psks) {
  if (welcome.cipher_suite != kCipherSuite) return fail(ErrorKind::Unsupported, "Welcome for another cipher suite");
  const wire::EncryptedGroupSecrets* mine = nullptr;
  for (const auto& egs : welcome.secrets)
    if (std::ranges::equal(egs.new_member, reference)) mine = &egs;
  if (!mine) return fail(ErrorKind::State, "Welcome is for none of our key packages");
  // The encrypted group info serves as context for this decryption, as it did when commit() sealed
  // the secrets. Group secrets moved over from another Welcome therefore fail to open.
  auto gs_bytes = crypto::decrypt_with_label(init_private, "Welcome", welcome.encrypted_group_info,
                                             mine->encrypted_group_secrets.kem_output,
                                             mine->encrypted_group_secrets.ciphertext);
  if (!gs_bytes) return fail(ErrorKind::Crypto, "group secrets do not decrypt");
  auto gs = wire::decode<wire::GroupSecrets>(*gs_bytes, "group secrets");
  // Wiped before the decode result is looked at, so the plaintext is cleared on the error path
  // too.
  crypto::wipe(*gs_bytes);
  if (!gs) return std::unexpected(gs.error());
  // Kept in the Welcome's order, because the MLS key schedule chains pre-shared keys one after
  // another and another order gives another secret.
  std::vector<std::pair<wire::PreSharedKeyId, Bytes>> psks;
  for (const auto& id : gs->psks) {
    if (id.type != wire::PskType::External)
      return fail(ErrorKind::Unsupported, "Welcome needs a resumption pre-shared key");
    // Matched by id alone. The full PreSharedKeyId goes on to psk_secret with the caller's secret.
    auto it = std::find_if(external_psks.begin(), external_psks.end(),
                           [&](const ExternalPsk& p) { return p.id == id.psk_id; });
    if (it == external_psks.end()) return fail(ErrorKind::Unsupported, "Welcome needs an unknown pre-shared key");
    psks.emplace_back(id, it->secret);
  }
  auto psk = psk_secret(psks);
  if (!psk) return std::unexpected(psk.error());
  // Only the joiner secret and the pre-shared keys go into the welcome key. It cannot depend on
  // the group context, which is still inside the encrypted group info at this point.
  Bytes member = crypto::hkdf_extract(gs->joiner_secret, *psk);
  auto welcome_secret = crypto::derive_secret(member, "welcome");
  crypto::wipe(member);
  if (!welcome_secret) return std::unexpected(welcome_secret.error());
  auto wk = welcome_key(*welcome_secret);
  crypto::wipe(*welcome_secret);
  if (!wk) return std::unexpected(wk.error());
  auto gi_bytes = crypto::aead_open(wk->key, wk->nonce, {}, welcome.encrypted_group_info);
  crypto::wipe(wk->key);
  if (!gi_bytes) return fail(ErrorKind::Crypto, "group info does not decrypt");
  auto gi = wire::decode<wire::GroupInfo>(*gi_bytes, "group info");
  if (!gi) return std::unexpected(gi.error());
  const auto& gc = gi->group_context;
  // The suite tested at the top belongs to the Welcome's outer part. This one comes from the
  // group's own context, which the key schedule uses.
  if (gc.version != wire::kVersionMls10 || gc.cipher_suite != kCipherSuite)
    return fail(ErrorKind::Unsupported, "group of another version or cipher suite");
  // The context is known now, so the full key schedule can run. The pre-shared secret enters here
  // a second time, which is why it is wiped only after this call.
  auto secrets = epoch_secrets(gs->joiner_secret, *psk, encode_or_empty(gc));
  crypto::wipe(*psk);
  if (!secrets) return std::unexpected(secrets.error());
  // A matching tag shows that we derived the same epoch secrets as the committer.
  if (!crypto::equal(crypto::hmac_sha256(secrets->confirmation_key, gc.confirmed_transcript_hash),
                     gi->confirmation_tag))
    return fail(ErrorKind::Invalid, "group info confirmation tag does not verify");
  return OpenedWelcome{std::move(*gs), std::move(*gi), std::move(*secrets)};
}

namespace {
// Whether a PrivateMessage reads whole, as its decoder would read it, without
// copying its vectors out: an application message can be megabytes.
bool private_message_reads_whole(codec::Reader& r) {
  // The caller has already read the version and wire format, so the reader stands at the group id.
  // The skips must follow the field order of a PrivateMessage.
  r.skip(static_cast<std::size_t>(r.varint()));  // group id
  (void)r.u64();                                  // epoch
  const std::uint8_t type = r.u8();
  // Content types run from 1, application, to 3, commit. The fault set here makes the final ok()
  // fail.
  if (type < 1 || type > 3) r.set_fault();
  for (int vector = 0; vector < 3; ++vector)  // authenticated data, sender data, ciphertext
    r.skip(static_cast<std::size_t>(r.varint()));
  // Bytes left over after the ciphertext make the message malformed as well.
  return r.ok() && r.empty();
}
}  // namespace

// Private messages are classified by walking over their fields; the other formats are decoded in
// full. Both ways report a malformed message before a wrong version.
Result<MessageKind> message_kind(ByteView message) {
  {
    codec::Reader r(message);
    const std::uint16_t version = r.u16();
    // Input too short for these two fields also fails this test and falls through to the full
    // decoder, which reports the error.
    if (r.u16() == static_cast<std::uint16_t>(wire::WireFormat::PrivateMessage) && r.ok()) {
      if (!private_message_reads_whole(r)) return fail(ErrorKind::Decode, "malformed message");
      if (version != wire::kVersionMls10) return fail(ErrorKind::Decode, "message of another protocol version");
      return MessageKind::PrivateMessage;
    }
  }
  auto msg = wire::decode<wire::MlsMessage>(message, "message");
  if (!msg) return std::unexpected(msg.error());
  if (msg->version != wire::kVersionMls10) return fail(ErrorKind::Decode, "message of another protocol version");
  // Relies on MessageKind using the same numbers as WireFormat; a new kind has to keep to that.
  return static_cast<MessageKind>(msg->wire_format());
}

// Freeing a buffer does not clear it, so private keys are wiped before their memory is released.
Signer::~Signer() { crypto::wipe(signature_private); }
KeyPackageEntry::~KeyPackageEntry() {
  crypto::wipe(init_private);
  crypto::wipe(leaf_private);
}

Result<Signer> generate_signer(Bytes identity) {
  auto kp = crypto::ed25519_generate();
  if (!kp) return std::unexpected(kp.error());
  Signer s;
  s.identity = std::move(identity);
  s.signature_private = std::move(kp->private_key);
  s.signature_public = std::move(kp->public_key);
  return s;
}

// Derives the public key from the private one and compares. With a mismatched pair each signature
// made later would be refused by peers, so it is caught here.
Result<Signer> make_signer(Bytes identity, Bytes signature_private, Bytes signature_public) {
  auto pub = crypto::ed25519_public(signature_private);
  if (!pub || *pub != signature_public) return fail(ErrorKind::Invalid, "signature keys do not belong together");
  Signer s;
  s.identity = std::move(identity);
  s.signature_private = std::move(signature_private);
  s.signature_public = std::move(signature_public);
  return s;
}

// Keeps one entry for each reference: a second insert with the same reference replaces the first
// in place.
void KeyPackageStore::insert(KeyPackageEntry entry) {
  for (auto& e : entries_)
    if (e.reference == entry.reference) {
      // Assigning over an entry does not run its destructor, so the old keys must be wiped by hand
      // first.
      crypto::wipe(e.init_private);
      crypto::wipe(e.leaf_private);
      e = std::move(entry);
      return;
    }
  entries_.push_back(std::move(entry));
}

// The pointer leads into the store and is good only until the next insert or erase. Null means the
// reference is not held.
const KeyPackageEntry* KeyPackageStore::find(ByteView reference) const {
  for (const auto& e : entries_)
    if (std::ranges::equal(e.reference, reference)) return &e;
  return nullptr;
}

bool KeyPackageStore::erase(ByteView reference) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const KeyPackageEntry& e) { return std::ranges::equal(e.reference, reference); });
  if (it == entries_.end()) return false;
  // Moving the later entries down frees the erased one's buffers unwiped.
  crypto::wipe(it->init_private);
  crypto::wipe(it->leaf_private);
  entries_.erase(it);
  return true;
}

// Draws two key pairs, one to open the Welcome and one for the leaf in the tree, and signs twice.
// The private halves go to the store under the package's reference; the returned message holds
// public parts only. The entry is stored as the last step, so a failure leaves the store
// unchanged.
Result<Bytes> make_key_package(const Signer& signer, KeyPackageStore& store, std::uint64_t not_before,
                               std::uint64_t not_after) {
  auto init = crypto::x25519_generate();
  auto enc = crypto::x25519_generate();
  if (!init || !enc) return fail(ErrorKind::Crypto, "cannot draw key package keys");
  wire::KeyPackage kp;
  kp.init_key = init->public_key;
  auto& leaf = kp.leaf_node;
  leaf.encryption_key = enc->public_key;
  leaf.signature_key = signer.signature_public;
  leaf.credential = {wire::kCredentialBasic, signer.identity, {}};
  leaf.capabilities = our_capabilities();
  leaf.source = wire::LeafNodeSource::KeyPackage;
  leaf.lifetime = {not_before, not_after};
  // The leaf must be signed first, because the package signature made below covers the finished
  // leaf with its signature.
  auto leaf_sig = crypto::sign_with_label(signer.signature_private, "LeafNodeTBS", wire::leaf_node_tbs(leaf, {}, 0));
  if (!leaf_sig) return std::unexpected(leaf_sig.error());
  leaf.signature = std::move(*leaf_sig);
  auto sig = crypto::sign_with_label(signer.signature_private, "KeyPackageTBS", wire::key_package_tbs(kp));
  if (!sig) return std::unexpected(sig.error());
  kp.signature = std::move(*sig);

  auto ref = key_package_ref(kp);
  if (!ref) return std::unexpected(ref.error());
  auto message = wire::encode(wire::MlsMessage{wire::kVersionMls10, kp});
  if (!message) return std::unexpected(message.error());
  KeyPackageEntry entry;
  entry.reference = std::move(*ref);
  // The whole message is kept since join() decodes it again to learn which leaf in the tree is
  // ours.
  entry.key_package = *message;
  entry.init_private = std::move(init->private_key);
  entry.leaf_private = std::move(enc->private_key);
  entry.not_after = not_after;
  store.insert(std::move(entry));
  return message;
}

// Unwraps the message before hashing, so the result equals the reference stored by
// make_key_package and can be used to find or erase that entry.
Result<Bytes> key_package_reference(ByteView key_package_message) {
  auto kp = decode_key_package(key_package_message);
  if (!kp) return std::unexpected(kp.error());
  return key_package_ref(*kp);
}

// All that this member knows of the current epoch, with the earlier epochs it can still read. It
// can be moved but not copied implicitly, as pending holds a unique_ptr; commit() and process()
// ask for copy() and work on that.
struct Group::State {
  Signer signer;
  wire::GroupContext context;
  RatchetTree tree;
  // Sums up the commits so far, with the last confirmation tag. The next commit's confirmed hash
  // is built on it.
  Bytes interim_transcript_hash;
  EpochSecrets secrets;
  // Source of the message keys. Receiving code advances a copy and stores it back only once the
  // message has been accepted, so a forged message spends no key.
  SecretTree secret_tree;
  // Our leaf index and our private keys by tree node index, for the leaf and for nodes above it.
  TreePrivate keys;
  std::deque<EpochRecord> past;  // oldest first

  // The complete state after our own commit, not yet in force. Its past queue already ends with
  // the epoch that is current now.
  struct Pending {
    std::unique_ptr<State> next;
  };
  std::optional<Pending> pending;

  State() = default;
  State(State&&) = default;
  State& operator=(State&&) = default;
  // The signer wipes itself in its own destructor; the epoch secrets and tree keys are wiped here.
  ~State() {
    secrets.wipe();
    keys.wipe();
  }

  Bytes context_bytes() const { return encode_or_empty(context); }

  // Leaves pending out, so a copy starts without an unmerged commit. A field added to State must
  // be added here too, or it is lost at the next epoch change.
  State copy() const {
    State s;
    s.signer = signer;
    s.context = context;
    s.tree = tree;
    s.interim_transcript_hash = interim_transcript_hash;
    s.secrets = secrets;
    s.secret_tree = secret_tree;
    s.keys = keys;
    s.past = past;
    return s;
  }

  // Blank leaves are left out, so each sender carries its index. With members at leaves 0 and 2,
  // the list has two entries and the second says 2.
  EpochRecord record() const {
    EpochRecord r;
    r.epoch = context.epoch;
    r.context = context_bytes();
    r.sender_data_secret = secrets.sender_data_secret;
    r.secret_tree = secret_tree;
    for (std::uint32_t l = 0; l < tree.leaf_count(); ++l)
      if (const auto* leaf = tree.leaf(l)) r.leaves.push_back({l, leaf->signature_key, leaf->credential.identity});
    return r;
  }

  // Moves to a new epoch: the current one is kept for late messages.
  void enter(wire::GroupContext new_context, RatchetTree new_tree, EpochSecrets new_secrets, Bytes new_interim) {
    // Must come before the assignments below, because record() reads the context, tree and secrets
    // of the epoch being left.
    past.push_back(record());
    while (past.size() > kRetainedEpochs) past.pop_front();
    context = std::move(new_context);
    tree = std::move(new_tree);
    // Cleared by hand first, as assigning new secrets need not overwrite the old bytes.
    secrets.wipe();
    secrets = std::move(new_secrets);
    interim_transcript_hash = std::move(new_interim);
    // Built last, from the new encryption secret and the new leaf count. Members added by the
    // commit need their place in it.
    secret_tree = SecretTree(secrets.encryption_secret, tree.leaf_count());
  }

  // Writes the current epoch alone. The signer is given again at import, earlier epochs are saved
  // as records of their own, and a pending commit is not saved. Field order must match read().
  void write(codec::Writer& w) const {
    wire::write(w, context);
    wire::write(w, tree.to_wire());
    w.opaque(interim_transcript_hash);
    mls_engine::write(w, secrets);
    secret_tree.write(w);
    w.u32(keys.own_leaf);
    w.vector([&](codec::Writer& v) {
      for (const auto& [node, key] : keys.keys) {
        v.u32(node);
        v.opaque(key);
      }
    });
  }

  // Restores the fields but checks only that they decode and form a tree. Whether the tree fits
  // the context and belongs to the signer is for import_state() to test.
  Result<void> read(codec::Reader& r) {
    wire::read(r, context);
    wire::RatchetTree nodes;
    wire::read(r, nodes);
    interim_transcript_hash = r.opaque();
    mls_engine::read(r, secrets);
    secret_tree.read(r);
    keys.own_leaf = r.u32();
    r.each([&](codec::Reader& e) {
      const std::uint32_t node = e.u32();
      keys.keys[node] = e.opaque();
    });
    // Tested before the tree is rebuilt, since after a fault the values read so far mean nothing.
    if (!r.ok()) return fail(ErrorKind::Decode, "malformed group state");
    auto t = RatchetTree::from_wire(nodes);
    if (!t) return std::unexpected(t.error());
    tree = std::move(*t);
    return {};
  }
};

Group::Group(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying or replacing the unique_ptr needs the complete State type. A
// Group that was moved from holds no state and may only be assigned to or destroyed.
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

// Starts a group at epoch 0 with its maker as the sole member. With no earlier epoch to derive
// from, the epoch secret is drawn at random and the rest of the key schedule follows from it.
Result<Group> Group::create(const Signer& signer, std::optional<Bytes> group_id) {
  auto s = std::make_unique<State>();
  s->signer = signer;
  if (!group_id) {
    auto id = crypto::random_bytes(32);
    if (!id) return std::unexpected(id.error());
    group_id = std::move(*id);
  }
  auto enc = crypto::x25519_generate();
  if (!enc) return std::unexpected(enc.error());
  wire::LeafNode leaf;
  leaf.encryption_key = enc->public_key;
  leaf.signature_key = signer.signature_public;
  leaf.credential = {wire::kCredentialBasic, signer.identity, {}};
  leaf.capabilities = our_capabilities();
  // The first leaf takes the same form as one from a key package, with a lifetime, and is
  // therefore signed without a group id.
  leaf.source = wire::LeafNodeSource::KeyPackage;
  const std::uint64_t now = now_seconds();
  // 365 * 24 * 3600 is 31,536,000 seconds, one year from now.
  leaf.lifetime = {now, now + 365ull * 24 * 3600};
  auto sig = crypto::sign_with_label(signer.signature_private, "LeafNodeTBS", wire::leaf_node_tbs(leaf, {}, 0));
  if (!sig) return std::unexpected(sig.error());
  leaf.signature = std::move(*sig);

  s->tree = RatchetTree(std::move(leaf));
  s->keys.own_leaf = 0;
  // The map is keyed by tree node, not by leaf; for leaf 0 both numbers are 0.
  s->keys.keys[0] = std::move(enc->private_key);
  s->context.group_id = std::move(*group_id);
  s->context.epoch = 0;
  s->context.tree_hash = s->tree.root_hash();

  auto epoch_secret = crypto::random_bytes(crypto::kHashLen);
  if (!epoch_secret) return std::unexpected(epoch_secret.error());
  auto secrets = secrets_from_epoch_secret(*epoch_secret);
  crypto::wipe(*epoch_secret);
  if (!secrets) return std::unexpected(secrets.error());
  s->secrets = std::move(*secrets);
  // No commit exists yet, so the confirmed hash is still empty. The tag over it gives the interim
  // hash from which the first commit continues the transcript.
  const Bytes tag = crypto::hmac_sha256(s->secrets.confirmation_key, s->context.confirmed_transcript_hash);
  s->interim_transcript_hash = interim_transcript_hash(s->context.confirmed_transcript_hash, tag);
  s->secret_tree = SecretTree(s->secrets.encryption_secret, 1);
  return Group(std::move(s));
}

// Builds a commit that adds the given members and renews our own path keys; with no key packages
// it only renews the keys. The current epoch stays in use and the new one waits as pending,
// replacing any earlier pending commit. Members get the commit, newcomers the Welcome.
Result<CommitOutput> Group::commit(std::span<const Bytes> key_packages, CommitOptions options) {
  State& cur = *state_;
  // Tree changes go to this copy, while cur still supplies the context and keys of the epoch in
  // which the commit is sent.
  auto next = std::make_unique<State>(cur.copy());
  const std::uint32_t own = cur.keys.own_leaf;

  wire::Commit commit;
  std::vector<wire::KeyPackage> added;
  std::vector<std::uint32_t> new_leaves;
  for (const Bytes& bytes : key_packages) {
    auto kp = decode_key_package(bytes);
    if (!kp) return std::unexpected(kp.error());
    if (auto ok = validate_key_package(*kp, true); !ok) return std::unexpected(ok.error());
    // Searches the tree being built, not the current one. Two packages from the same signer in one
    // call are thus caught, as the second finds the leaf of the first.
    for (std::uint32_t l = 0; l < next->tree.leaf_count(); ++l)
      if (const auto* leaf = next->tree.leaf(l); leaf && leaf->signature_key == kp->leaf_node.signature_key)
        return fail(ErrorKind::Invalid, "key package's member is already in the group");
    // new_leaves and added grow together: entry i of both means the same newcomer, which the
    // Welcome loop relies on.
    new_leaves.push_back(next->tree.add_leaf(kp->leaf_node));
    commit.proposals.push_back({wire::Proposal(wire::Add{*kp})});
    added.push_back(std::move(*kp));
  }

  // Our own leaf is present in each State: create() places it, join() finds it and import_state()
  // checks for it.
  wire::LeafNode leaf_template = *cur.tree.leaf(own);
  auto prepared = prepare_path(next->tree, own, leaf_template, cur.signer.signature_private, cur.context.group_id,
                               new_leaves);
  if (!prepared) return std::unexpected(prepared.error());
  // The context under which path secrets are encrypted has the new epoch and tree hash but still
  // the old transcript hash, because the commit is not finished. apply_commit() must build the
  // same one to decrypt. The hash is taken after prepare_path, which renews our path in the tree.
  wire::GroupContext provisional = cur.context;
  provisional.epoch += 1;
  provisional.tree_hash = next->tree.root_hash();
  // The newcomers are named so that they get no ciphertext here; their path secret comes in the
  // Welcome.
  if (auto ok = encrypt_path(next->tree, own, *prepared, encode_or_empty(provisional), new_leaves); !ok)
    return std::unexpected(ok.error());
  commit.path = prepared->path;

  AuthenticatedContent ac;
  // Set before signing, because the wire format is part of the signed text.
  ac.wire_format = options.encrypted ? wire::WireFormat::PrivateMessage : wire::WireFormat::PublicMessage;
  ac.content.group_id = cur.context.group_id;
  ac.content.epoch = cur.context.epoch;
  ac.content.sender = {wire::SenderType::Member, own};
  ac.content.body = commit;
  // Signed over the current context, as receivers verify the commit while still in this epoch.
  auto sig = framing::sign_content(cur.signer.signature_private, ac.wire_format, ac.content, cur.context);
  if (!sig) return std::unexpected(sig.error());
  ac.auth.signature = std::move(*sig);

  wire::GroupContext new_context = provisional;
  // The order from here is fixed. The confirmed hash covers the signed commit, the new epoch's
  // secrets depend on that hash, the confirmation tag needs those secrets, and the interim hash
  // needs the tag.
  new_context.confirmed_transcript_hash = confirmed_transcript_hash(cur.interim_transcript_hash, ac);
  const Bytes new_context_bytes = encode_or_empty(new_context);
  auto secrets = next_epoch_secrets(cur.secrets.init_secret, prepared->commit_secret, new_context_bytes);
  if (!secrets) return std::unexpected(secrets.error());
  ac.auth.confirmation_tag = crypto::hmac_sha256(secrets->confirmation_key, new_context.confirmed_transcript_hash);
  const Bytes interim = interim_transcript_hash(new_context.confirmed_transcript_hash, ac.auth.confirmation_tag);

  Result<Bytes> commit_bytes = Bytes{};
  if (options.encrypted) {
    // Works on a copy: the handshake key is spent only if the commit is made.
    SecretTree secret_tree = cur.secret_tree;
    auto pm = framing::encrypt(ac, secret_tree, cur.secrets.sender_data_secret);
    if (!pm) return std::unexpected(pm.error());
    commit_bytes = wire::encode(wire::MlsMessage{wire::kVersionMls10, std::move(*pm)});
    // Stored in the live epoch, not in next: even if this commit is dropped later, its handshake
    // key must not seal another message.
    if (commit_bytes) cur.secret_tree = std::move(secret_tree);
  } else {
    commit_bytes = wire::encode(
        wire::MlsMessage{wire::kVersionMls10, framing::to_public_message(ac, cur.secrets.membership_key, cur.context)});
  }
  if (!commit_bytes) return std::unexpected(commit_bytes.error());

  CommitOutput out;
  out.commit = std::move(*commit_bytes);
  if (!added.empty()) {
    wire::GroupInfo gi;
    gi.group_context = new_context;
    // The tree travels inside the group info, so a newcomer can join with the Welcome alone.
    gi.extensions.push_back({wire::extension_type::kRatchetTree, encode_or_empty(next->tree.to_wire())});
    gi.confirmation_tag = ac.auth.confirmation_tag;
    gi.signer = own;
    auto gi_sig = crypto::sign_with_label(cur.signer.signature_private, "GroupInfoTBS", group_info_tbs(gi));
    if (!gi_sig) return std::unexpected(gi_sig.error());
    gi.signature = std::move(*gi_sig);
    auto wk = welcome_key(secrets->welcome_secret);
    if (!wk) return std::unexpected(wk.error());
    auto gi_bytes = wire::encode(gi);
    if (!gi_bytes) return std::unexpected(gi_bytes.error());
    // Sealed once for all newcomers. It has to exist before the loop, because each newcomer's
    // group secrets are encrypted with it as context.
    auto egi = crypto::aead_seal(wk->key, wk->nonce, {}, *gi_bytes);
    crypto::wipe(wk->key);
    if (!egi) return std::unexpected(egi.error());

    wire::Welcome welcome;
    welcome.encrypted_group_info = std::move(*egi);
    for (std::size_t i = 0; i < added.size(); ++i) {
      wire::GroupSecrets gs;
      gs.joiner_secret = secrets->joiner_secret;
      // Finds the lowest path node above both us and the newcomer, relying on nodes running from
      // leaf to root. In a tree of four leaves with us at leaf 0, the path is nodes 1 and 3: a
      // newcomer at leaf 1 gets the secret of node 1, one at leaf 2 that of node 3. Secrets
      // further up follow from it, and a lower one must not be given away.
      for (std::size_t j = 0; j < prepared->nodes.size(); ++j)
        if (next->tree.in_subtree(prepared->nodes[j], new_leaves[i])) {
          gs.path_secret = prepared->path_secrets[j];
          break;
        }
      auto gs_bytes = wire::encode(gs);
      if (!gs_bytes) return std::unexpected(gs_bytes.error());
      auto ct = crypto::encrypt_with_label(added[i].init_key, "Welcome", welcome.encrypted_group_info, *gs_bytes);
      crypto::wipe(*gs_bytes);
      crypto::wipe(gs.joiner_secret);
      if (!ct) return std::unexpected(ct.error());
      auto ref = key_package_ref(added[i]);
      if (!ref) return std::unexpected(ref.error());
      welcome.secrets.push_back({std::move(*ref), {std::move(ct->kem_output), std::move(ct->ciphertext)}});
    }
    auto welcome_bytes = wire::encode(wire::MlsMessage{wire::kVersionMls10, std::move(welcome)});
    if (!welcome_bytes) return std::unexpected(welcome_bytes.error());
    out.welcome = std::move(*welcome_bytes);
  }

  // Our new private keys replace those on our old path.
  for (std::uint32_t p : cur.tree.direct_path(own)) {
    if (auto it = next->keys.keys.find(p); it != next->keys.keys.end()) {
      crypto::wipe(it->second);
      next->keys.keys.erase(it);
    }
  }
  // Copied, not moved, since prepared is wiped below.
  for (auto& [node, key] : prepared->new_keys) next->keys.keys[node] = key;
  // enter() records the epoch being left from the state's own tree, but next->tree already holds
  // the new one. The old tree is put back for that moment; otherwise late messages would be
  // checked against the wrong leaves.
  RatchetTree new_tree = next->tree;
  next->tree = cur.tree;
  next->enter(std::move(new_context), std::move(new_tree), std::move(*secrets), interim);
  prepared->wipe();
  cur.pending = State::Pending{std::move(next)};
  return out;
}

// Makes our own commit take effect, to be called once the group has accepted it. Replacing state_
// destroys the old State, so next is moved out of it first.
Result<void> Group::merge_pending_commit() {
  if (!state_->pending) return fail(ErrorKind::State, "no pending commit");
  auto next = std::move(state_->pending->next);
  // Messages we opened between building and merging the commit are spent.
  if (!next->past.empty()) next->past.back().secret_tree = state_->secret_tree;
  state_ = std::move(next);
  return {};
}

// Drops the prepared epoch and leaves the current one in use, for a commit that did not go
// through.
void Group::clear_pending_commit() { state_->pending.reset(); }
bool Group::has_pending_commit() const { return state_->pending.has_value(); }

Result<Bytes> Group::encrypt(ByteView plaintext, ByteView authenticated_data) {
  return encrypt_after(0, plaintext, authenticated_data);
}

// An application message in one buffer: the signed text is written there
// first and signed, then the message over it, its ciphertext sealed straight
// from the caller's plaintext. The bytes are those the framing code writes
// for a member's PrivateMessage without padding.
Result<Bytes> Group::encrypt_after(std::size_t headroom, ByteView plaintext, ByteView authenticated_data) {
  // The result begins with headroom zero bytes for the caller to fill; the message follows them.
  State& s = *state_;
  const std::uint32_t leaf = s.keys.own_leaf;
  const auto format = static_cast<std::uint16_t>(wire::WireFormat::PrivateMessage);
  const auto type = static_cast<std::uint8_t>(wire::ContentType::Application);

  // The signed text: the label's vector, its own length, then the content
  // (the plaintext in the middle) and the group context.
  codec::Writer tbs_head;
  // These fields and their order must equal the signed form the receiver rebuilds. The sender is
  // signed here but appears in the message only in encrypted form.
  tbs_head.u16(wire::kVersionMls10);
  tbs_head.u16(format);
  tbs_head.opaque(s.context.group_id);
  tbs_head.u64(s.context.epoch);
  wire::write(tbs_head, wire::Sender{wire::SenderType::Member, leaf});
  tbs_head.opaque(authenticated_data);
  tbs_head.u8(type);
  // Only the length goes in; the plaintext itself is copied once, straight into the output buffer.
  tbs_head.varint(plaintext.size());
  codec::Writer tbs_tail;
  wire::write(tbs_tail, s.context);
  codec::Writer label;
  label.opaque(std::string_view("MLS 1.0 FramedContentTBS"));
  // The length covers all the signed content after the label: head, plaintext and tail. Signing
  // raw bytes is the same as signing with a label only if this prefix is exact.
  label.varint(tbs_head.size() + plaintext.size() + tbs_tail.size());
  if (!tbs_head.ok() || !tbs_tail.ok() || !label.ok()) return fail(ErrorKind::Encode, "vector too long to encode");
  const std::size_t signed_size = label.size() + tbs_head.size() + plaintext.size() + tbs_tail.size();

  // The message: its header, the sender data's vector (a fixed size), the
  // ciphertext's vector.
  codec::Writer head;
  head.u16(wire::kVersionMls10);
  head.u16(format);
  head.opaque(s.context.group_id);
  head.u64(s.context.epoch);
  head.u8(type);
  head.opaque(authenticated_data);
  // Leaf index, generation and reuse guard at four bytes each, then the AEAD tag.
  constexpr std::size_t kSenderData = 4 + 4 + 4 + crypto::kAeadTagLen;
  codec::Writer sd_header;
  sd_header.varint(kSenderData);
  codec::Writer body_head;
  body_head.varint(plaintext.size());
  constexpr std::size_t kSignature = 64;
  codec::Writer signature_header;
  signature_header.varint(kSignature);
  // The ciphertext holds the plaintext and the signature, each with its length, then the tag. For
  // 100 bytes of plaintext both lengths take two bytes, as one byte reaches only to 63, so it is 2
  // + 100 + 2 + 64 = 168 bytes plus the tag.
  const std::size_t ciphertext_size =
      body_head.size() + plaintext.size() + signature_header.size() + kSignature + crypto::kAeadTagLen;
  codec::Writer ct_header;
  ct_header.varint(ciphertext_size);
  if (!head.ok() || !body_head.ok() || !ct_header.ok()) return fail(ErrorKind::Encode, "vector too long to encode");
  const std::size_t message_size =
      head.size() + sd_header.size() + kSenderData + ct_header.size() + ciphertext_size;

  // Signed text and message use the same space in turn, so the buffer is sized for the longer one.
  Bytes out(headroom + std::max(message_size, signed_size));
  std::uint8_t* const base = out.data() + headroom;
  {
    std::uint8_t* o = base;
    for (const Bytes* piece : {&label.bytes(), &tbs_head.bytes()}) o = std::copy(piece->begin(), piece->end(), o);
    o = std::copy(plaintext.begin(), plaintext.end(), o);
    std::copy(tbs_tail.bytes().begin(), tbs_tail.bytes().end(), o);
  }
  // Must happen before the message is laid over the signed text further down.
  auto signature = crypto::ed25519_sign(s.signer.signature_private, ByteView(base, signed_size));
  if (!signature) return std::unexpected(signature.error());
  if (signature->size() != kSignature) return fail(ErrorKind::Crypto, "signature of an unexpected size");

  // Advances the live ratchet at once. If a later step fails, a generation is skipped, which is
  // better than using its key twice.
  auto kn = s.secret_tree.next(leaf, RatchetType::Application);
  if (!kn) return std::unexpected(kn.error());
  // The random guard changes the first four bytes of the nonce, so a key used again after a state
  // was restored still gets a different nonce in all likelihood. It travels in the sender data,
  // where the receiver needs it to rebuild the nonce.
  auto guard = crypto::random_bytes(4);
  if (!guard) return std::unexpected(guard.error());
  Bytes nonce = kn->nonce;
  for (std::size_t i = 0; i < 4; ++i) nonce[i] ^= (*guard)[i];
  // The header fields travel in clear but are bound to the ciphertext here; changing one makes
  // decryption fail.
  codec::Writer aad;
  aad.opaque(s.context.group_id);
  aad.u64(s.context.epoch);
  aad.u8(type);
  aad.opaque(authenticated_data);

  std::uint8_t* o = std::copy(head.bytes().begin(), head.bytes().end(), base);
  std::uint8_t* const sender_data = o;
  // Leaves a gap for the sender data, whose key depends on the ciphertext and so cannot be made
  // yet.
  o += sd_header.size() + kSenderData;
  o = std::copy(ct_header.bytes().begin(), ct_header.bytes().end(), o);
  std::uint8_t* const ciphertext = o;
  // The plaintext is read from the caller's buffer, as the copy in ours is about to be
  // overwritten.
  const ByteView pieces[] = {body_head.bytes(), plaintext, signature_header.bytes(), *signature};
  auto sealed = crypto::aead_seal_pieces(kn->key, nonce, aad.bytes(), pieces, ciphertext);
  crypto::wipe(kn->key);
  if (!sealed) return std::unexpected(sealed.error());

  codec::Writer sd;
  sd.u32(leaf);
  sd.u32(kn->generation);
  sd.raw(*guard);
  // Derived from the finished ciphertext, so this can only follow the sealing.
  auto sd_key = sender_data_key_nonce(s.secrets.sender_data_secret, ByteView(ciphertext, ciphertext_size));
  if (!sd_key) return std::unexpected(sd_key.error());
  codec::Writer sd_aad;
  sd_aad.opaque(s.context.group_id);
  sd_aad.u64(s.context.epoch);
  sd_aad.u8(type);
  auto esd = crypto::aead_seal(sd_key->first, sd_key->second, sd_aad.bytes(), sd.bytes());
  if (!esd) return std::unexpected(esd.error());
  // The gap left above has a fixed size; any other length would overwrite the ciphertext or leave
  // a hole.
  if (esd->size() != kSenderData) return fail(ErrorKind::Crypto, "sender data of an unexpected size");
  std::copy(esd->begin(), esd->end(), std::copy(sd_header.bytes().begin(), sd_header.bytes().end(), sender_data));
  // What the signed text left beyond the message goes with it.
  if (signed_size > message_size) std::fill(base + message_size, base + signed_size, std::uint8_t{0});
  out.resize(headroom + message_size);
  return out;
}

namespace {

// Applies another member's commit to a copy of the state.
Result<void> apply_commit(Group::State& s, const AuthenticatedContent& ac) {
  // s keeps its old values until the confirmation tag has been checked near the end; until then
  // the work goes into the local tree, keys and context.
  const std::uint32_t sender = ac.content.sender.index;
  if (ac.content.sender.type != wire::SenderType::Member) return fail(ErrorKind::Unsupported, "commit from a non-member");
  // The new secrets of our own commit exist only in the pending state, so it takes effect through
  // merge_pending_commit().
  if (sender == s.keys.own_leaf) return fail(ErrorKind::State, "commit from ourselves must be merged, not processed");
  const auto* sender_leaf = s.tree.leaf(sender);
  if (!sender_leaf) return fail(ErrorKind::Invalid, "commit from a blank leaf");
  // Checked with the sender's leaf and the context from before the commit, which is what the
  // committer signed under.
  if (!framing::verify_content(sender_leaf->signature_key, ac, s.context))
    return fail(ErrorKind::Invalid, "commit signature does not verify");
  const auto& commit = std::get<wire::Commit>(ac.content.body);

  RatchetTree tree = s.tree;
  std::vector<std::uint32_t> new_leaves;
  // Adds are applied in the order listed, as each takes a leaf and the committer's tree must come
  // out the same.
  for (const auto& por : commit.proposals) {
    const auto* p = std::get_if<wire::Proposal>(&por.value);
    if (!p) return fail(ErrorKind::Unsupported, "commit refers to a proposal by reference");
    const auto* add = std::get_if<wire::Add>(p);
    if (!add) return fail(ErrorKind::Unsupported, "commit carries a proposal type this engine does not support");
    if (auto ok = validate_key_package(add->key_package, false); !ok) return std::unexpected(ok.error());
    // Looks through the growing tree, so the same member added twice within one commit is refused
    // too.
    for (std::uint32_t l = 0; l < tree.leaf_count(); ++l)
      if (const auto* leaf = tree.leaf(l); leaf && (leaf->signature_key == add->key_package.leaf_node.signature_key ||
                                                    leaf->encryption_key == add->key_package.leaf_node.encryption_key))
        return fail(ErrorKind::Invalid, "commit adds a member already in the group");
    new_leaves.push_back(tree.add_leaf(add->key_package.leaf_node));
  }
  // A commit with Adds alone may go without a path; then commit_secret keeps its starting value.
  if (!commit.path && commit.proposals.empty()) return fail(ErrorKind::Invalid, "empty commit without a path");

  wire::GroupContext provisional = s.context;
  provisional.epoch += 1;
  Bytes commit_secret(crypto::kHashLen, 0);
  TreePrivate keys = s.keys;
  if (commit.path) {
    // The sender's new path has to be in the tree before the hash is taken, because the path
    // secrets were encrypted under the hash of the finished tree.
    if (auto ok = merge_path(tree, sender, *commit.path, s.context.group_id, new_leaves); !ok)
      return std::unexpected(ok.error());
    provisional.tree_hash = tree.root_hash();
    // Finds the path secret meant for us and puts the node keys derived from it into the local
    // copy of our keys.
    auto got = decrypt_path(tree, sender, *commit.path, keys, encode_or_empty(provisional), new_leaves);
    if (!got) return std::unexpected(got.error());
    commit_secret = std::move(got->commit_secret);
    crypto::wipe(got->path_secret);
  } else {
    provisional.tree_hash = tree.root_hash();
  }
  provisional.confirmed_transcript_hash = confirmed_transcript_hash(s.interim_transcript_hash, ac);
  auto secrets = next_epoch_secrets(s.secrets.init_secret, commit_secret, encode_or_empty(provisional));
  crypto::wipe(commit_secret);
  if (!secrets) return std::unexpected(secrets.error());
  // The last check: if our tree, transcript or path secret differed from the committer's, the
  // derived key would differ and the tag would not match.
  if (!crypto::equal(crypto::hmac_sha256(secrets->confirmation_key, provisional.confirmed_transcript_hash),
                     ac.auth.confirmation_tag))
    return fail(ErrorKind::Invalid, "commit confirmation tag does not verify");
  const Bytes interim = interim_transcript_hash(provisional.confirmed_transcript_hash, ac.auth.confirmation_tag);
  // s still holds the old context and tree here, and enter() records them before putting in the
  // new ones.
  s.keys.wipe();
  s.keys = std::move(keys);
  s.enter(std::move(provisional), std::move(tree), std::move(*secrets), interim);
  return {};
}

// Checks the signature of an opened application message against the
// sender's key in the epoch it was sent in.
// The content's body is taken over.
Result<Received> open_application(const Bytes* signature_key, const Bytes* identity,
                                  const wire::GroupContext& context, AuthenticatedContent& ac) {
  // Null stands for a leaf with no member. Key and identity are null together, so identity may be
  // dereferenced below.
  if (!signature_key) return fail(ErrorKind::Invalid, "message from a blank leaf");
  if (!framing::verify_content(*signature_key, ac, context))
    return fail(ErrorKind::Invalid, "message signature does not verify");
  Received r;
  r.kind = ReceivedKind::Application;
  // Taken only after verification, which reads the body. The content must be application data, or
  // std::get throws.
  r.application_data = std::move(std::get<Bytes>(ac.content.body));
  r.sender_leaf = ac.content.sender.index;
  r.sender_identity = *identity;
  return r;
}

}  // namespace

// Opens a message and acts on it. Application data is returned to the caller, while another
// member's commit moves the group to the next epoch. Keys are drawn from a copy of the secret tree
// that is stored back only on success, so a refused message can be received again in its proper
// form.
Result<Received> Group::process(ByteView message) {
  auto msg = wire::decode<wire::MlsMessage>(message, "message");
  if (!msg) return std::unexpected(msg.error());
  if (msg->version != wire::kVersionMls10) return fail(ErrorKind::Unsupported, "message of another protocol version");
  State& cur = *state_;

  AuthenticatedContent ac;
  SecretTree secret_tree = cur.secret_tree;
  if (auto* pub = std::get_if<wire::PublicMessage>(&msg->body)) {
    if (pub->content.group_id != cur.context.group_id) return fail(ErrorKind::Invalid, "message for another group");
    if (pub->content.epoch != cur.context.epoch) return fail(ErrorKind::State, "message for another epoch");
    auto opened = framing::from_public_message(*pub, cur.secrets.membership_key, cur.context);
    if (!opened) return std::unexpected(opened.error());
    ac = std::move(*opened);
  } else if (auto* priv = std::get_if<wire::PrivateMessage>(&msg->body)) {
    if (priv->group_id != cur.context.group_id) return fail(ErrorKind::Invalid, "message for another group");
    if (priv->epoch != cur.context.epoch) {
      // A late application message of a retained epoch.
      for (const auto& rec : cur.past) {
        if (rec.epoch != priv->epoch) continue;
        // Only application messages can arrive late; a commit for an epoch already left has
        // nothing to act on.
        if (priv->content_type != wire::ContentType::Application)
          return fail(ErrorKind::State, "handshake message for an earlier epoch");
        SecretTree trial = rec.secret_tree;
        auto opened = framing::decrypt(*priv, trial, rec.sender_data_secret);
        if (!opened) return std::unexpected(opened.error());
        auto ctx = wire::decode<wire::GroupContext>(rec.context, "group context");
        if (!ctx) return std::unexpected(ctx.error());
        const EpochRecord::Sender* sender = nullptr;
        // The sender is looked up among the members of that epoch, as the current tree may give
        // the leaf other keys.
        for (const auto& l : rec.leaves)
          if (l.leaf == opened->content.sender.index) sender = &l;
        auto r = open_application(sender ? &sender->signature_key : nullptr, sender ? &sender->identity : nullptr,
                                  *ctx, *opened);
        if (!r) return r;
        // rec is read-only in this loop, so the record is found again by its epoch to store the
        // advanced ratchet.
        for (auto& kept : cur.past)
          if (kept.epoch == rec.epoch) kept.secret_tree = std::move(trial);
        return r;
      }
      // Reached for epochs still ahead of ours as well as for those already dropped.
      return fail(ErrorKind::State, "message for an epoch no longer kept");
    }
    auto opened = framing::decrypt(*priv, secret_tree, cur.secrets.sender_data_secret);
    if (!opened) return std::unexpected(opened.error());
    ac = std::move(*opened);
  } else {
    return fail(ErrorKind::Invalid, "message is neither a public nor a private message");
  }

  switch (ac.content.content_type()) {
    case wire::ContentType::Application: {
      if (ac.wire_format != wire::WireFormat::PrivateMessage)
        return fail(ErrorKind::Invalid, "application data sent unencrypted");
      const auto* leaf = cur.tree.leaf(ac.content.sender.index);
      auto r = open_application(leaf ? &leaf->signature_key : nullptr, leaf ? &leaf->credential.identity : nullptr,
                                cur.context, ac);
      if (!r) return r;
      cur.secret_tree = std::move(secret_tree);
      return r;
    }
    case wire::ContentType::Proposal:
      return fail(ErrorKind::Unsupported, "proposals outside commits are not supported");
    case wire::ContentType::Commit: {
      // The copy carries no pending commit. One of ours would have been built on the epoch that
      // ends here, so it could not be merged any more.
      State next = cur.copy();
      next.secret_tree = std::move(secret_tree);  // a private commit used a handshake key
      if (auto ok = apply_commit(next, ac); !ok) return std::unexpected(ok.error());
      Received r;
      r.kind = ReceivedKind::Commit;
      r.sender_leaf = ac.content.sender.index;
      if (const auto* leaf = next.tree.leaf(r.sender_leaf)) r.sender_identity = leaf->credential.identity;
      next.pending.reset();
      state_ = std::make_unique<State>(std::move(next));  // the old epoch's secrets are wiped with it
      return r;
    }
  }
  return fail(ErrorKind::Invalid, "unknown content type");
}

// Builds the state of a newcomer. The Welcome yields the secrets and group info; the tree is then
// matched against the signed context, and only after that is the committer's leaf used to verify
// the group info. The key package is given up at the very end, so a failed join can be tried
// again.
Result<Group> Group::join(const Signer& signer, KeyPackageStore& store, ByteView welcome_bytes,
                          std::optional<Bytes> ratchet_tree, std::span<const ExternalPsk> external_psks) {
  auto msg = wire::decode<wire::MlsMessage>(welcome_bytes, "welcome message");
  if (!msg) return std::unexpected(msg.error());
  if (msg->version != wire::kVersionMls10 || msg->wire_format() != wire::WireFormat::Welcome)
    return fail(ErrorKind::Decode, "message is not a Welcome");
  const auto& welcome = std::get<wire::Welcome>(msg->body);
  if (welcome.cipher_suite != kCipherSuite) return fail(ErrorKind::Unsupported, "Welcome for another cipher suite");

  const KeyPackageEntry* entry = nullptr;
  // Stops at the first entry whose key package we hold; entry stays null if there is none.
  for (const auto& egs : welcome.secrets)
    if ((entry = store.find(egs.new_member))) break;
  if (!entry) return fail(ErrorKind::State, "Welcome is for none of our key packages");
  auto kp = decode_key_package(entry->key_package);
  if (!kp) return std::unexpected(kp.error());
  auto opened = open_welcome(welcome, entry->reference, entry->init_private, external_psks);
  if (!opened) return std::unexpected(opened.error());
  auto* gs = &opened->group_secrets;
  auto* gi = &opened->group_info;
  const auto& gc = gi->group_context;

  // A tree passed by the caller takes precedence over the one in the group info.
  if (!ratchet_tree) {
    for (const auto& ext : gi->extensions)
      if (ext.type == wire::extension_type::kRatchetTree) ratchet_tree = ext.data;
  }
  if (!ratchet_tree) return fail(ErrorKind::Invalid, "Welcome carries no ratchet tree");
  auto nodes = wire::decode<wire::RatchetTree>(*ratchet_tree, "ratchet tree");
  if (!nodes) return std::unexpected(nodes.error());
  auto tree = RatchetTree::from_wire(*nodes);
  if (!tree) return std::unexpected(tree.error());
  // Ties the tree, wherever it came from, to the hash in the group context. The signer's key is
  // read from this tree below.
  if (tree->root_hash() != gc.tree_hash) return fail(ErrorKind::Invalid, "ratchet tree does not match the group");
  if (auto ok = tree->validate(gc.group_id); !ok) return std::unexpected(ok.error());
  const auto* signer_leaf = tree->leaf(gi->signer);
  if (!signer_leaf || !crypto::verify_with_label(signer_leaf->signature_key, "GroupInfoTBS", group_info_tbs(*gi),
                                                 gi->signature))
    return fail(ErrorKind::Invalid, "group info signature does not verify");
  // Both keys must match, so another leaf with only one of them is not taken for ours.
  auto own = tree->find_leaf(kp->leaf_node.signature_key, kp->leaf_node.encryption_key);
  if (!own) return fail(ErrorKind::Invalid, "ratchet tree does not hold our leaf");
  // With another signer our messages would not verify against the leaf that the group holds for
  // us.
  if (kp->leaf_node.signature_key != signer.signature_public)
    return fail(ErrorKind::Invalid, "key package belongs to another signer");

  auto s = std::make_unique<Group::State>();
  s->signer = signer;
  s->keys.own_leaf = *own;
  // Leaves sit at even node indexes, so leaf 3, for instance, is stored under node 6.
  s->keys.keys[tree_math::leaf_to_node(*own)] = entry->leaf_private;
  if (gs->path_secret) {
    std::optional<std::uint32_t> at;
    // Must find the node that commit() chose for the path secret: the lowest one on the
    // committer's path that is not blank and lies above our leaf. The keys from there up to the
    // root are learned from that secret.
    for (std::uint32_t p : tree->direct_path(gi->signer))
      if (!tree->blank(p) && tree->in_subtree(p, *own)) {
        at = p;
        break;
      }
    if (!at) return fail(ErrorKind::Invalid, "Welcome path secret has no place in the tree");
    if (auto ok = learn_path_from(*tree, gi->signer, *at, *gs->path_secret, s->keys); !ok)
      return std::unexpected(ok.error());
  }
  s->context = gc;
  s->tree = std::move(*tree);
  s->interim_transcript_hash = interim_transcript_hash(gc.confirmed_transcript_hash, gi->confirmation_tag);
  s->secrets = std::move(opened->secrets);
  s->secret_tree = SecretTree(s->secrets.encryption_secret, s->tree.leaf_count());
  // Copied first, because erase() destroys the entry that holds the reference.
  const Bytes used = entry->reference;
  store.erase(used);
  return Group(std::move(s));
}

// Blank leaves are skipped, so a member's position in the list can differ from its leaf index.
std::vector<Member> Group::members() const {
  std::vector<Member> out;
  for (std::uint32_t l = 0; l < state_->tree.leaf_count(); ++l)
    if (const auto* leaf = state_->tree.leaf(l))
      out.push_back({l, leaf->credential.type, leaf->credential.identity, leaf->signature_key});
  return out;
}

// The reference points into the current state and ends when a merged or processed commit replaces
// it.
const Bytes& Group::group_id() const { return state_->context.group_id; }
std::uint64_t Group::epoch() const { return state_->context.epoch; }
std::uint32_t Group::own_leaf() const { return state_->keys.own_leaf; }
Bytes Group::epoch_authenticator() const { return state_->secrets.epoch_authenticator; }

// Drawn from the current epoch's exporter secret, so the same label and context give another
// result after each commit.
Result<Bytes> Group::export_secret(std::string_view label, ByteView context, std::size_t length) const {
  return mls_exporter(state_->secrets.exporter_secret, label, context, length);
}

// Saves the current epoch as one snapshot and each earlier epoch as its own entry. The result
// contains private keys and must be kept secret. The signer is left out and has to be supplied to
// import_state().
Result<GroupStateRecord> Group::export_state() const {
  GroupStateRecord rec;
  rec.group_id = state_->context.group_id;
  codec::Writer w;
  state_->write(w);
  auto snap = w.finish();
  if (!snap) return std::unexpected(snap.error());
  rec.snapshot = std::move(*snap);
  for (const auto& past : state_->past) {
    codec::Writer e;
    past.write(e);
    auto bytes = e.finish();
    if (!bytes) return std::unexpected(bytes.error());
    rec.epochs.emplace_back(past.epoch, std::move(*bytes));
  }
  return rec;
}

Result<Group> Group::import_state(const Signer& signer, const GroupStateRecord& record) {
  auto s = std::make_unique<State>();
  s->signer = signer;
  codec::Reader r(record.snapshot);
  if (auto ok = s->read(r); !ok) return std::unexpected(ok.error());
  if (!r.empty()) return fail(ErrorKind::Decode, "malformed group state");
  if (s->context.group_id != record.group_id) return fail(ErrorKind::Invalid, "group state is for another group");
  // Repeats the binding that held when the state was saved: the tree must hash to the value in the
  // context.
  if (s->tree.root_hash() != s->context.tree_hash) return fail(ErrorKind::Invalid, "group state tree does not match");
  const auto* own = s->tree.leaf(s->keys.own_leaf);
  // Our leaf must carry the signer's public key, or what we sign would be refused by the group.
  if (!own || own->signature_key != signer.signature_public)
    return fail(ErrorKind::Invalid, "group state belongs to another signer");
  // With a window of three epochs and the group at epoch 10, for example, epochs 7 to 9 would come
  // back. Epochs not below the current one are ruled out first, so the subtraction cannot wrap.
  for (const auto& [epoch, bytes] : record.epochs) {
    // Only the retained window before the current epoch is taken back.
    if (epoch >= s->context.epoch || s->context.epoch - epoch > kRetainedEpochs) continue;
    EpochRecord past;
    codec::Reader er(bytes);
    past.read(er);
    // Leftover bytes, or an epoch inside the record that differs from its label, make the whole
    // import fail.
    if (!er.ok() || !er.empty() || past.epoch != epoch) return fail(ErrorKind::Decode, "malformed epoch record");
    s->past.push_back(std::move(past));
  }
  // enter() drops from the front, so the oldest must come first whatever order the caller stored
  // them in.
  std::sort(s->past.begin(), s->past.end(), [](const EpochRecord& a, const EpochRecord& b) { return a.epoch < b.epoch; });
  return Group(std::move(s));
}

}  // namespace mls_engine
