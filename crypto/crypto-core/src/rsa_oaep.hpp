#pragma once
// OAEP with an explicit label, for checking the primitive against published
// cases that use one. The system itself always passes an empty label.
#include <cstdint>
#include <span>

#include "crypto_core/error.hpp"

namespace crypto_core::rsa::detail {

Result<Bytes> oaep_encrypt(std::span<const std::uint8_t> public_key,
                           std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> label);
Result<Bytes> oaep_decrypt(std::span<const std::uint8_t> private_key,
                           std::span<const std::uint8_t> ciphertext,
                           std::span<const std::uint8_t> label);

}  // namespace crypto_core::rsa::detail
