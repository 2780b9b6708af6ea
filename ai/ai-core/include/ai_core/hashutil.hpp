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

// A digest taken piece by piece, as a download's bytes come in.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  // 64 lowercase hexadecimal digits of everything so far; starts afresh.
  std::string finish_hex();
  void restart();

 private:
  void* ctx_;
};

// Whether two digest texts name the same digest, case aside (both 64
// hexadecimal digits).
bool same_digest(std::string_view a, std::string_view b);

}  // namespace ai_core::hashutil
