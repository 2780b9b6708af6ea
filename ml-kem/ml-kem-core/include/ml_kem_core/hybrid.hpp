#pragma once
// Public-key encryption of any byte string to an ML-KEM-1024 public key:
// encapsulation, HKDF-SHA-256 of the shared secret, then AES-256-GCM.
#include <cstdint>
#include <expected>
#include <span>

#include "ml_kem_core/error.hpp"
#include "ml_kem_core/types.hpp"

namespace ml_kem_core::hybrid {

std::expected<HybridCiphertext, MlKemError> encrypt(std::span<const std::uint8_t> public_key,
                                                    std::span<const std::uint8_t> plaintext);

// Every failure is DecryptionFailed.
std::expected<Bytes, MlKemError> decrypt(std::span<const std::uint8_t> private_key,
                                         const HybridCiphertext& ciphertext);

}  // namespace ml_kem_core::hybrid
