#pragma once
// The one error type of the MLS engine.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace mls_engine {

using Bytes = std::vector<std::uint8_t>;

enum class ErrorKind {
  Decode,       // bytes are not a well-formed structure
  Encode,       // a value does not fit its wire form
  Crypto,       // a primitive failed or a check over keys, MACs or signatures failed
  Invalid,      // a structure is well formed but breaks a protocol rule
  Unsupported,  // a feature this engine does not carry (other suites, proposal types)
  State,        // the operation does not fit the group's current state
};

struct Error {
  ErrorKind kind;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace mls_engine
