#pragma once
// RSA-4096 key pairs and RSA-OAEP with SHA-256 (hash and MGF1), empty label.
// Public keys are SubjectPublicKeyInfo DER, private keys PKCS#8 DER.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto_core/error.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::rsa {

inline constexpr unsigned modulus_bits = 4096;
// The largest plaintext a 4096-bit key takes under OAEP with SHA-256.
inline constexpr std::size_t max_plaintext = 446;

// Both byte strings are overwritten with zeros, over their whole storage,
// when the pair is released or assigned over.
struct RsaKeyPair {
  support::SecretBytes public_key;   // SubjectPublicKeyInfo DER
  support::SecretBytes private_key;  // PKCS#8 PrivateKeyInfo DER
};

// A two-prime 4096-bit key with exponent 65537 for a new profile. Takes
// seconds. It lives in an object of its own, so a test program can link its
// own definition in place of it (keys kept between runs) and nothing else.
Result<RsaKeyPair> generate_key_pair();
// Always a freshly generated key: what generate_key_pair runs.
Result<RsaKeyPair> generate_fresh_key_pair();

// 447 bytes or more give "invalid input" before the key is read; a key that is
// not an RSA SubjectPublicKeyInfo gives "invalid key".
Result<Bytes> encrypt(std::span<const std::uint8_t> public_key,
                      std::span<const std::uint8_t> plaintext);

// A key that is not an RSA PKCS#8 PrivateKeyInfo gives "invalid key"; every
// other failure "decryption failed".
Result<Bytes> decrypt(std::span<const std::uint8_t> private_key,
                      std::span<const std::uint8_t> ciphertext);

// RSA-PSS signatures with SHA-256 (hash and MGF1) and a 32-byte salt: proof
// that the holder of a profile key wrote a message. A key that is not a plain
// RSA key gives "invalid key".
Result<Bytes> sign(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> message);
// False for a wrong signature, a wrong message or a key that is not RSA.
bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

}  // namespace crypto_core::rsa
