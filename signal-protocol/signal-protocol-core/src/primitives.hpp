#pragma once
// Small wrappers over the platform primitives, private to this library.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace signal_protocol_core::detail {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The system random source; aborts the process if it is unavailable, since
// nothing here can work without it.
void random_bytes(std::uint8_t* out, std::size_t size);

void wipe(void* data, std::size_t size);
inline void wipe(Bytes& bytes) {
  wipe(bytes.data(), bytes.size());
  bytes.clear();
}

// Wipes the buffer when it goes out of scope.
class Wiped {
 public:
  explicit Wiped(Bytes& bytes) : bytes_(bytes) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe(bytes_); }

 private:
  Bytes& bytes_;
};

}  // namespace signal_protocol_core::detail
