/*
 * Turns a key set's public halves into the JSON bundle text a contact reads, and turns such text,
 * together with an RSA public key, back into raw bytes for sealing. Going out, the secrets fill a
 * wire record with base64 fields, which is then written as JSON; coming in, a profile's text is
 * parsed into the same record and decoded field by field. Both directions refuse an empty MLS key
 * package, although the record reader lists it as defaulted rather than required.
 */
#include "crypto_cascade/bundles.hpp"

#include "crypto_cascade/secrets.hpp"
#include "mls_bridge.hpp"
#include "pqxdh_core/keys.hpp"
#include "signal_protocol_core/crypto_error.hpp"
#include "support/encoding.hpp"

namespace crypto_cascade {

using crypto_core::error::Error;
namespace sp = signal_protocol_core;
namespace pq = pqxdh_core;

Result<std::string> bundles_to_json(const ProtocolBundlesWire& wire) {
  support::Json out = support::Json::object();
  out.push("signal", sp::to_json(wire.signal));
  out.push("pqxdh", pq::to_json(wire.pqxdh));
  out.push("mlkemPublic", wire.mlkem_public);
  out.push("mlsKeyPackage", wire.mls_key_package);
  return out.dump();
}

support::ReadResult read_value(const support::Json& json, ProtocolBundlesWire& out) {
  // Reads into a local record, so a failed read leaves the caller's `out` as it was.
  ProtocolBundlesWire w;
  auto r = support::read_record(json, "struct ProtocolBundlesWire",
                                {support::required("signal", w.signal),
                                 support::required("pqxdh", w.pqxdh),
                                 support::required("mlkemPublic", w.mlkem_public),
                                 support::defaulted("mlsKeyPackage", w.mls_key_package)});
  if (!r) return r;
  out = std::move(w);
  return {};
}

Result<std::string> ProtocolSecrets::bundles_json() const {
  ProtocolBundlesWire w;
  w.signal.identity_public = support::base64_encode(signal_identity.public_key);
  w.signal.signed_prekey_public = support::base64_encode(signal_signed_prekey.public_key);
  w.signal.signed_prekey_id = signal_signed_prekey_id;
  w.signal.signed_prekey_signature = support::base64_encode(signal_signed_prekey_signature);
  // The id slot is handed to the same lookup that picks the key, so the two stay paired: the
  // contact names this id in its first message and take_signal_otpk searches for it. With no key
  // on offer the stored signal_one_time_prekey is published instead, which take_signal_otpk
  // empties when the pool has run out.
  const sp::KeyPair* signal_otpk = offered_signal_otpk(*this, &w.signal.one_time_prekey_id);
  w.signal.one_time_prekey_public =
      support::base64_encode(signal_otpk ? signal_otpk->public_key : signal_one_time_prekey.public_key);
  const pq::OneTimePreKey* offered = offered_pqxdh_otpk(*this);
  // Binds to the pool's key or the stored one without copying, so the builder below gets a
  // non-null pointer either way.
  const pq::OneTimePreKey& otpk = offered ? *offered : pqxdh_otpk;
  w.pqxdh = pq::pqxdh_bundle_to_wire(pq::build_prekey_bundle(
      pqxdh_identity.public_(), pqxdh_signed_prekey, pqxdh_pq_prekey.public_(), &otpk));
  w.mlkem_public = support::base64_encode(mlkem_public);
  // from_profile refuses a bundle without a key package, so none is written.
  if (mls_key_package.empty()) return std::unexpected(Error::InvalidInput);
  auto sign = sp::identity_sign_public(signal_identity.public_key);
  if (!sign) return std::unexpected(sp::to_crypto_error(sign.error()));
  w.signal.identity_sign_public = support::base64_encode(*sign);
  w.mls_key_package = support::base64_encode(mls_key_package);
  return bundles_to_json(w);
}

namespace {

// Empty text stands for empty bytes.
Result<Bytes> decode(const std::string& text) {
  // An absent one-time prekey thus arrives as empty bytes, which initiate_sessions takes to mean
  // "none".
  if (text.empty()) return Bytes{};
  auto bytes = support::base64_decode(text);
  if (!bytes) return std::unexpected(Error::InvalidInput);
  return std::move(*bytes);
}

}  // namespace

Result<PeerPublicMaterial> PeerPublicMaterial::from_profile(Bytes rsa_public_key,
                                                           std::string_view bundles) {
  PeerPublicMaterial m;
  m.rsa_public_key = std::move(rsa_public_key);
  // Also true for an empty view, so blank text fails before the JSON parser sees it.
  if (bundles.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::unexpected(Error::InvalidInput);
  auto wire = support::from_json_text<ProtocolBundlesWire>(bundles);
  if (!wire) return std::unexpected(Error::InvalidInput);
  if (wire->mls_key_package.empty()) return std::unexpected(Error::InvalidInput);
  const auto& s = wire->signal;
  auto decode_into = [](const std::string& text, Bytes& out) -> Result<void> {
    auto bytes = decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    out = std::move(*bytes);
    return {};
  };
  // Walks source text and destination in pairs and stops at the first field that is not base64.
  // Lengths are not checked here: an empty identity key or signature passes, and initiate_sessions
  // refuses it.
  for (auto [text, out] : {std::pair{&s.identity_public, &m.signal_identity_public},
                           std::pair{&s.identity_sign_public, &m.signal_identity_sign_public},
                           std::pair{&s.signed_prekey_public, &m.signal_signed_prekey_public},
                           std::pair{&s.signed_prekey_signature, &m.signal_signed_prekey_signature},
                           std::pair{&s.one_time_prekey_public, &m.signal_one_time_prekey_public}}) {
    if (auto r = decode_into(*text, *out); !r) return std::unexpected(r.error());
  }
  m.signal_one_time_prekey_id = s.one_time_prekey_id;
  auto bundle = pq::pqxdh_bundle_from_wire(wire->pqxdh);
  if (!bundle) return std::unexpected(bundle.error());
  m.pqxdh_bundle = std::move(*bundle);
  if (auto r = decode_into(wire->mlkem_public, m.mlkem_public); !r) return std::unexpected(r.error());
  if (auto r = decode_into(wire->mls_key_package, m.mls_key_package); !r)
    return std::unexpected(r.error());
  return m;
}

}  // namespace crypto_cascade
