#pragma once
#include "pqxdh_core/types.hpp"
#include "support/encoding.hpp"

namespace pqxdh_core::detail {

// Zeroes the whole storage of `bytes`, spare capacity included, and leaves it
// empty. Growing to the capacity never reallocates.
inline void wipe(Bytes& bytes) noexcept {
  bytes.resize(bytes.capacity());
  support::secure_wipe(bytes);
}

inline void wipe(std::uint32_t& id) noexcept { support::secure_wipe(&id, sizeof id); }

// Wipes a secret temporary on every way out of a scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(bytes_); }

 private:
  Bytes& bytes_;
};

inline Bytes copy(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

}  // namespace pqxdh_core::detail
