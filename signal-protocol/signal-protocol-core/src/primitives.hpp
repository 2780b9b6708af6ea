#pragma once
// Small wrappers over the platform primitives, private to this library.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace signal_protocol_core::detail {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The system random source; aborts the process if it is unavailable, since
// nothing here can work without it.
void random_bytes(std::uint8_t* out, std::size_t size);

// A text's bytes, as the key derivations take their labels.
inline ByteView text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Ends the process on a failure only a broken crypto library can cause.
[[noreturn]] void fatal(const char* what);

}  // namespace signal_protocol_core::detail
