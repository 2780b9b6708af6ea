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
// The same, opened in the record's own ciphertext, which it takes: the
// plaintext comes back in that buffer (a file's text needs no second one).
// On a failure that buffer is wiped.
std::expected<Bytes, MlKemError> decrypt_owned(std::span<const std::uint8_t> private_key,
                                               HybridCiphertext&& ciphertext);

}  // namespace ml_kem_core::hybrid
