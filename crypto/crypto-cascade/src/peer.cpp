/*
 * Carries messages between two peers: an inner cascade of AES, MLS, Signal and PQXDH layers sits
 * inside the outer RSA and ML-KEM one. Sealing first starts whatever sessions or MLS group are
 * missing, and repeats the handshakes and welcome until a message from the contact opens. Opening
 * peels the outer cascade, answers a handshake if one is needed, joins the group from the welcome
 * and then opens the inner cascade. Ratchets and group run in shared cells, whose advanced state
 * must be stored back into the session. Opening works on copies and commits at the end, whereas
 * sealing updates the session as it goes.
 */
#include <algorithm>

#include "crypto_cascade/peer.hpp"
#include "mls_bridge.hpp"
#include "mls_core/group_session.hpp"
#include "pqxdh_core/session.hpp"
#include "signal_protocol_core/crypto_error.hpp"
#include "signal_protocol_core/x3dh.hpp"
#include "support/encoding.hpp"
#include "support/memory.hpp"
#include "support/try.hpp"
#include "texts.hpp"

namespace crypto_cascade {

using crypto_core::error::Error;
using crypto_core::cascade::CascadedPayload;
using crypto_core::cascade::CascadingCipherManager;
using crypto_core::cascade::decode_chunks;
namespace sp = signal_protocol_core;
namespace pq = pqxdh_core;

namespace {

// An unexpected<Error> converts to a Result of any value type, so these helpers serve functions
// with different return types.
std::unexpected<Error> fail(Error e) { return std::unexpected(e); }
std::unexpected<Error> from_signal(const sp::SignalError& e) { return std::unexpected(sp::to_crypto_error(e)); }
std::unexpected<Error> from_pqxdh(pq::PqxdhError e) { return std::unexpected(pq::to_crypto_error(e)); }
std::unexpected<Error> from_mls(const mls_core::MlsCoreError& e) {
  return std::unexpected(mls_core::to_crypto_error(e));
}

Result<CascadingCipherManager> inner_manager(const layers::GroupCell& group, const layers::RatchetCell& signal,
                                             const layers::RatchetCell& pqxdh) {
  CascadingCipherManager manager;
  // The AES layer is given no state. The other three share the caller's cells, so their progress
  // can be read with peek() after the manager has run.
  SUPPORT_TRY(manager.add(std::make_unique<crypto_core::cascade::EphemeralAesLayer>("aes")));
  SUPPORT_TRY(manager.add(std::make_unique<layers::MlsLayer>(layers::MlsLayer::shared("mls", group))));
  SUPPORT_TRY(manager.add(std::make_unique<layers::SignalLayer>(layers::SignalLayer::shared("signal", signal))));
  SUPPORT_TRY(manager.add(std::make_unique<layers::PqxdhLayer>(layers::PqxdhLayer::shared("pqxdh", pqxdh))));
  return manager;
}

// The handshakes of a first message, once X3DH and PQXDH have run.
struct Handshakes {
  SignalHandshakeWire signal;
  PqxdhHandshakeWire pqxdh;
};

// Makes both sessions anew and returns what the contact needs to derive the same secrets.
// encrypt_for_peer calls it when either session is missing, so the handshakes it returns cover the
// pair.
Result<Handshakes> initiate_sessions(const ProtocolSecrets& secrets, const PeerPublicMaterial& contact,
                                     ContactSession& session) {
  // from_profile lets empty texts through as empty bytes; for these two fields that ends here.
  if (contact.signal_identity_public.empty() || contact.signal_signed_prekey_signature.empty())
    return fail(Error::CryptoFailure);
  // The signature ties the signed prekey to the contact's identity key. Checking it first keeps an
  // unsigned prekey out of the key agreement.
  if (auto v = sp::verify_signed_prekey(contact.signal_identity_public, contact.signal_signed_prekey_public,
                                        contact.signal_signed_prekey_signature);
      !v)
    return from_signal(v.error());
  // Fresh for this start. The responder remembers its public half in taken_start and tells a
  // repeated start from a new one by it.
  sp::KeyPair ephemeral = sp::generate_ephemeral_keypair();
  std::optional<sp::ByteView> otpk;
  // Left unset when the bundle had no one-time prekey, so X3DH runs without it. The view points
  // into `contact`, which outlives the call.
  if (!contact.signal_one_time_prekey_public.empty()) otpk = contact.signal_one_time_prekey_public;
  auto x3dh = sp::x3dh_initiate_internal(secrets.signal_identity.private_key, ephemeral.private_key,
                                         secrets.signal_identity.public_key, contact.signal_identity_public,
                                         contact.signal_signed_prekey_public,
                                         contact.signal_signed_prekey_signature, otpk);
  if (!x3dh) return from_signal(x3dh.error());
  // The initiator's ratchet begins against the contact's signed prekey; respond_sessions begins
  // with the matching key pair, so both ends meet on the same key.
  auto signal = sp::initialize_double_ratchet(x3dh->shared_secret, x3dh->associated_data,
                                              {sp::RatchetRole::Initiator{contact.signal_signed_prekey_public}});
  if (!signal) return from_signal(signal.error());
  session.signal = std::move(*signal);

  auto started = pq::initiate(secrets.pqxdh_identity, contact.pqxdh_bundle);
  if (!started) return from_pqxdh(started.error());
  auto pqxdh = pq::session_from_handshake(started->result.shared_key, started->result.associated_data,
                                          pq::RatchetRole::initiator(contact.pqxdh_bundle.signed_prekey_public));
  if (!pqxdh) return from_pqxdh(pqxdh.error());
  session.pqxdh = std::move(*pqxdh);
  session.we_are_initiator = true;
  // The one-time prekey's id travels along so that the contact takes the same key out of its pool.
  return Handshakes{signal_handshake_from_bytes(secrets.signal_identity.public_key, ephemeral.public_key,
                                                contact.signal_one_time_prekey_id),
                    pqxdh_handshake_from_msg(started->message)};
}

// "Greater" as unsigned bytes, the longer key winning when one is a prefix
// of the other.
bool greater(const Bytes& a, const Bytes& b) { return std::ranges::lexicographical_compare(b, a); }

// Takes the Signal one-time prekey a first message names out of the pool.
// A fresh key stays behind, unpublished, for one more contact who started
// from the same bundle; keeping it wipes the key kept before it.
Result<sp::KeyPair> take_signal_otpk(ProtocolSecrets& s, std::uint32_t id) {
  // Ids and keys sit in parallel vectors, so the position found among the ids indexes the pool.
  // The second test covers an id list longer than the pool.
  auto at = std::ranges::find(s.signal_otpk_ids, id);
  const auto pos = static_cast<std::size_t>(at - s.signal_otpk_ids.begin());
  if (at == s.signal_otpk_ids.end() || pos >= s.signal_otpk_pool.size()) return fail(Error::InvalidCiphertext);
  sp::KeyPair key = std::move(s.signal_otpk_pool[pos]);
  s.signal_otpk_pool.erase(s.signal_otpk_pool.begin() + static_cast<std::ptrdiff_t>(pos));
  s.signal_otpk_ids.erase(at);
  // A key that was already a kept one is not kept again, so its id stops working after this use.
  // Example: the pool holds 5 (kept), 6 and 7, and a message names 6. Then 5 is wiped, 6 goes to
  // the back without its public half, and 7 is next on offer. A second message naming 6 removes it
  // for good.
  if (!is_spent(key)) {
    // Runs from the back so that an erase does not shift entries still to be visited; `i-- > 0`
    // ends at zero without wrapping.
    for (std::size_t i = s.signal_otpk_pool.size(); i-- > 0;) {
      if (!is_spent(s.signal_otpk_pool[i])) continue;
      // Wiped before the erase, which would by itself leave key bytes behind in memory.
      support::secure_wipe(s.signal_otpk_pool[i].private_key);
      s.signal_otpk_pool.erase(s.signal_otpk_pool.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < s.signal_otpk_ids.size())
        s.signal_otpk_ids.erase(s.signal_otpk_ids.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The kept key's id must land at its own position; pools whose ids are
    // out of step (maintenance mends them) keep nothing.
    if (s.signal_otpk_ids.size() == s.signal_otpk_pool.size()) {
      s.signal_otpk_pool.push_back(sp::KeyPair{{}, key.private_key});
      s.signal_otpk_ids.push_back(id);
    }
  }
  // Keeps the single-key field equal to the next key on offer, or empty when there is none, so
  // bundles_json does not fall back to a used key.
  if (const sp::KeyPair* next = offered_signal_otpk(s, nullptr))
    s.signal_one_time_prekey = *next;
  else
    s.signal_one_time_prekey = sp::KeyPair{};
  return key;
}

// The same one-more-use rule as for the Signal pool. Here the id lives in the record itself, so
// there is no second list to keep in step.
Result<pq::OneTimePreKey> take_pqxdh_otpk(ProtocolSecrets& s, std::uint32_t id) {
  auto at = std::ranges::find_if(s.pqxdh_otpk_pool, [&](const pq::OneTimePreKey& k) { return k.id == id; });
  if (at == s.pqxdh_otpk_pool.end()) return fail(Error::InvalidCiphertext);
  pq::OneTimePreKey key = std::move(*at);
  s.pqxdh_otpk_pool.erase(at);
  if (!is_spent(key)) {
    std::erase_if(s.pqxdh_otpk_pool, [](const pq::OneTimePreKey& k) { return is_spent(k); });
    // Copies the private half, because `key` is still returned to the caller. The empty public
    // half marks the record as used.
    s.pqxdh_otpk_pool.push_back(pq::OneTimePreKey(pq::EcKeyPair({}, key.key_pair.private_key), key.id));
  }
  if (const pq::OneTimePreKey* next = offered_pqxdh_otpk(s)) s.pqxdh_otpk = *next;
  return key;
}

// The answering side of initiate_sessions. It takes one-time prekeys out of `s` as it goes, before
// later steps that can fail, so the caller passes a working copy and drops it on error.
Result<void> respond_sessions(ProtocolSecrets& s, const Handshakes& hs, ContactSession& session) {
  SUPPORT_TRY_ASSIGN(auto keys, signal_handshake_bytes(hs.signal));
  std::optional<sp::KeyPair> otpk;
  if (hs.signal.one_time_prekey_id) {
    // An id no longer in the pool ends the whole answer with InvalidCiphertext.
    SUPPORT_TRY_ASSIGN(otpk, take_signal_otpk(s, *hs.signal.one_time_prekey_id));
  }
  std::optional<sp::ByteView> otpk_private;
  // A view into `otpk`, which is declared outside the branch so that it still lives when X3DH
  // reads it.
  if (otpk) otpk_private = otpk->private_key;
  auto x3dh = sp::x3dh_respond_internal(s.signal_identity.private_key, s.signal_signed_prekey.private_key,
                                        otpk_private, s.signal_identity.public_key, keys.first, keys.second);
  if (!x3dh) return from_signal(x3dh.error());
  // Takes the whole signed prekey pair, since the initiator began its ratchet against this key's
  // public half.
  auto signal = sp::initialize_double_ratchet(x3dh->shared_secret, x3dh->associated_data,
                                              {sp::RatchetRole::Responder{s.signal_signed_prekey}});
  if (!signal) return from_signal(signal.error());
  session.signal = std::move(*signal);

  SUPPORT_TRY_ASSIGN(auto message, pqxdh_handshake_to_msg(hs.pqxdh));
  std::optional<pq::OneTimePreKey> pq_otpk;
  if (message.one_time_prekey_id) {
    SUPPORT_TRY_ASSIGN(pq_otpk, take_pqxdh_otpk(s, *message.one_time_prekey_id));
  }
  // A null pointer tells PQXDH that the contact used no one-time prekey.
  auto answered = pq::respond(s.pqxdh_identity, s.pqxdh_signed_prekey, s.pqxdh_pq_prekey,
                              pq_otpk ? &*pq_otpk : nullptr, message);
  if (!answered) return from_pqxdh(answered.error());
  auto pqxdh = pq::session_from_handshake(answered->result.shared_key, answered->result.associated_data,
                                          pq::RatchetRole::responder(s.pqxdh_signed_prekey.key_pair));
  if (!pqxdh) return from_pqxdh(pqxdh.error());
  session.pqxdh = std::move(*pqxdh);
  session.we_are_initiator = false;
  // Lets a later message be told apart: the same ephemeral key is this start repeated, another one
  // is a new start.
  session.taken_start = hs.signal.ephemeral_public;
  return {};
}

// A view, not a copy: the bytes must outlive the text.
std::string_view text_of(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The MLS key package a welcome used is dropped from the identity on
// joining. When it was the package on offer, keep it for one more contact
// who took it from the same bundle.
void keep_used_package(const mls_core::MlsIdentityExport& before, const Bytes& offered,
                       mls_core::MlsIdentityExport& after) {
  // The offered package is found by its bytes, and its survival is checked by id, so a record that
  // is still there is not added twice. Other packages dropped by the join stay dropped.
  for (const auto& record : before.key_packages) {
    if (record.key_package_bytes != offered) continue;
    const bool still_there = std::ranges::any_of(
        after.key_packages, [&](const mls_core::MlsKeyPackageRecord& r) { return r.id == record.id; });
    if (!still_there) after.key_packages.push_back(record);
  }
}

}  // namespace

// The session holds the group as exported bytes, so this must follow every change to the group
// that should last. A failed export leaves the old bytes in place.
Result<void> store_mls_group(mls_core::MlsIdentity& identity, ContactSession& session,
                             const mls_core::MlsGroup& group) {
  auto exported = mls_core::export_group(identity, group);
  if (!exported) return from_mls(exported.error());
  session.mls_group_state = std::move(*exported);
  return {};
}

// Returns copies: the session keeps its old ratchets until the caller writes the advanced ones
// back.
Result<std::pair<sp::DoubleRatchetState, sp::DoubleRatchetState>> require_ratchets(const ContactSession& session) {
  if (!session.signal || !session.pqxdh) return fail(Error::InvalidInput);
  return std::pair{*session.signal, *session.pqxdh};
}

// Joining also changes `identity`, so the caller has to export it again, or the stored identity
// would not know of the join.
Result<void> establish_mls_responder(mls_core::MlsIdentity& identity, std::span<const std::uint8_t> welcome,
                                     ContactSession& session) {
  auto group = mls_core::join_group(identity, welcome);
  if (!group) return from_mls(group.error());
  return store_mls_group(identity, session, *group);
}

// Advances the states in the cells. Storing them is left to the caller.
Result<Bytes> open_inner_cascade(const CascadedPayload& inner, const layers::GroupCell& group,
                                 const layers::RatchetCell& signal, const layers::RatchetCell& pqxdh) {
  SUPPORT_TRY_ASSIGN(auto manager, inner_manager(group, signal, pqxdh));
  return manager.decrypt(inner);
}

Result<std::string> encrypt_for_peer(std::span<const std::uint8_t> plaintext, const ProtocolSecrets& secrets,
                                     std::span<const std::uint8_t> own_rsa_private,
                                     const PeerPublicMaterial& contact, ContactSession& session) {
  // A seal makes and drops several buffers as long as the message, layer by
  // layer: freed, they stay in the heap for the next seal rather than being
  // faulted in again.
  support::keep_freed_memory();
  SUPPORT_TRY_ASSIGN(auto identity, mls_identity_of(secrets));

  std::optional<Handshakes> handshakes;
  // One missing session is enough to start both again, because a first message carries the two
  // handshakes together.
  if (!session.signal || !session.pqxdh) {
    SUPPORT_TRY_ASSIGN(handshakes, initiate_sessions(secrets, contact, session));
  }

  std::optional<Bytes> welcome;
  if (!session.mls_group_state) {
    if (contact.mls_key_package.empty()) return fail(Error::InvalidInput);
    auto group = mls_core::create_group(identity);
    if (!group) return from_mls(group.error());
    auto added = mls_core::add_member(*group, contact.mls_key_package);
    if (!added) return from_mls(added.error());
    // Exported after the contact was added, so the stored group already includes it; the welcome
    // is what lets the contact join that same group.
    SUPPORT_TRY(store_mls_group(identity, session, *group));
    welcome = std::move(added->welcome);
  }

  SUPPORT_TRY_ASSIGN(auto ratchets, require_ratchets(session));
  if (!session.mls_group_state) return fail(Error::InvalidInput);
  // A group just created is also read back from its exported form, so a first message and later
  // ones take the same path from here.
  auto group = mls_core::import_group(identity, *session.mls_group_state);
  if (!group) return from_mls(group.error());
  auto signal_cell = layers::make_cell(std::move(ratchets.first));
  auto pqxdh_cell = layers::make_cell(std::move(ratchets.second));
  auto group_cell = layers::make_cell(std::move(*group));

  SUPPORT_TRY_ASSIGN(auto manager, inner_manager(group_cell, signal_cell, pqxdh_cell));
  SUPPORT_TRY_ASSIGN(auto inner, manager.encrypt(plaintext));

  // Stored before packing and the outer cascade. If one of those fails, the session has still
  // moved past the keys just used, and the next message does not seal with them again.
  session.signal = signal_cell->peek();
  session.pqxdh = pqxdh_cell->peek();
  SUPPORT_TRY(store_mls_group(identity, session, group_cell->peek()));

  std::optional<SignalHandshakeWire> signal_hs;
  std::optional<PqxdhHandshakeWire> pqxdh_hs;
  // A full start is saved for repetition, a partial one clears the saved start because old and new
  // parts would not match, and with nothing new the saved start is sent again. So if messages 1 to
  // 3 leave before a reply, all three carry the same handshakes and welcome, and the contact can
  // begin with whichever arrives first. Once a reply has opened, message 4 carries none.
  if (handshakes && welcome) {
    session.unanswered_start = SessionStart{handshakes->signal, handshakes->pqxdh, *welcome};
  } else if (handshakes || welcome) {
    session.unanswered_start.reset();
  } else if (session.unanswered_start) {
    signal_hs = session.unanswered_start->signal;
    pqxdh_hs = session.unanswered_start->pqxdh;
    welcome = session.unanswered_start->welcome;
  }
  // Moving is fine now: the branch above has already copied what it had to save.
  if (handshakes) {
    signal_hs = std::move(handshakes->signal);
    pqxdh_hs = std::move(handshakes->pqxdh);
  }
  SUPPORT_TRY_ASSIGN(auto packed, pack_inner(signal_hs, pqxdh_hs, welcome, inner));
  SUPPORT_TRY_ASSIGN(auto outer, run_outer_cascade(packed, contact.rsa_public_key, own_rsa_private,
                                                   contact.mlkem_public, secrets.mlkem_private));
  return wire::outer_to_json(outer);
}

Result<Bytes> decrypt_from_peer(std::string_view envelope, ProtocolSecrets& secrets,
                                std::span<const std::uint8_t> own_rsa_private,
                                const PeerPublicMaterial& contact, ContactSession& session) {
  // One parse serves both the recognition and the reading: envelopes can be
  // megabytes long.
  auto doc = support::parse_json(envelope);
  // Text that is not JSON counts as a bad ciphertext, the same error as JSON of the wrong shape.
  if (!doc) return fail(Error::InvalidCiphertext);
  return decrypt_read_from_peer(std::move(*doc), secrets, own_rsa_private, contact, session);
}

Result<Bytes> decrypt_read_from_peer(support::Json&& envelope, ProtocolSecrets& secrets,
                                     std::span<const std::uint8_t> own_rsa_private,
                                     const PeerPublicMaterial& contact, ContactSession& session) {
  support::Json doc = std::move(envelope);
  if (!wire::is_cascade_wire_value(doc)) return fail(Error::InvalidCiphertext);
  texts::CascadeTexts read;
  if (!texts::read_cascade_texts(doc, read)) return fail(Error::InvalidCiphertext);
  auto opened = open_outer_cascade(read.final_ciphertext, read.outer_parameters, contact.rsa_public_key,
                                   own_rsa_private, contact.mlkem_public, secrets.mlkem_private);
  // The texts have been decoded by now, so the parsed envelope is released before the inner
  // payload is parsed. `read` is not used past this point.
  doc = support::Json();
  if (!opened) return fail(opened.error());
  // A group message has no inner cascade and returns here as it is, with secrets and session
  // untouched.
  if (mls_core::GroupMlsEnvelope::is_envelope(*opened)) return std::move(*opened);

  // Two chunks: the handshake block, empty when there is none, and the inner payload. They are
  // views into `opened`, which has to stay alive while they are read.
  auto chunks = crypto_core::cascade::decode_chunk_views(*opened);
  if (!chunks || chunks->size() != 2) return fail(Error::InvalidCiphertext);
  std::optional<Handshakes> handshakes;
  std::optional<Bytes> welcome;
  if (!(*chunks)[0].empty()) {
    auto block = decode_chunks((*chunks)[0]);
    // The block holds the Signal handshake, the PQXDH handshake and the MLS welcome, in that
    // order; a missing or empty welcome makes it invalid.
    if (!block || block->size() != 3 || (*block)[2].empty()) return fail(Error::InvalidCiphertext);
    auto signal = support::from_json_text<SignalHandshakeWire>(text_of((*block)[0]));
    auto pqxdh = support::from_json_text<PqxdhHandshakeWire>(text_of((*block)[1]));
    if (!signal || !pqxdh) return fail(Error::InvalidCiphertext);
    handshakes = Handshakes{std::move(*signal), std::move(*pqxdh)};
    welcome = std::move((*block)[2]);
  }
  auto payload_doc = support::parse_json(text_of((*chunks)[1]));
  texts::InnerTexts payload;
  if (!payload_doc || !texts::read_inner_texts(*payload_doc, payload)) return fail(Error::InvalidCiphertext);
  CascadedPayload inner;
  // The inner layers are named by the payload itself, unlike the outer ones, and their sizes are
  // left at zero.
  for (const auto& name : payload.layers) inner.layers.push_back(named_layer(name));
  auto ciphertext = support::base64_decode_long(payload.ciphertext);
  auto outer_parameters = support::base64_decode(payload.outer_parameters);
  if (!ciphertext || !outer_parameters) return fail(Error::InvalidInput);
  inner.final_ciphertext = std::move(*ciphertext);
  inner.outer_parameters = std::move(*outer_parameters);
  payload_doc = support::Json();

  // From here on all changes go to these copies. Used prekeys, new sessions and ratchet steps
  // vanish with them on any early return, so a message that does not open costs nothing.
  ProtocolSecrets work_secrets = secrets;
  ContactSession work = session;

  // The identities inside the handshakes must be the ones already known for this contact.
  // Otherwise sessions stored under the contact could be built with someone else's keys.
  if (handshakes) {
    auto signal_keys = signal_handshake_bytes(handshakes->signal);
    if (!signal_keys || signal_keys->first != contact.signal_identity_public) return fail(Error::InvalidCiphertext);
    auto message = pqxdh_handshake_to_msg(handshakes->pqxdh);
    if (!message || message->identity_dh_public != contact.pqxdh_bundle.identity.dh_public ||
        message->identity_sign_public != contact.pqxdh_bundle.identity.sign_public)
      return fail(Error::InvalidCiphertext);
  }

  const bool have_both = work.signal && work.pqxdh;
  if (!handshakes) {
    // Without a handshake there is nothing to build the missing sessions from.
    if (!have_both) return fail(Error::InvalidCiphertext);
  } else if (!have_both) {
    SUPPORT_TRY(respond_sessions(work_secrets, *handshakes, work));
  } else if (work.we_are_initiator &&
             greater(work_secrets.signal_identity.public_key, contact.signal_identity_public)) {
    // Clears the MLS group as well, which matters below: the welcome is used just when no group is
    // held.
    work = ContactSession{};
    SUPPORT_TRY(respond_sessions(work_secrets, *handshakes, work));
  } else if (!work.we_are_initiator && work.taken_start &&
             *work.taken_start != handshakes->signal.ephemeral_public) {
    // The contact started afresh: the sessions held are the ones its old
    // start made, which it has let go.
    work = ContactSession{};
    SUPPORT_TRY(respond_sessions(work_secrets, *handshakes, work));
  }

  SUPPORT_TRY_ASSIGN(auto identity, mls_identity_of(work_secrets));
  if (welcome && !work.mls_group_state) {
    // Taken before the join, because joining drops the used package and keep_used_package needs
    // its record.
    const mls_core::MlsIdentityExport before = *work_secrets.mls_identity;
    SUPPORT_TRY(establish_mls_responder(identity, *welcome, work));
    work_secrets.mls_identity = mls_core::export_identity(identity);
    keep_used_package(before, work_secrets.mls_key_package, *work_secrets.mls_identity);
    // Works on the identity stored in work_secrets, so the export and the kept package must be in
    // place first. The local identity is then loaded again to match.
    SUPPORT_TRY(refresh_mls_key_package(work_secrets));
    SUPPORT_TRY_ASSIGN(identity, mls_identity_of(work_secrets));
  }
  // Without a group, held or just joined, the MLS layer cannot be opened.
  if (!work.mls_group_state) return fail(Error::InvalidCiphertext);

  SUPPORT_TRY_ASSIGN(auto ratchets, require_ratchets(work));
  auto group = mls_core::import_group(identity, *work.mls_group_state);
  if (!group) return from_mls(group.error());
  auto signal_cell = layers::make_cell(std::move(ratchets.first));
  auto pqxdh_cell = layers::make_cell(std::move(ratchets.second));
  auto group_cell = layers::make_cell(std::move(*group));
  SUPPORT_TRY_ASSIGN(auto manager, inner_manager(group_cell, signal_cell, pqxdh_cell));
  // This is where the contact's message proves itself against the sessions; a failure discards all
  // the work above, including a session just answered.
  SUPPORT_TRY_ASSIGN(auto plaintext, manager.decrypt(std::move(inner)));

  // Reads the advanced ratchets and group back out of the cells; without this the next message
  // would start from the old state.
  work.signal = signal_cell->peek();
  work.pqxdh = pqxdh_cell->peek();
  SUPPORT_TRY(store_mls_group(identity, work, group_cell->peek()));
  // The contact's text opened on these sessions, so it holds them: our
  // start need not travel any more.
  work.unanswered_start.reset();

  // The sole place where the caller's secrets and session change. Both are replaced together, so a
  // used prekey is gone exactly when the session made from it is there.
  secrets = std::move(work_secrets);
  session = std::move(work);
  return plaintext;
}

}  // namespace crypto_cascade
