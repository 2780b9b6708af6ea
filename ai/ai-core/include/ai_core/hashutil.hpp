#pragma once
// SHA-256 digests of downloaded model files and the check against the
// catalog's digest.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ai_core/error.hpp"

namespace ai_core::hashutil {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// The expected text must be 64 hexadecimal digits in either case
// (InvalidInput, decided before hashing); a different digest is
// ChecksumMismatch.
std::expected<void, Error> verify_sha256(std::span<const std::uint8_t> bytes, std::string_view expected);

}  // namespace ai_core::hashutil
