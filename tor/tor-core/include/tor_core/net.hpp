#pragma once
// Loopback TCP and unix sockets, as the transport uses them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tor_core/error.hpp"

namespace tor_core::net {

struct SocketAddr {
  std::string ip;  // dotted IPv4 text
  std::uint16_t port = 0;
  std::string to_string() const { return ip + ":" + std::to_string(port); }
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// "127.0.0.1:9050"
Result<SocketAddr> parse_socket_addr(std::string_view text);
Result<int> tcp_connect(const SocketAddr& addr);

struct Listener {
  int fd = -1;
  SocketAddr address;
};
// Listens on 127.0.0.1 at a port the system picks.
Result<Listener> tcp_listen_loopback();
// Unix sockets; the path must fit the system's 107-byte limit.
Result<int> unix_listen(const std::filesystem::path& path);
Result<int> unix_connect(const std::filesystem::path& path);
inline constexpr std::size_t kUnixPathMax = 107;

}  // namespace tor_core::net
