#pragma once
// The engine's one error: a message and nothing else. Callers tell failures
// apart by words in it, which is why git's own standard-error text is kept
// as git wrote it, with one change: the user information of any URL in it is
// removed, since messages are shown and logged and a remote's URL may carry a
// password or token.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace git_core {

// `text` with the user information of every URL in it removed:
// "scheme://user:password@host" and "scheme://token@host" become
// "scheme://host", and a bare "user:password@host" becomes "host". An
// scp-like "user@host:path" names no secret and stays as it is.
std::string strip_url_credentials(std::string_view text);

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  const std::string& to_string() const { return message; }
  friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.message; }
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace git_core
