/*
 * Opens IPv4 and Unix stream sockets and returns plain descriptors that the caller must close.
 * Functions that fail after creating a socket close it themselves, and they save errno first
 * because close() may overwrite it. All sockets are close-on-exec, so programs started later do
 * not inherit them.
 */
#include "tor_core/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tor_core::net {

Result<SocketAddr> parse_socket_addr(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("address " + std::string(text) + " has no port");
  std::string ip(text.substr(0, colon));
  in_addr probe{};
  if (::inet_pton(AF_INET, ip.c_str(), &probe) != 1) return fail("address " + std::string(text) + " is not IPv4");
  unsigned port = 0;
  auto digits = text.substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Comparing the end pointer rejects trailing text such as 80x, and an empty port already fails
  // in from_chars. Port 0 is refused because it names no real destination.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    return fail("address " + std::string(text) + " has a bad port");
  return SocketAddr{ip, static_cast<std::uint16_t>(port)};
}

Result<int> tcp_connect(const SocketAddr& addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(addr.port);
  if (::inet_pton(AF_INET, addr.ip.c_str(), &sa.sin_addr) != 1) return fail("address " + addr.ip + " is not IPv4");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(err));
  }
  // Turns off Nagle's algorithm so that small writes leave at once. The result is ignored, since
  // the connection works without it.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Result<Listener> tcp_listen_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free one; getsockname() below reads back which.
  sa.sin_port = 0;
  // Loopback only, so other machines cannot connect.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(err));
  }
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(err));
  }
  return Listener{fd, SocketAddr{"127.0.0.1", ntohs(sa.sin_port)}};
}

namespace {
Result<sockaddr_un> unix_addr(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // On Linux sun_path holds 108 bytes, and one is needed for the terminator. A longer path is
  // refused rather than cut, which would name another file.
  if (s.size() > kUnixPathMax) return fail("unix socket path is longer than 107 bytes: " + s);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The extra byte copies the terminator.
  std::memcpy(sa.sun_path, s.c_str(), s.size() + 1);
  return sa;
}
}  // namespace

// Removes an existing entry at the path first, because bind() fails with EADDRINUSE when a socket
// file from an earlier run is still there.
Result<int> unix_listen(const std::filesystem::path& path) {
  auto sa = unix_addr(path);
  if (!sa) return std::unexpected(sa.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*sa), sizeof *sa) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(err));
  }
  return fd;
}

// Needs a listener already at the path; without one connect() fails and its errno becomes the
// returned error.
Result<int> unix_connect(const std::filesystem::path& path) {
  auto sa = unix_addr(path);
  if (!sa) return std::unexpected(sa.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*sa), sizeof *sa) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(err));
  }
  return fd;
}

}  // namespace tor_core::net
