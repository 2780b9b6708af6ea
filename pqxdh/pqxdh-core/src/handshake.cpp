// Both sides of the PQXDH key agreement.
#include <utility>

#include "ml_kem_core/kem.hpp"
#include "pqxdh_core/handshake.hpp"
#include "pqxdh_core/keys.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/secret_bytes.hpp"

namespace pqxdh_core {

namespace {

// The Diffie-Hellman outputs of one agreement, one after the other as the
// key derivation takes them; wiped however the call ends.
struct DhOutputs {
  // Holds 32 bytes per agreement: 96 without a one-time prekey, 128 with one. Both sides must add
  // in the same order, or they derive different keys.
  support::SecretBytes joined;

  // Runs one agreement and appends its output. On failure joined is left as it was and the caller
  // gives up. The single output is held in SecretBytes so that it too is wiped on return.
  Result<void> add(ByteView private_key, ByteView public_key) {
    auto shared = ecdh(private_key, public_key);
    if (!shared) return std::unexpected(shared.error());
    const support::SecretBytes output = std::move(*shared);
    joined.insert(joined.end(), output.begin(), output.end());
    return {};
  }

  Result<Bytes> derive(ByteView kem_shared_secret) const {
    return derive_sk(joined, kem_shared_secret);
  }
};

}  // namespace

Result<InitiateOutput> initiate(const IdentityKeyPair& own_identity, const PrekeyBundle& bundle,
                                std::optional<ByteView> first_plaintext) {
  // Nothing is computed with the bundle's keys until its signatures hold; otherwise the identity
  // key would be used with a prekey the contact never signed.
  if (auto verified = verify_prekey_bundle(bundle); !verified)
    return std::unexpected(verified.error());

  // A new pair for each call, so two sessions with the same bundle get different secrets. Its
  // private half enters every agreement below except the first.
  signal_protocol_core::KeyPair ephemeral = signal_protocol_core::generate_ephemeral_keypair();

  auto kem = kem_encapsulate(bundle.pq_prekey.public_key);
  if (!kem) return std::unexpected(kem.error());

  DhOutputs dh;
  // The first agreement ties in the initiator's identity key, the second the responder's, and the
  // third joins the ephemeral key to the signed prekey. respond repeats this order with the
  // opposite halves.
  if (auto r = dh.add(own_identity.dh.private_key, bundle.signed_prekey_public); !r)
    return std::unexpected(r.error());
  if (auto r = dh.add(ephemeral.private_key, bundle.identity.dh_public); !r)
    return std::unexpected(r.error());
  if (auto r = dh.add(ephemeral.private_key, bundle.signed_prekey_public); !r)
    return std::unexpected(r.error());
  // A bundle without a one-time prekey is normal and simply leaves the fourth output out, which
  // gives a different key derivation input.
  if (bundle.one_time_prekey_public) {
    if (auto r = dh.add(ephemeral.private_key, *bundle.one_time_prekey_public); !r)
      return std::unexpected(r.error());
  }

  auto sk = dh.derive(kem->shared_secret);
  if (!sk) return std::unexpected(sk.error());
  // The associated data starts empty and is filled in below, once it has been built.
  PqxdhResult result(std::move(*sk), {});
  auto ad = associated_data(own_identity.dh.public_key, bundle.identity.dh_public);
  if (!ad) return std::unexpected(ad.error());
  result.associated_data = std::move(*ad);

  InitialMessage message;
  // An empty plaintext is not the same as none: it is still sealed and yields a ciphertext that is
  // just the 16-byte tag, while none leaves initial_ciphertext unset.
  if (first_plaintext) {
    if (result.shared_key.size() != kSharedSecretSize)
      return std::unexpected(PqxdhError::InvalidInput);
    auto sealed = aead_encrypt(result.shared_key, result.associated_data, *first_plaintext);
    if (!sealed) return std::unexpected(sealed.error());
    message.initial_ciphertext = std::move(*sealed);
  }
  message.identity_dh_public = own_identity.dh.public_key;
  message.identity_sign_public = own_identity.public_().sign_public;
  message.ephemeral_public = ephemeral.public_key;
  message.kem_ciphertext = std::move(kem->ciphertext);
  message.one_time_prekey_id = bundle.one_time_prekey_id;
  message.signed_prekey_id = bundle.signed_prekey_id;
  message.pq_prekey_id = bundle.pq_prekey.id;

  // The message is moved from here, so the extra copy of the ephemeral public key is taken from
  // the key pair.
  InitiateOutput out{std::move(result), std::move(message), ephemeral.public_key};
  return out;
}

Result<RespondOutput> respond(const IdentityKeyPair& own_identity,
                              const SignedPreKey& signed_prekey, const PqPreKey& pq_prekey,
                              const OneTimePreKey* one_time_prekey,
                              const InitialMessage& message) {
  if (message.identity_dh_public.size() != kX25519KeySize ||
      message.ephemeral_public.size() != kX25519KeySize)
    return std::unexpected(PqxdhError::InvalidKey);
  // The ids are compared before any private key is used. A message naming signed prekey 2 against
  // a record with id 1 ends here with PrekeyMismatch instead of deriving a key that cannot match.
  if (message.signed_prekey_id != signed_prekey.id || message.pq_prekey_id != pq_prekey.id)
    return std::unexpected(PqxdhError::PrekeyMismatch);
  // Stays null when the message names no one-time prekey, even if the caller passed one; it
  // decides below between three and four agreements.
  const OneTimePreKey* used_one_time = nullptr;
  if (message.one_time_prekey_id) {
    if (!one_time_prekey || one_time_prekey->id != *message.one_time_prekey_id)
      return std::unexpected(PqxdhError::PrekeyMismatch);
    used_one_time = one_time_prekey;
  }

  // ML-KEM answers a tampered ciphertext of the right length with an unrelated secret, not an
  // error. The keys then differ silently, and within this function that shows only if an initial
  // ciphertext fails to open.
  auto decapsulated = ml_kem_core::kem::decapsulate(pq_prekey.private_key, message.kem_ciphertext);
  if (!decapsulated) return std::unexpected(from_ml_kem_error(decapsulated.error()));
  const support::SecretBytes ss = std::move(*decapsulated);

  DhOutputs dh;
  // Mirrors the initiator's first agreement: signed prekey private half with the sender's identity
  // key. The next ones follow in the order used by initiate.
  if (auto r = dh.add(signed_prekey.key_pair.private_key, message.identity_dh_public); !r)
    return std::unexpected(r.error());
  if (auto r = dh.add(own_identity.dh.private_key, message.ephemeral_public); !r)
    return std::unexpected(r.error());
  if (auto r = dh.add(signed_prekey.key_pair.private_key, message.ephemeral_public); !r)
    return std::unexpected(r.error());
  if (used_one_time) {
    if (auto r = dh.add(used_one_time->key_pair.private_key, message.ephemeral_public); !r)
      return std::unexpected(r.error());
  }

  auto sk = dh.derive(ss);
  if (!sk) return std::unexpected(sk.error());
  RespondOutput out{PqxdhResult(std::move(*sk), {}), std::nullopt};
  // The initiator's key goes first on this side too, so the message's identity key comes before
  // the own one.
  auto ad = associated_data(message.identity_dh_public, own_identity.dh.public_key);
  if (!ad) return std::unexpected(ad.error());
  out.result.associated_data = std::move(*ad);

  // If the ciphertext does not open, the whole call fails and the derived key is dropped. Without
  // a ciphertext the call succeeds, but nothing has yet shown that both sides hold the same key.
  if (message.initial_ciphertext) {
    auto plaintext =
        decrypt_initial(out.result.shared_key, out.result.associated_data, *message.initial_ciphertext);
    if (!plaintext) return std::unexpected(plaintext.error());
    out.plaintext = std::move(*plaintext);
  }
  return out;
}

}  // namespace pqxdh_core
