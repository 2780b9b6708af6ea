#pragma once
// ML-KEM-1024 key pairs, encapsulation and decapsulation.
#include <cstdint>
#include <expected>
#include <span>

#include "ml_kem_core/error.hpp"
#include "ml_kem_core/types.hpp"

namespace ml_kem_core::kem {

// A key pair from 64 fresh random bytes.
std::expected<KeyPair, MlKemError> generate_key_pair();

// A 1568-byte key whose coefficients are all reduced, else InvalidKey.
std::expected<EncapsulationResult, MlKemError> encapsulate(std::span<const std::uint8_t> public_key);

// The 32-byte shared secret. A private key of the wrong length or whose stored
// hash does not match its public key gives InvalidKey; a ciphertext of the
// wrong length InvalidCiphertext. A tampered ciphertext of the right length
// gives an unrelated secret, not an error.
std::expected<Bytes, MlKemError> decapsulate(std::span<const std::uint8_t> private_key,
                                             std::span<const std::uint8_t> ciphertext);

}  // namespace ml_kem_core::kem
