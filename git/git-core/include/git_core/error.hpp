#pragma once
// The engine's one error: a message and nothing else. Callers tell failures
// apart by words in it, which is why git's own standard-error text is kept
// exactly as git wrote it.
#include <ostream>
#include <string>
#include <utility>

namespace git_core {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  const std::string& to_string() const { return message; }
  friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.message; }
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace git_core
