#pragma once
// A short message sealed for the holder of an RSA private key: a fresh
// AES-256-GCM key encrypts it and RSA-OAEP wraps the key. Also the digest
// that names received file contents.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api_core/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace api_core::messaging {

struct HybridCiphertext {
  std::string wrapped_key;  // base64
  std::string nonce;        // base64
  std::string ciphertext;   // base64, tag last
  bool operator==(const HybridCiphertext&) const = default;
};

ApiResult<HybridCiphertext> encrypt_hybrid(std::span<const std::uint8_t> public_key,
                                           std::span<const std::uint8_t> message);
ApiResult<support::Bytes> decrypt_hybrid(std::span<const std::uint8_t> private_key,
                                         const HybridCiphertext& record);

ApiResult<std::string> hybrid_to_json(const HybridCiphertext& record);
ApiResult<HybridCiphertext> hybrid_from_json(std::string_view text);
support::ReadResult read_value(const support::Json& json, HybridCiphertext& out);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string content_hash_hex(std::span<const std::uint8_t> bytes);

}  // namespace api_core::messaging

namespace api_core::messaging {

// RSA-PSS with SHA-256 over `message`, with the profile's PKCS#8 private key;
// checked with its SubjectPublicKeyInfo public key.
ApiResult<support::Bytes> sign_with_profile(std::span<const std::uint8_t> private_key,
                                            std::span<const std::uint8_t> message);
bool verify_with_profile(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t> signature);

}  // namespace api_core::messaging
