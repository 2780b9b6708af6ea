#pragma once
// The one error type of the MLS layer, and its conversion to the crypto error.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/error.hpp"

namespace mls_core {

using Bytes = std::vector<std::uint8_t>;

enum class MlsCoreErrorKind : std::uint8_t {
  InvalidMessage,
  InvalidIdentity,
  EngineFailure,
  NotApplicationMessage,
  KeyGeneration,
  UnsupportedCipherSuite,
};

struct MlsCoreError {
  MlsCoreErrorKind kind;
  std::string message;  // the kind's display text
  std::string detail;   // what the engine said, when it was the engine; never shown to users

  friend bool operator==(const MlsCoreError& a, const MlsCoreError& b) { return a.kind == b.kind; }
};

// "invalid MLS message", "invalid MLS identity", "MLS engine failure",
// "not an MLS application message", "MLS key generation failed",
// "unsupported MLS cipher suite".
std::string_view message(MlsCoreErrorKind kind) noexcept;
MlsCoreError make_error(MlsCoreErrorKind kind, std::string detail = {});

// The one table by which every caller turns an MLS failure into a crypto error.
crypto_core::error::Error to_crypto_error(MlsCoreErrorKind kind) noexcept;
inline crypto_core::error::Error to_crypto_error(const MlsCoreError& e) noexcept { return to_crypto_error(e.kind); }

template <typename T>
using Result = std::expected<T, MlsCoreError>;

}  // namespace mls_core
