#pragma once
// Records of the ML-KEM component. Every byte string they hold is overwritten
// with zeros, over its whole storage, when the record is released or
// assigned over.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/secret_bytes.hpp"

namespace ml_kem_core {

using Bytes = std::vector<std::uint8_t>;
using SecretBytes = support::SecretBytes;

inline constexpr std::size_t public_key_size = 1568;
inline constexpr std::size_t private_key_size = 3168;
inline constexpr std::size_t kem_ciphertext_size = 1568;
inline constexpr std::size_t shared_secret_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t tag_size = 16;

struct KeyPair {
  SecretBytes public_key;   // 1568 bytes
  SecretBytes private_key;  // 3168 bytes
};

struct EncapsulationResult {
  SecretBytes ciphertext;     // 1568 bytes
  SecretBytes shared_secret;  // 32 bytes
};

struct HybridCiphertext {
  SecretBytes ciphertext;      // AES-256-GCM output, tag last
  SecretBytes nonce;           // 12 bytes
  SecretBytes salt;            // 16 bytes
  SecretBytes kem_ciphertext;  // 1568 bytes
};

}  // namespace ml_kem_core
