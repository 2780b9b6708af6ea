#pragma once
// Wiping of key material over a byte string's whole storage.
#include <cstdint>
#include <vector>

#include "support/encoding.hpp"

namespace crypto_core::detail {

// Zeros every byte the vector owns, capacity included, then empties it.
inline void wipe(std::vector<std::uint8_t>& bytes) {
  bytes.resize(bytes.capacity());
  support::secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

// Wipes a local byte string whatever path leaves its scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(bytes_); }

 private:
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace crypto_core::detail
