#pragma once
// The system random source.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crypto_core/error.hpp"

namespace crypto_core::random {

// Fills `out`; "randomness failure" when the source cannot deliver.
Result<void> fill(std::span<std::uint8_t> out);
// `n` fresh random bytes.
Result<Bytes> bytes(std::size_t n);

// `n` characters from A-Z, a-z, 0-9, uniformly distributed.
Result<std::string> random_alphanumeric(std::size_t n);

}  // namespace crypto_core::random
