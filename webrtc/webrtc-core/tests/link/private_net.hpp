#pragma once
// A private network for link tests: the test process moves into a network
// namespace of its own (the kernel removes it when the last process in it
// ends), with a veth pair 10.77.0.1/24 and 10.77.0.2/24 (libnice ignores
// loopback) and a STUN responder on 10.77.0.1:3478 that counts the binding
// requests it answers. Nothing leaves the namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace quarn_test_net {

inline constexpr const char* kAddrA = "10.77.0.1";
inline constexpr const char* kAddrB = "10.77.0.2";
inline constexpr const char* kStunUrl = "stun:10.77.0.1:3478";

inline bool run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0; }

inline void write_proc(const char* path, const char* value) {
  std::ofstream out(path);
  out << value;
}

// Call before any thread starts. False when the process may not make a
// namespace (not root); `why` says what failed.
inline bool enter_private_network(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  // IPv6 off so that every candidate is one of the two veth addresses.
  write_proc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
  write_proc("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
  const char* steps[] = {
      "ip link set lo up",
      "ip link add qwv0 type veth peer name qwv1",
      "ip addr add 10.77.0.1/24 dev qwv0",
      "ip addr add 10.77.0.2/24 dev qwv1",
      "ip link set qwv0 up",
      "ip link set qwv1 up",
  };
  for (const char* step : steps) {
    if (!run(step)) {
      why = std::string("could not run: ") + step;
      return false;
    }
  }
  // libnice pins each socket to its interface, so a packet from one veth
  // address to the other crosses the pair and arrives from an address of
  // this host: accept those.
  for (const char* dev : {"all", "default", "qwv0", "qwv1"}) {
    write_proc(("/proc/sys/net/ipv4/conf/" + std::string(dev) + "/accept_local").c_str(), "1");
    write_proc(("/proc/sys/net/ipv4/conf/" + std::string(dev) + "/rp_filter").c_str(), "0");
  }
  return true;
}

// Gives every other address a route onto the pair, through a gateway that
// is never there (a fixed neighbour entry, so not even ARP asks for it):
// without a route the kernel refuses a packet for a foreign address before
// it leaves the process, and a capture on the pair would never see it.
// Nothing is forwarded anywhere, since the namespace holds nothing else.
inline bool route_other_addresses_onto_the_pair(std::string& why) {
  const char* steps[] = {
      "ip neigh replace 10.77.0.254 lladdr 02:00:00:00:00:fe dev qwv0 nud permanent",
      "ip route replace default via 10.77.0.254 dev qwv0",
  };
  for (const char* step : steps) {
    if (!run(step)) {
      why = std::string("could not run: ") + step;
      return false;
    }
  }
  return true;
}

// Answers STUN binding requests with the sender's address.
class StunResponder {
 public:
  bool start(std::string& why) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3478);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      why = std::string("stun bind: ") + std::strerror(errno);
      return false;
    }
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { loop(); });
    return true;
  }
  ~StunResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int requests() const { return requests_.load(); }

 private:
  static void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
  }
  static void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v >> 16));
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  }
  void loop() {
    unsigned char buf[2048];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 20) continue;
      if (buf[0] != 0x00 || buf[1] != 0x01) continue;  // binding request only
      ++requests_;
      // RFC 5389 requests carry the magic cookie; libnice's discovery sends
      // the older form, which wants a plain MAPPED-ADDRESS.
      const bool modern = buf[4] == 0x21 && buf[5] == 0x12 && buf[6] == 0xA4 && buf[7] == 0x42;
      std::string attrs;
      put16(attrs, modern ? 0x0020 : 0x0001);
      put16(attrs, 8);
      attrs.push_back(0);
      attrs.push_back(1);
      put16(attrs, static_cast<std::uint16_t>(ntohs(from.sin_port) ^ (modern ? 0x2112 : 0)));
      put32(attrs, ntohl(from.sin_addr.s_addr) ^ (modern ? 0x2112A442u : 0));
      std::string msg;
      put16(msg, 0x0101);
      put16(msg, static_cast<std::uint16_t>(attrs.size() + (modern ? 8 : 0)));
      msg.append(reinterpret_cast<const char*>(buf + 4), 16);  // cookie and transaction
      msg += attrs;
      if (modern) {
        // FINGERPRINT covers the message with its own header length counted.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(msg.data()), static_cast<uInt>(msg.size())));
        put16(msg, 0x8028);
        put16(msg, 4);
        put32(msg, crc ^ 0x5354554Eu);
      }
      ::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace quarn_test_net
