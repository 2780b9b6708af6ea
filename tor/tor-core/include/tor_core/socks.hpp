#pragma once
// SOCKS: the server side of the handshake (SOCKS 5 with username and
// password, and SOCKS 4 and 4a), the local proxy that relays each CONNECT
// through an upstream connector (the tor daemon), and the client side used to
// open streams through the daemon's own SOCKS port.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tor_core/error.hpp"
#include "tor_core/net.hpp"
#include "tor_core/stream.hpp"

namespace tor_core::socks {

inline constexpr std::uint8_t kCmdConnect = 1;
inline constexpr std::uint8_t kCmdBind = 2;
inline constexpr std::uint8_t kCmdUdpAssociate = 3;
inline constexpr std::size_t kMaxHostBytes = 255;

struct SocksRequest {
  int version = 5;  // 4 or 5
  std::uint8_t command = kCmdConnect;
  bool host_is_name = false;
  std::string host;  // an IP address in text form, or the name as sent
  std::uint16_t port = 0;
  std::optional<std::string> username;
};

// The server side of one handshake, fed with what the client sent so far.
class SocksHandshake {
 public:
  struct Step {
    enum class Kind { Fail, Send, NeedMore, Finished } kind = Kind::NeedMore;
    std::string bytes;    // Send: what to write to the client
    std::string error;    // Fail
    std::size_t consumed = 0;  // input bytes used up by this step
    SocksRequest request;  // Finished
  };
  Step step(std::string_view input);

 private:
  enum class Phase { Greeting, UserPass, Request, Failed, Done } phase_ = Phase::Greeting;
  std::string pending_failure_;
};

inline constexpr std::string_view kPipeliningError = "SOCKS client sent data before its reply (pipelining is not supported)";
inline constexpr std::string_view kPeerClosedError = "peer closed connection during SOCKS handshake";

// Runs the handshake on a connection; the request, or why it failed.
Result<SocksRequest> drive_socks_proxy_handshake(stream::Stream& conn);
// The reply for a request: status 0 succeeded, 1 general failure, 7 command
// not supported; a SOCKS 4 client gets granted or rejected.
std::string encode_reply(const SocksRequest& request, std::uint8_t status);
Result<std::pair<std::string, std::uint16_t>> socks_target(const SocksRequest& request);

// Opens a stream to (host, port): a connected socket, or why not.
using Connector = std::function<Result<int>(const std::string& host, std::uint16_t port)>;

Result<void> handle_conn(int fd, const Connector& connector);

class SocksProxy {
 public:
  static Result<std::unique_ptr<SocksProxy>> listen(Connector connector);
  ~SocksProxy();
  SocksProxy(const SocksProxy&) = delete;
  SocksProxy& operator=(const SocksProxy&) = delete;
  const net::SocketAddr& address() const noexcept { return address_; }

 private:
  SocksProxy() = default;
  net::SocketAddr address_;
  int listen_fd_ = -1;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::thread accept_thread_;
};

// Client side. A username makes the daemon put the stream in a circuit group
// of its own.
struct ConnectOptions {
  std::optional<std::string> username = std::nullopt;
  // Without the proxy's reply by then, the attempt ends with "no answer
  // from <host:port> within <n> s". The daemon itself waits two minutes on
  // a service that took the introduction and never came to the rendezvous
  // (the introduction point still held the circuit of a daemon that had
  // just ended); a new attempt reaches the service's new one.
  std::optional<std::chrono::milliseconds> reply_within = std::nullopt;
};
Result<int> socks5_connect(const net::SocketAddr& proxy, std::string_view host, std::uint16_t port,
                           const ConnectOptions& options = {});
// Text for a SOCKS 5 reply code, with the daemon's extended onion codes.
// Failures a retry may cure read as an END cell with reason MISC.
std::string reply_code_text(std::uint8_t code);

}  // namespace tor_core::socks
