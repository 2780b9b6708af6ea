#pragma once
// Records of the ML-KEM component. Every byte string they hold is overwritten
// with zeros, over its whole storage, when the record is released.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ml_kem_core {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t public_key_size = 1568;
inline constexpr std::size_t private_key_size = 3168;
inline constexpr std::size_t kem_ciphertext_size = 1568;
inline constexpr std::size_t shared_secret_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t tag_size = 16;

struct KeyPair {
  Bytes public_key;   // 1568 bytes
  Bytes private_key;  // 3168 bytes

  KeyPair() = default;
  KeyPair(Bytes public_key, Bytes private_key);
  KeyPair(const KeyPair&) = default;
  KeyPair(KeyPair&&) noexcept = default;
  KeyPair& operator=(const KeyPair& other);
  KeyPair& operator=(KeyPair&& other) noexcept;
  ~KeyPair();
};

struct EncapsulationResult {
  Bytes ciphertext;     // 1568 bytes
  Bytes shared_secret;  // 32 bytes

  EncapsulationResult() = default;
  EncapsulationResult(Bytes ciphertext, Bytes shared_secret);
  EncapsulationResult(const EncapsulationResult&) = default;
  EncapsulationResult(EncapsulationResult&&) noexcept = default;
  EncapsulationResult& operator=(const EncapsulationResult& other);
  EncapsulationResult& operator=(EncapsulationResult&& other) noexcept;
  ~EncapsulationResult();
};

struct HybridCiphertext {
  Bytes ciphertext;      // AES-256-GCM output, tag last
  Bytes nonce;           // 12 bytes
  Bytes salt;            // 16 bytes
  Bytes kem_ciphertext;  // 1568 bytes

  HybridCiphertext() = default;
  HybridCiphertext(Bytes ciphertext, Bytes nonce, Bytes salt, Bytes kem_ciphertext);
  HybridCiphertext(const HybridCiphertext&) = default;
  HybridCiphertext(HybridCiphertext&&) noexcept = default;
  HybridCiphertext& operator=(const HybridCiphertext& other);
  HybridCiphertext& operator=(HybridCiphertext&& other) noexcept;
  ~HybridCiphertext();
};

}  // namespace ml_kem_core
