/*
 * Holds both ends of SOCKS: a loopback proxy that passes connections to a connector, and a client
 * that connects through a SOCKS5 proxy. An accept thread gives each connection its own detached
 * thread, which runs the handshake, calls the connector, replies and then relays in both
 * directions. The client sends greeting, optional username and request in turn, then returns a
 * descriptor positioned at the first payload byte. Its error texts feed the retry decision of the
 * session code.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "tor_core/socks.hpp"

namespace tor_core::socks {

namespace {

// Copies one direction until its source ends, then half-closes the
// destination so the other side sees the end too.
void pump(int from, int to) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::shutdown(to, SHUT_WR);
      // After a read error nothing more can be relayed, so the source is shut in both directions,
      // which also wakes the opposite pump.
      if (n < 0) ::shutdown(from, SHUT_RDWR);
      return;
    }
    std::size_t done = 0;
    // send() may take fewer bytes than offered, so the rest is sent again from the new offset.
    while (done < static_cast<std::size_t>(n)) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
      // by default end the whole process.
      ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(n) - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        return;
      }
      done += static_cast<std::size_t>(w);
    }
  }
}

}  // namespace

// Takes ownership of fd. Failures after a parsed request with a host are answered with a SOCKS
// status before the connection closes: 7 for an unsupported command, 1 when the connector fails.
Result<void> handle_conn(int fd, const Connector& connector) {
  stream::FdStream conn(fd);  // closes the client connection on return
  auto request = drive_socks_proxy_handshake(conn);
  if (!request) return std::unexpected(request.error());
  if (request->command != kCmdConnect) {
    if (auto w = stream::write_text(conn, encode_reply(*request, 7)); !w) return w;
    return fail("SOCKS command is not CONNECT");
  }
  auto target = socks_target(*request);
  if (!target) return std::unexpected(target.error());
  auto upstream = connector(target->first, target->second);
  if (!upstream) {
    (void)stream::write_text(conn, encode_reply(*request, 1));
    return std::unexpected(upstream.error());
  }
  stream::FdStream tor(*upstream);
  // Success is reported only once the upstream exists, and before either pump starts, so the reply
  // precedes any relayed data.
  if (auto w = stream::write_text(conn, encode_reply(*request, 0)); !w) return w;
  // One direction runs here and the other on this thread. The join must come before return,
  // because the lambda refers to both local streams and their descriptors close with them.
  std::thread back([&] { pump(tor.fd(), conn.fd()); });
  pump(conn.fd(), tor.fd());
  back.join();
  return {};
}

Result<std::unique_ptr<SocksProxy>> SocksProxy::listen(Connector connector) {
  auto listener = net::tcp_listen_loopback();
  if (!listener) return std::unexpected(listener.error());
  std::unique_ptr<SocksProxy> proxy(new SocksProxy());
  proxy->address_ = listener->address;
  proxy->listen_fd_ = listener->fd;
  proxy->cancelled_ = std::make_shared<std::atomic<bool>>(false);
  auto shared_connector = std::make_shared<Connector>(std::move(connector));
  // Captures the descriptor, flag and connector rather than the proxy, so neither this thread nor
  // the connection threads depend on the SocksProxy object.
  proxy->accept_thread_ = std::thread([fd = listener->fd, cancelled = proxy->cancelled_, shared_connector] {
    for (;;) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      // The destructor wakes accept4() by shutting the socket down, so the flag is tested before
      // the result is looked at.
      if (cancelled->load()) {
        if (conn >= 0) ::close(conn);
        return;
      }
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the proxy stops accepting
      }
      // Detached threads may outlast the proxy; their share of the connector keeps it alive until
      // the last one ends.
      std::thread([conn, shared_connector] {
        if (auto r = handle_conn(conn, *shared_connector); !r)
          std::fprintf(stderr, "socks proxy connection error: %s\n", r.error().message().c_str());
      }).detach();
    }
  });
  return proxy;
}

SocksProxy::~SocksProxy() {
  // The flag is set before the shutdown so the woken thread sees it. The descriptor is closed only
  // after the join, as its number could otherwise be reused while the thread still accepts on it.
  cancelled_->store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
}

// The wording matters: is_retryable_hs_end() looks for MISC in the message, so 0x01, 0xF2 and 0xF3
// carry it and other codes do not.
std::string reply_code_text(std::uint8_t code) {
  switch (code) {
    case 0x01: return "general SOCKS server failure (END cell reason MISC)";
    case 0x02: return "connection not allowed by ruleset";
    case 0x03: return "network unreachable";
    case 0x04: return "host unreachable";
    case 0x05: return "connection refused";
    case 0x06: return "TTL expired";
    case 0x07: return "command not supported";
    case 0x08: return "address type not supported";
    case 0xF0: return "onion service descriptor can not be found";
    case 0xF1: return "onion service descriptor is invalid";
    case 0xF2: return "onion service introduction failed (END cell reason MISC)";
    case 0xF3: return "onion service rendezvous failed (END cell reason MISC)";
    case 0xF4: return "onion service needs client authorization";
    case 0xF5: return "onion service client authorization is wrong";
    case 0xF6: return "onion address is invalid";
    case 0xF7: return "onion service introduction timed out";
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", code);
      return std::string("unknown SOCKS reply code ") + hex;
    }
  }
}

// On success the caller owns the returned descriptor. Each earlier return closes it through conn.
Result<int> socks5_connect(const net::SocketAddr& proxy, std::string_view host, std::uint16_t port,
                           const ConnectOptions& options) {
  if (host.empty()) return fail("SOCKS request is missing a host");
  if (host.size() > kMaxHostBytes)
    return fail("host name is " + std::to_string(host.size()) + " bytes; SOCKS allows at most 255");
  // The length travels in one byte and may not be zero, hence 1 to 255.
  if (options.username && (options.username->empty() || options.username->size() > 255))
    return fail("SOCKS username must be 1 to 255 bytes");
  auto fd = net::tcp_connect(proxy);
  if (!fd) return std::unexpected(fd.error());
  stream::FdStream conn(*fd);
  auto give_up = [&](std::string message) -> Result<int> { return fail(std::move(message)); };
  const std::string where = std::string(host) + ":" + std::to_string(port);
  // Reads wait at most until the deadline; the socket waits freely again
  // once it is handed over.
  const auto set_read_limit = [&](std::chrono::milliseconds limit) {
    timeval tv{};
    // 1500 ms becomes 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  };
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.reply_within) {
    deadline = std::chrono::steady_clock::now() + *options.reply_within;
    // At least 1 ms, because a zero SO_RCVTIMEO means waiting without limit.
    set_read_limit(std::max(*options.reply_within, std::chrono::milliseconds(1)));
  }
  // Replaces the low-level read error with a clear timeout message once the deadline has passed:
  // 3000 reads as 3 s, 2500 as 2500 ms. Earlier errors pass through unchanged.
  const auto no_answer = [&](const Error& error) -> Result<int> {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      const auto ms = options.reply_within->count();
      const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      return give_up("no answer from " + where + " within " + limit);
    }
    return std::unexpected(error);
  };

  // Offers exactly one method: username and password when a username is set, otherwise none.
  std::string greeting = options.username ? std::string("\x05\x01\x02", 3) : std::string("\x05\x01\x00", 3);
  if (auto w = stream::write_text(conn, greeting); !w) return std::unexpected(w.error());
  char choice[2];
  if (auto r = stream::read_exact(conn, choice); !r) return no_answer(r.error());
  if (choice[0] != 5) return give_up("SOCKS proxy answered with version " + std::to_string(choice[0]));
  const auto method = static_cast<std::uint8_t>(choice[1]);
  if (method == 2 && options.username) {
    std::string auth = "\x01";
    auth.push_back(static_cast<char>(options.username->size()));
    auth += *options.username;
    auth += std::string("\x01x", 2);  // the password only completes the pair
    if (auto w = stream::write_text(conn, auth); !w) return std::unexpected(w.error());
    char status[2];
    if (auto r = stream::read_exact(conn, status); !r) return std::unexpected(r.error());
    if (status[1] != 0) return give_up("SOCKS proxy refused the username");
  } else if (method != 0) {
    return give_up("SOCKS proxy accepts none of our authentication methods");
  }

  // Version 5, CONNECT, a reserved zero and address type 3, a host name. The proxy resolves the
  // name, so onion addresses can be passed as they are.
  std::string request("\x05\x01\x00\x03", 4);
  request.push_back(static_cast<char>(host.size()));
  request += host;
  // High byte first: port 443 is sent as 0x01 0xBB.
  request.push_back(static_cast<char>(port >> 8));
  request.push_back(static_cast<char>(port & 0xff));
  if (auto w = stream::write_text(conn, request); !w) return std::unexpected(w.error());
  char head[4];
  if (auto r = stream::read_exact(conn, head); !r) return no_answer(r.error());
  if (head[0] != 5) return give_up("SOCKS proxy answered with version " + std::to_string(head[0]));
  const auto rep = static_cast<std::uint8_t>(head[1]);
  // Length of the bound address and port still to come. They must be read off although unused, or
  // they would appear as the first bytes of the stream.
  std::size_t rest = 0;
  switch (static_cast<std::uint8_t>(head[3])) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3: {
      char len;
      if (auto r = stream::read_exact(conn, std::span<char>(&len, 1)); !r) return std::unexpected(r.error());
      rest = static_cast<std::uint8_t>(len) + 2u;
      break;
    }
    default:
      if (rep == 0) return give_up("SOCKS proxy answered with a bad address type");
  }
  if (rest > 0) {
    std::string bound(rest, '\0');
    // With a refusal the code in the header is what counts, so a proxy that closes before sending
    // the rest still yields the refusal text.
    if (auto r = stream::read_exact(conn, std::span<char>(bound.data(), bound.size())); !r && rep == 0)
      return std::unexpected(r.error());
  }
  if (rep != 0) return give_up("could not connect to " + where + ": " + reply_code_text(rep));
  // Zero removes the read limit, so a quiet connection does not time out for its new owner.
  if (deadline) set_read_limit(std::chrono::milliseconds(0));
  return conn.release();
}

}  // namespace tor_core::socks
