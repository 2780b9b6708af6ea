// The primitives of the handshake, with their errors turned into PQXDH kinds.
#include <utility>

#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "ml_kem_core/kem.hpp"
#include "pqxdh_core/handshake.hpp"
#include "signal_protocol_core/keys.hpp"

namespace pqxdh_core {

Result<Bytes> ecdh(ByteView private_key, ByteView public_key) {
  // The private key goes first. Both parameters are plain byte views, so swapped arguments would
  // still compile.
  auto shared = signal_protocol_core::simple_ecdh(private_key, public_key);
  if (!shared) return std::unexpected(from_signal_error(shared.error()));
  return std::move(*shared);
}

Result<KemEncapsulation> kem_encapsulate(ByteView public_key) {
  auto encapsulated = ml_kem_core::kem::encapsulate(public_key);
  if (!encapsulated) return std::unexpected(from_ml_kem_error(encapsulated.error()));
  return KemEncapsulation{std::move(encapsulated->ciphertext), std::move(encapsulated->shared_secret)};
}

Result<KemKeyPair> kem_generate_key_pair() {
  auto pair = ml_kem_core::kem::generate_key_pair();
  if (!pair) return std::unexpected(from_ml_kem_error(pair.error()));
  // Both members are SecretBytes, so the public key has to stay first; a swap would compile
  // unnoticed.
  return KemKeyPair{std::move(pair->public_key), std::move(pair->private_key)};
}

Result<AeadCiphertext> aead_encrypt(ByteView key, ByteView associated_data, ByteView plaintext) {
  // A fresh random nonce is drawn per call, because GCM breaks down when a nonce repeats under one
  // key. The draw comes before the key length check, so a failed draw is reported even when the
  // key is also wrong.
  auto nonce = crypto_core::random::bytes(kNonceSize);
  if (!nonce) return std::unexpected(PqxdhError::RandomnessFailure);
  if (key.size() != crypto_core::aes::key_size) return std::unexpected(PqxdhError::CryptoFailure);
  auto sealed = crypto_core::aes::seal(key, *nonce, associated_data, plaintext);
  if (!sealed) return std::unexpected(PqxdhError::CryptoFailure);
  // Ciphertext first, then nonce: both have the same type, so the compiler would not catch a swap.
  return AeadCiphertext(std::move(*sealed), std::move(*nonce));
}

Result<Bytes> aead_decrypt(ByteView key, ByteView associated_data, const AeadCiphertext& sealed) {
  auto plaintext = crypto_core::aes::open(key, sealed.nonce, associated_data, sealed.ciphertext);
  // Whatever made the open fail, the caller sees the one kind DecryptionFailed.
  if (!plaintext) return std::unexpected(PqxdhError::DecryptionFailed);
  return std::move(*plaintext);
}

Result<Bytes> decrypt_initial(ByteView shared_key, ByteView associated_data,
                              const AeadCiphertext& sealed) {
  // A shared key of the wrong length is the caller's mistake and gives InvalidInput, while a bad
  // nonce belongs to the received message: one of 11 bytes gives DecryptionFailed, the same answer
  // as a ciphertext that does not open.
  if (shared_key.size() != kSharedSecretSize) return std::unexpected(PqxdhError::InvalidInput);
  if (sealed.nonce.size() != kNonceSize) return std::unexpected(PqxdhError::DecryptionFailed);
  return aead_decrypt(shared_key, associated_data, sealed);
}

}  // namespace pqxdh_core
