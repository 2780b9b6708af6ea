#pragma once
// The one error of the onion transport's core: a message and nothing else.
// Callers decide on the kind of a failure by fixed phrases in the message.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tor_core::error {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  static Error from_io(std::error_code code) { return Error(code.message()); }
  static Error from_errno(int err) { return from_io(std::error_code(err, std::generic_category())); }

  const std::string& message() const noexcept { return message_; }
  const std::string& to_string() const noexcept { return message_; }

  // The wait for this device's own service reports its time-out with this
  // phrase; launchers keep the service running when they see it.
  bool is_publish_timeout() const noexcept {
    return message_.find("did not become reachable within") != std::string::npos;
  }

  // A dial the proxy did not answer in time (see socks::ConnectOptions).
  bool is_connect_timeout() const noexcept { return message_.starts_with("no answer from "); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

}  // namespace tor_core::error

namespace tor_core {
using error::Error;
template <class T>
using Result = std::expected<T, Error>;
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
}  // namespace tor_core
