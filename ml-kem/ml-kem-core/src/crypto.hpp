#pragma once
// How the component drives its primitives: seeded key generation,
// encapsulation from given randomness, the key derivation and the AEAD.
#include <cstdint>
#include <expected>
#include <span>

#include "ml_kem_core/error.hpp"
#include "ml_kem_core/types.hpp"

namespace ml_kem_core::crypto {

// The seed is d followed by z.
KeyPair kem_generate_key_pair(std::span<const std::uint8_t, 64> seed);

// InvalidKey only for a key that is not 1568 bytes; callers run the
// encapsulation-key check first.
std::expected<EncapsulationResult, MlKemError> kem_encapsulate(std::span<const std::uint8_t> public_key,
                                                               std::span<const std::uint8_t, 32> message);

// HKDF-SHA-256 with the label "ML-KEM-1024-AES-GCM": one 32-byte block.
// CryptoFailure only if the HMAC primitive itself fails.
std::expected<Bytes, MlKemError> hkdf_expand(std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> salt);

std::expected<Bytes, MlKemError> aead_encrypt(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> plaintext);
std::expected<Bytes, MlKemError> aead_decrypt(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> ciphertext);

}  // namespace ml_kem_core::crypto
