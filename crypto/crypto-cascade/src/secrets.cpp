/*
 * Creates, stores, reloads and repairs the long-term keys behind the Signal, PQXDH, ML-KEM and MLS
 * parts of the cascade, all held in one ProtocolSecrets value. generate_protocol_identity fills a
 * fresh value; to_json and from_json carry it to and from text; ensure_signed_prekeys then
 * replaces prekeys whose signatures fail and refills the one-time pools. Both pools may hold spent
 * entries, so code that offers a key goes through is_spent rather than taking the front. Signal
 * one-time keys get their ids from a parallel list matched by index, while PQXDH keys carry their
 * own id.
 */
#include "crypto_cascade/secrets.hpp"

#include <algorithm>
#include <limits>

#include "mls_bridge.hpp"

#include "ml_kem_core/kem.hpp"
#include "pqxdh_core/keys.hpp"
#include "signal_protocol_core/crypto_error.hpp"
#include "support/encoding.hpp"
#include "support/record.hpp"
#include "support/try.hpp"

namespace crypto_cascade {

using crypto_core::error::Error;
namespace sp = signal_protocol_core;
namespace pq = pqxdh_core;

namespace {

// Stops at the top of the range instead of wrapping to 0: 7 gives 8, but 4294967295 gives
// 4294967295 again.
std::uint32_t saturating_next(std::uint32_t id) {
  return id == std::numeric_limits<std::uint32_t>::max() ? id : id + 1;
}

// Only a bad key and failed randomness keep their meaning; any other ML-KEM error becomes
// CryptoFailure.
Error from_ml_kem(ml_kem_core::MlKemError e) {
  switch (e) {
    case ml_kem_core::MlKemError::InvalidKey: return Error::InvalidKey;
    case ml_kem_core::MlKemError::RandomnessFailure: return Error::RandomnessFailure;
    default: return Error::CryptoFailure;
  }
}

template <typename T>
support::Json list_json(const std::vector<T>& items) {
  support::Json out = support::Json::array();
  for (const auto& item : items) out.push_back(sp::to_json(item));
  return out;
}

support::Json otpk_list_json(const std::vector<pq::OneTimePreKey>& items) {
  support::Json out = support::Json::array();
  for (const auto& item : items) out.push_back(pq::to_json(item));
  return out;
}

// Takes the next Signal one-time prekey id: 0 counts as 1.
std::uint32_t take_signal_id(ProtocolSecrets& s) {
  // A counter of 0 yields id 1 and leaves the counter at 2; a counter of 5 yields 5 and leaves 6.
  // The counter thus holds the id to be handed out next, not the last one used.
  const std::uint32_t id = s.signal_otpk_next_id == 0 ? 1 : s.signal_otpk_next_id;
  s.signal_otpk_next_id = saturating_next(id);
  return id;
}

// Counts the keys not yet spent, which can be fewer than pool.size() because spent entries may
// stay in the pool.
template <typename T>
std::size_t on_offer(const std::vector<T>& pool) {
  std::size_t n = 0;
  for (const auto& k : pool) n += is_spent(k) ? 0 : 1;
  return n;
}

}  // namespace

// A key is marked spent by emptying its public half while the private half stays. An entry with
// both halves empty is therefore not spent by this test.
bool is_spent(const sp::KeyPair& key) { return key.public_key.empty() && !key.private_key.empty(); }
bool is_spent(const pq::OneTimePreKey& key) {
  return key.key_pair.public_key.empty() && !key.key_pair.private_key.empty();
}

// Returns the first unspent key, or null if there is none. The pointer refers into the pool's own
// storage, so adding to the pool can invalidate it. Pass null for id when it isn't wanted; *id is
// left as it was when no key is found or the key's index has no entry in signal_otpk_ids.
const sp::KeyPair* offered_signal_otpk(const ProtocolSecrets& s, std::optional<std::uint32_t>* id) {
  for (std::size_t i = 0; i < s.signal_otpk_pool.size(); ++i) {
    if (is_spent(s.signal_otpk_pool[i])) continue;
    if (id && i < s.signal_otpk_ids.size()) *id = s.signal_otpk_ids[i];
    return &s.signal_otpk_pool[i];
  }
  return nullptr;
}

const pq::OneTimePreKey* offered_pqxdh_otpk(const ProtocolSecrets& s) {
  for (const auto& k : s.pqxdh_otpk_pool)
    if (!is_spent(k)) return &k;
  return nullptr;
}

// Derives the label from the identity key alone, so the same key gives the same label: bytes 01 02
// give "quarn-0102".
std::string mls_label(const Bytes& signal_identity_public) {
  return "quarn-" + support::hex_encode(signal_identity_public);
}

Result<std::string> ProtocolSecrets::to_json() const {
  support::Json out = support::Json::object();
  out.push("signalIdentity", sp::to_json(signal_identity));
  out.push("signalSignedPrekey", sp::to_json(signal_signed_prekey));
  out.push("signalSignedPrekeyId", signal_signed_prekey_id);
  out.push("signalSignedPrekeySignature", support::Json::byte_array(signal_signed_prekey_signature));
  out.push("signalOneTimePrekey", sp::to_json(signal_one_time_prekey));
  out.push("signalOtpkPool", list_json(signal_otpk_pool));
  // Written in pool order, since an id belongs to the key at the same index.
  support::Json ids = support::Json::array();
  for (std::uint32_t id : signal_otpk_ids) ids.push_back(id);
  out.push("signalOtpkIds", std::move(ids));
  out.push("signalOtpkNextId", signal_otpk_next_id);
  out.push("pqxdhIdentity", pq::to_json(pqxdh_identity));
  out.push("pqxdhSignedPrekey", pq::to_json(pqxdh_signed_prekey));
  out.push("pqxdhPqPrekey", pq::to_json(pqxdh_pq_prekey));
  out.push("pqxdhOtpk", pq::to_json(pqxdh_otpk));
  out.push("pqxdhOtpkPool", otpk_list_json(pqxdh_otpk_pool));
  out.push("pqxdhOtpkNextId", pqxdh_otpk_next_id);
  out.push("mlkemPrivate", support::Json::byte_array(mlkem_private));
  out.push("mlkemPublic", support::Json::byte_array(mlkem_public));
  // A missing identity is written as an empty Json value, which from_json reads back through an
  // optional field.
  out.push("mlsIdentity", mls_identity ? mls_identity->to_json_value() : support::Json());
  out.push("mlsKeyPackage", support::Json::byte_array(mls_key_package));
  return out.dump();
}

// Blank text is an error here, unlike in ContactSession::from_json, where it means an empty
// session. Blank input, a parse failure and a bad record all come back as InvalidInput.
Result<ProtocolSecrets> ProtocolSecrets::from_json(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::unexpected(Error::InvalidInput);
  auto doc = support::parse_json(text);
  if (!doc) return std::unexpected(Error::InvalidInput);
  ProtocolSecrets s;
  // The defaulted fields are ones ensure_signed_prekeys can supply afterwards: an empty signature
  // leads to a new signed prekey, short id lists are padded and empty pools are filled. Identity
  // keys are required because nothing there can recreate them.
  auto r = support::read_record(
      *doc, "struct ProtocolSecrets",
      {support::required("signalIdentity", s.signal_identity),
       support::required("signalSignedPrekey", s.signal_signed_prekey),
       support::defaulted("signalSignedPrekeyId", s.signal_signed_prekey_id),
       support::defaulted("signalSignedPrekeySignature", s.signal_signed_prekey_signature),
       support::required("signalOneTimePrekey", s.signal_one_time_prekey),
       support::defaulted("signalOtpkPool", s.signal_otpk_pool),
       support::defaulted("signalOtpkIds", s.signal_otpk_ids),
       support::defaulted("signalOtpkNextId", s.signal_otpk_next_id),
       support::required("pqxdhIdentity", s.pqxdh_identity),
       support::required("pqxdhSignedPrekey", s.pqxdh_signed_prekey),
       support::required("pqxdhPqPrekey", s.pqxdh_pq_prekey),
       support::required("pqxdhOtpk", s.pqxdh_otpk),
       support::defaulted("pqxdhOtpkPool", s.pqxdh_otpk_pool),
       support::defaulted("pqxdhOtpkNextId", s.pqxdh_otpk_next_id),
       support::required("mlkemPrivate", s.mlkem_private),
       support::required("mlkemPublic", s.mlkem_public),
       support::optional("mlsIdentity", s.mls_identity),
       support::defaulted("mlsKeyPackage", s.mls_key_package)});
  if (!r) return std::unexpected(Error::InvalidInput);
  return s;
}

Result<ProtocolSecrets> generate_protocol_identity() {
  ProtocolSecrets s;
  s.signal_identity = sp::generate_identity_keypair();
  s.signal_signed_prekey = sp::generate_signed_prekey();
  // The identity's private key signs the prekey's public half, which is the relation
  // ensure_signed_prekeys later verifies, so the identity has to exist first.
  auto sig = sp::sign_prekey(s.signal_identity.private_key, s.signal_signed_prekey.public_key);
  if (!sig) return std::unexpected(sp::to_crypto_error(sig.error()));
  s.signal_signed_prekey_signature = std::move(*sig);
  // Key and id are pushed together to keep the two lists aligned. Ids start at 1, leaving the
  // counter at kOneTimePrekeyPoolSize + 1.
  for (std::uint32_t id = 1; id <= kOneTimePrekeyPoolSize; ++id) {
    s.signal_otpk_pool.push_back(sp::generate_one_time_prekey());
    s.signal_otpk_ids.push_back(id);
  }
  s.signal_otpk_next_id = kOneTimePrekeyPoolSize + 1;
  // The single-key field is a copy of the pool's first entry, not an extra key.
  s.signal_one_time_prekey = s.signal_otpk_pool.front();

  s.pqxdh_identity = pq::generate_identity();
  auto spk = pq::generate_signed_prekey_signed(s.pqxdh_identity.dh.private_key, 1);
  if (!spk) return std::unexpected(pq::to_crypto_error(spk.error()));
  s.pqxdh_signed_prekey = std::move(*spk);
  auto pqpk = pq::generate_pq_prekey(s.pqxdh_identity.dh.private_key, 1, pq::PqPreKeyKind::LastResort);
  if (!pqpk) return std::unexpected(pq::to_crypto_error(pqpk.error()));
  s.pqxdh_pq_prekey = std::move(*pqpk);
  for (std::uint32_t id = 1; id <= kOneTimePrekeyPoolSize; ++id)
    s.pqxdh_otpk_pool.push_back(pq::generate_otpk(id));
  s.pqxdh_otpk = s.pqxdh_otpk_pool.front();
  s.pqxdh_otpk_next_id = kOneTimePrekeyPoolSize + 1;

  auto kem = ml_kem_core::kem::generate_key_pair();
  if (!kem) return std::unexpected(from_ml_kem(kem.error()));
  s.mlkem_public = kem->public_key;
  s.mlkem_private = kem->private_key;

  SUPPORT_TRY(mls_bridge::make_mls_material(s));
  s.signal_signed_prekey_id = 1;
  return s;
}

// Returns true when something was replaced or added, so the caller knows the record differs from
// what it loaded. Steps run in sequence on s itself: if a later one fails, the changes of the
// earlier ones remain in s.
Result<bool> ensure_signed_prekeys(ProtocolSecrets& s) {
  bool changed = false;

  // Signal signed prekey.
  bool verified = false;
  // A missing signature counts as unverified without calling the verifier, and so leads to a new
  // prekey.
  if (!s.signal_signed_prekey_signature.empty())
    verified = sp::verify_signed_prekey(s.signal_identity.public_key, s.signal_signed_prekey.public_key,
                                        s.signal_signed_prekey_signature)
                   .has_value();
  if (!verified) {
    // The new pair is signed before s is touched, so a signing failure keeps the old pair, id and
    // signature together. The id moves on with the key, for example from 1 to 2, so that it
    // doesn't name two different keys.
    sp::KeyPair fresh = sp::generate_signed_prekey();
    auto sig = sp::sign_prekey(s.signal_identity.private_key, fresh.public_key);
    if (!sig) return std::unexpected(sp::to_crypto_error(sig.error()));
    s.signal_signed_prekey = std::move(fresh);
    s.signal_signed_prekey_id = saturating_next(s.signal_signed_prekey_id);
    s.signal_signed_prekey_signature = std::move(*sig);
    changed = true;
  }

  // PQXDH signed prekey and PQ prekey.
  const pq::IdentityPublic identity = s.pqxdh_identity.public_();
  if (!pq::verify_signed_prekey(identity.dh_public, s.pqxdh_signed_prekey.key_pair.public_key,
                                s.pqxdh_signed_prekey.signature)) {
    auto spk = pq::generate_signed_prekey_signed(s.pqxdh_identity.dh.private_key,
                                                 saturating_next(s.pqxdh_signed_prekey.id));
    if (!spk) return std::unexpected(pq::to_crypto_error(spk.error()));
    s.pqxdh_signed_prekey = std::move(*spk);
    changed = true;
  }
  if (!pq::verify_pq_prekey(identity.dh_public, s.pqxdh_pq_prekey.public_key,
                            s.pqxdh_pq_prekey.signature)) {
    auto pqpk = pq::generate_pq_prekey(s.pqxdh_identity.dh.private_key,
                                       saturating_next(s.pqxdh_pq_prekey.id),
                                       pq::PqPreKeyKind::LastResort);
    if (!pqpk) return std::unexpected(pq::to_crypto_error(pqpk.error()));
    s.pqxdh_pq_prekey = std::move(*pqpk);
    changed = true;
  }

  // Signal pool.
  if (s.signal_otpk_pool.empty()) {
    // With an empty pool, the single stored key seeds it if it has a public half. Otherwise there
    // is no key for any listed id to belong to, and the ids are dropped.
    if (s.signal_one_time_prekey.public_key.empty()) {
      if (!s.signal_otpk_ids.empty()) {
        s.signal_otpk_ids.clear();
        changed = true;
      }
    } else {
      s.signal_otpk_pool.push_back(s.signal_one_time_prekey);
      changed = true;
      // Existing ids are kept; an id is taken from the counter only when the list is empty.
      if (s.signal_otpk_ids.empty()) s.signal_otpk_ids.push_back(take_signal_id(s));
    }
  }
  // Brings the id list to the pool's length before new keys are added. With 3 keys and 1 id, two
  // ids are appended; with 3 keys and 5 ids, the last two are cut. Without this, the ids pushed
  // below would sit at a different index from their keys.
  while (s.signal_otpk_ids.size() < s.signal_otpk_pool.size()) {
    s.signal_otpk_ids.push_back(take_signal_id(s));
    changed = true;
  }
  if (s.signal_otpk_ids.size() > s.signal_otpk_pool.size()) {
    s.signal_otpk_ids.resize(s.signal_otpk_pool.size());
    changed = true;
  }
  // Spent entries don't count towards the target, so the pool can grow past it: a full pool with 2
  // spent keys gains 2 and ends 2 entries larger.
  while (on_offer(s.signal_otpk_pool) < kOneTimePrekeyPoolSize) {
    const std::uint32_t id = take_signal_id(s);
    s.signal_otpk_pool.push_back(sp::generate_one_time_prekey());
    s.signal_otpk_ids.push_back(id);
    changed = true;
  }
  // The refill above guarantees an unspent key here as long as kOneTimePrekeyPoolSize is at least
  // 1. This must follow the refill, since push_back could invalidate the pointer.
  const sp::KeyPair* offered = offered_signal_otpk(s, nullptr);
  if (s.signal_one_time_prekey.public_key != offered->public_key) {
    s.signal_one_time_prekey = *offered;
    changed = true;
  }

  // PQXDH pool.
  if (s.pqxdh_otpk_pool.empty()) {
    s.pqxdh_otpk_pool.push_back(s.pqxdh_otpk);
    changed = true;
  }
  // Takes the largest candidate so that new ids start beyond the single key's id and the stored
  // counter. A single key with id 5 and a counter of 0 gives 6; id 1 with counter 0 gives 2.
  std::uint32_t next = std::max({saturating_next(s.pqxdh_otpk.id), s.pqxdh_otpk_next_id, 2u});
  while (on_offer(s.pqxdh_otpk_pool) < kOneTimePrekeyPoolSize) {
    s.pqxdh_otpk_pool.push_back(pq::generate_otpk(next));
    next = saturating_next(next);
    changed = true;
  }
  s.pqxdh_otpk_next_id = next;

  // MLS.
  if (!s.mls_identity || s.mls_key_package.empty()) {
    SUPPORT_TRY(mls_bridge::make_mls_material(s));
    // Success of the call alone doesn't count as a change; both parts must now be present.
    if (s.mls_identity && !s.mls_key_package.empty()) changed = true;
  }
  return changed;
}

// Makes a new key package for the existing identity. Both fields are assigned only after
// generation succeeds, so an error return leaves the old identity and package paired.
Result<void> refresh_mls_key_package(ProtocolSecrets& s) {
  if (!s.mls_identity) return std::unexpected(Error::InvalidInput);
  auto identity = mls_core::import_identity(*s.mls_identity);
  if (!identity) return std::unexpected(mls_core::to_crypto_error(identity.error()));
  auto package = mls_core::generate_key_package(*identity);
  if (!package) return std::unexpected(mls_core::to_crypto_error(package.error()));
  // Exported again after the package was generated, so the stored identity and the stored package
  // come from the same object.
  s.mls_identity = mls_core::export_identity(*identity);
  s.mls_key_package = std::move(*package);
  return {};
}

// Takes s as const and writes nothing back; a caller that changes the returned identity has to
// export and store it itself.
Result<mls_core::MlsIdentity> mls_identity_of(const ProtocolSecrets& s) {
  if (!s.mls_identity) return std::unexpected(Error::InvalidInput);
  auto identity = mls_core::import_identity(*s.mls_identity);
  if (!identity) return std::unexpected(mls_core::to_crypto_error(identity.error()));
  return std::move(*identity);
}

}  // namespace crypto_cascade
