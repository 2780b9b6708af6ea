/*
 * Tests SOCKS on three levels: the handshake as a byte-driven state machine, the client against a
 * scripted server, and the whole proxy with real sockets. The scripted server runs the same
 * handshake class as its server side, so client and handshake are also checked against each other.
 * In the proxy tests a request travels from a plain socket through SocksProxy, then by
 * socks5_connect to a microsocks child process, and from there to a local service. Threads blocked
 * in accept are released by shutting their listener down, which has to happen before they are
 * joined.
 */
#include "tor_core/socks.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_util.hpp"
#include "tor_core/process.hpp"

namespace tor_core::socks {
namespace {

using test::bytes;
using Kind = SocksHandshake::Step::Kind;

// Runs the handshake over the whole input at once, as far as it goes.
struct Outcome {
  // Joins the bytes of each Send step, so a method choice and a password answer appear as one
  // string.
  std::string sent;
  std::string error;
  std::optional<SocksRequest> request;
  // Counts the input bytes behind a finished request, such as 3 when "GET" follows it.
  std::size_t left = 0;
};
// The handshake reports how much it consumed and leaves the erasing to its caller. A result with
// neither request nor error means that it stopped for want of input.
Outcome run(std::string input) {
  SocksHandshake h;
  Outcome o;
  // Ten steps are more than the cases here need; the bound turns a handshake that never ends into
  // a missing request instead of a hang.
  for (int guard = 0; guard < 10; ++guard) {
    auto s = h.step(input);
    if (s.kind == Kind::Fail) {
      o.error = s.error;
      return o;
    }
    if (s.kind == Kind::NeedMore) return o;
    // Erased before the kind is looked at, so that a finished request leaves just the bytes behind
    // it to be counted.
    input.erase(0, s.consumed);
    if (s.kind == Kind::Send) o.sent += s.bytes;
    if (s.kind == Kind::Finished) {
      o.request = s.request;
      o.left = input.size();
      return o;
    }
  }
  return o;
}

TEST(SocksHandshakeTest, ReadsEachRequestForm) {
  struct Case {
    const char* name;
    std::string input;
    // What goes out before the final reply. SOCKS 5 answers 5 0 for no authentication; with a user
    // name it answers 5 2 to choose that method and then 1 0 to accept the password. SOCKS 4 has
    // no such exchange, so its cases expect nothing.
    std::string sent;
    int version;
    std::uint8_t command;
    std::string host;
    // Sent with the high byte first: 0x1f 0x90 is 31 * 256 + 144 = 8080.
    std::uint16_t port;
    bool name_target;
  } cases[] = {
      {"v5 name", bytes({5, 1, 0, 5, 1, 0, 3, 7}) + "a.onion" + bytes({0, 80}), bytes({5, 0}), 5, 1, "a.onion", 80, true},
      {"v5 IPv4", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}), bytes({5, 0}), 5, 1, "127.0.0.1", 8080, false},
      {"v5 IPv6", bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}), bytes({5, 0}), 5, 1, "::1", 22, false},
      {"v5 empty name", bytes({5, 1, 0, 5, 1, 0, 3, 0, 0, 80}), bytes({5, 0}), 5, 1, "", 80, true},
      {"v5 BIND", bytes({5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 80}), bytes({5, 0}), 5, 2, "1.2.3.4", 80, false},
      {"v5 user/pass", bytes({5, 1, 2, 1, 1, 'u', 1, 'p', 5, 1, 0, 3, 1, 'h', 0, 1}), bytes({5, 2, 1, 0}), 5, 1, "h", 1, true},
      {"v4", bytes({4, 1, 0, 80, 10, 0, 0, 1, 'u', 0}), "", 4, 1, "10.0.0.1", 80, false},
      {"v4a", bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "x.onion" + bytes({0}), "", 4, 1, "x.onion", 80, true},
  };
  for (const auto& c : cases) {
    auto o = run(c.input);
    ASSERT_TRUE(o.request) << c.name << ": " << o.error;
    EXPECT_EQ(o.sent, c.sent) << c.name;
    EXPECT_EQ(o.request->version, c.version) << c.name;
    EXPECT_EQ(o.request->command, c.command) << c.name;
    EXPECT_EQ(o.request->host, c.host) << c.name;
    EXPECT_EQ(o.request->port, c.port) << c.name;
    EXPECT_EQ(o.request->host_is_name, c.name_target) << c.name;
    EXPECT_EQ(o.left, 0u) << c.name;
  }
}

TEST(SocksHandshakeTest, RefusesBadGreetingsAndWaitsForPartialInput) {
  struct Case {
    const char* name;
    std::string input;
    std::string sent;
    std::string error;  // empty: needs more input
  } cases[] = {
      {"unknown version", bytes({6, 1, 0}), "", "SOCKS version 6 is not supported"},
      {"no methods", bytes({5, 0}), "", "SOCKS5 greeting offers no authentication method"},
      {"no acceptable method", bytes({5, 1, 0x80}), bytes({5, 0xff}), "no acceptable SOCKS5 authentication method"},
      {"bad address type", bytes({5, 1, 0, 5, 1, 0, 9}), bytes({5, 0}), "SOCKS5 address type 9 is not supported"},
      {"request version", bytes({5, 1, 0, 4, 1, 0, 1}), bytes({5, 0}), "SOCKS5 request has version 4"},
      {"partial greeting", bytes({5, 2, 0}), "", ""},
      {"partial name", bytes({5, 1, 0, 5, 1, 0, 3, 9, 'a'}), bytes({5, 0}), ""},
      {"v4 user id without end", bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(300, 'u'), "", "SOCKS4 user id is longer than 255 bytes"},
  };
  // The 300-byte user id has no closing zero, and the handshake must give up on it instead of
  // asking for more input for ever.
  for (const auto& c : cases) {
    auto o = run(c.input);
    EXPECT_FALSE(o.request) << c.name;
    // Bytes sent before a failure still count: a bad address type is found after the method answer
    // 5 0 has gone out, and a refused method list is answered with 5 0xff before the error.
    EXPECT_EQ(o.sent, c.sent) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
  }
  EXPECT_EQ(run(bytes({5, 1, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}) + "GET").left, 3u);
}

TEST(SocksHandshakeTest, EncodesRepliesForBothVersions) {
  SocksRequest v5;
  // Version, code, a reserved zero, address type 1, then four address and two port bytes left at
  // zero: ten bytes in all.
  EXPECT_EQ(encode_reply(v5, 0), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode_reply(v5, 7), bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
  SocksRequest v4;
  v4.version = 4;
  EXPECT_EQ(encode_reply(v4, 0), bytes({0, 0x5a, 0, 0, 0, 0, 0, 0}));
  // SOCKS 4 replies start with 0 and have their own codes, 0x5a for granted and 0x5b for refused,
  // so code 1 becomes 0x5b.
  EXPECT_EQ(encode_reply(v4, 1), bytes({0, 0x5b, 0, 0, 0, 0, 0, 0}));
  SocksRequest empty;
  // The handshake lets an empty name through, as the "v5 empty name" case shows; it is this later
  // step that refuses it.
  EXPECT_EQ(socks_target(empty).error().message(), "SOCKS request is missing a host");
}

// A one-shot SOCKS 5 server that answers with a scripted reply code and
// records the username it was given.
struct ScriptedSocksServer {
  net::Listener listener;
  std::thread thread;
  // Filled by the server thread without a lock, so it may be read only after that thread has been
  // joined. The same holds for hosts.
  std::vector<std::string> usernames;
  std::vector<std::string> hosts;
  // A script entry for a request that is never answered.
  static constexpr std::uint8_t kSilent = 0xEE;
  ScriptedSocksServer(std::vector<std::uint8_t> codes) {
    // Listening starts before the thread does, so the address can be dialled as soon as the
    // constructor returns.
    listener = *net::tcp_listen_loopback();
    // The codes are copied because the parameter ends with the constructor, while the thread also
    // uses this, so the object must stay where it is.
    thread = std::thread([this, codes] {
      // Each code serves one connection, strictly in turn: the next client is accepted once the
      // current one is finished.
      for (auto code : codes) {
        int fd = ::accept(listener.fd, nullptr, nullptr);
        if (fd < 0) return;
        stream::FdStream conn(fd);
        SocksHandshake h;
        std::string in;
        char buf[512];
        for (;;) {
          auto s = h.step(in);
          if (s.kind == Kind::NeedMore) {
            auto n = conn.read_some(buf);
            if (!n || *n == 0) break;
            in.append(buf, *n);
            continue;
          }
          if (s.kind == Kind::Send) {
            // A user name message begins with 1, where a greeting begins with 5. Byte 1 holds the
            // name's length and the name starts at byte 2. The cast keeps lengths above 127 from
            // turning negative, and the copy must be made before the erase below.
            if (in.size() > 2 && in[0] == 1) usernames.push_back(in.substr(2, static_cast<unsigned char>(in[1])));
            in.erase(0, s.consumed);
            (void)stream::write_text(conn, s.bytes);
            continue;
          }
          // Tested before the general case, so a silent request gets no reply and its host is not
          // recorded.
          if (s.kind == Kind::Finished && code == kSilent) {
            // Never answers: waits for the client to hang up.
            while (true) {
              auto n = conn.read_some(buf);
              if (!n || *n == 0) break;
            }
            break;
          }
          if (s.kind == Kind::Finished) {
            hosts.push_back(s.request.host);
            (void)stream::write_text(conn, encode_reply(s.request, code));
            // Gives a successful client something to read beyond the reply, which shows that it
            // consumed exactly the reply and no more.
            if (code == 0) (void)stream::write_text(conn, "ok");
          }
          // Finished and failed handshakes both end here, and the loop moves on to the next code.
          break;
        }
      }
    });
  }
  // The shutdown wakes a pending accept so that the join can return, and the descriptor is closed
  // last because the thread uses it until then.
  ~ScriptedSocksServer() {
    ::shutdown(listener.fd, SHUT_RDWR);
    thread.join();
    ::close(listener.fd);
  }
};

TEST(SocksClientTest, MapsReplyCodesToTextsAndRetryableEndCells) {
  struct Case {
    std::uint8_t code;
    std::string text;
    bool retryable;
  } cases[] = {
      {0x01, "general SOCKS server failure (END cell reason MISC)", true},
      {0xF2, "onion service introduction failed (END cell reason MISC)", true},
      {0xF3, "onion service rendezvous failed (END cell reason MISC)", true},
      {0xF0, "onion service descriptor can not be found", false},
      {0xF6, "onion address is invalid", false},
      {0x05, "connection refused", false},
      {0x42, "unknown SOCKS reply code 0x42", false},
  };
  // The server hands out codes by connection order, so they must stand in the same order as the
  // cases dialled below.
  std::vector<std::uint8_t> codes;
  for (const auto& c : cases) codes.push_back(c.code);
  ScriptedSocksServer server(codes);
  for (const auto& c : cases) {
    auto fd = socks5_connect(server.listener.address, "abc.onion", 80, {.username = "u1"});
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().message(), "could not connect to abc.onion:80: " + c.text);
    // Whether a failure can be retried is read from the message alone: 0xF2 carries both marks,
    // 0xF0 carries neither.
    const bool retryable = fd.error().message().find("END cell") != std::string::npos &&
                           fd.error().message().find("MISC") != std::string::npos;
    EXPECT_EQ(retryable, c.retryable) << c.text;
  }
}

TEST(SocksClientTest, ConnectsWithTheGivenUsernameAndRefusesLongNames) {
  ScriptedSocksServer server({0, 0});
  for (std::string user : {"first", "second"}) {
    auto fd = socks5_connect(server.listener.address, "abc.onion", 80, {.username = user});
    ASSERT_TRUE(fd) << fd.error().message();
    EXPECT_EQ(test::read_all(*fd), "ok");
    ::close(*fd);
  }
  // One more than fits in the single length byte SOCKS 5 has for a name.
  auto too_long = socks5_connect(server.listener.address, std::string(256, 'a'), 80);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "host name is 256 bytes; SOCKS allows at most 255");
  ::shutdown(server.listener.fd, SHUT_RDWR);
  server.thread.join();
  // The destructor joins without asking, and joining a thread that was already joined throws, so
  // an empty thread takes its place.
  server.thread = std::thread([] {});
  EXPECT_EQ(server.usernames, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(server.hosts, (std::vector<std::string>{"abc.onion", "abc.onion"}));
}

// A dial the proxy never answers ends at its limit, and one answered in
// time hands over a socket that waits freely again.
TEST(SocksClientTest, ADialWithALimitEndsUnansweredAndHandsOverAFreeSocket) {
  ScriptedSocksServer server({ScriptedSocksServer::kSilent, 0});
  // No clock is read here: only the limit gives this error, and a dial that
  // ignored its limit would wait on the silent proxy for good, which the
  // test program's own time limit catches.
  auto silent = socks5_connect(server.listener.address, "abc.onion", 80,
                               {.username = "u1", .reply_within = std::chrono::milliseconds(300)});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "no answer from abc.onion:80 within 300 ms");
  EXPECT_TRUE(silent.error().is_connect_timeout());

  // The server reaches its second code only after the first client hangs up, so this also needs
  // the timed-out dial to have closed its socket.
  auto answered = socks5_connect(server.listener.address, "abc.onion", 80, {.reply_within = std::chrono::seconds(30)});
  ASSERT_TRUE(answered) << answered.error().message();
  // Starts at a nonzero value, so the zeros checked below must come from getsockopt.
  timeval tv{1, 1};
  socklen_t len = sizeof tv;
  ASSERT_EQ(::getsockopt(*answered, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  // A zero receive timeout means waiting without limit, so nothing of the 30 seconds is left on
  // the socket.
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  EXPECT_EQ(test::read_all(*answered), "ok");
  ::close(*answered);
  EXPECT_FALSE(Error("could not connect to abc.onion:80: TTL expired").is_connect_timeout());
}

// microsocks stands in for the daemon as the proxy's upstream.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binds a port picked by the system and releases it again, because microsocks needs a definite
    // port number on its command line.
    auto probe = net::tcp_listen_loopback();
    ASSERT_TRUE(probe);
    upstream_ = probe->address;
    ::close(probe->fd);
    auto p = process::Process::spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(upstream_.port)});
    ASSERT_TRUE(p) << p.error().message();
    microsocks_ = std::move(*p);
    // Spawning returns before the child is listening, so connections are tried until one succeeds.
    ASSERT_TRUE(test::wait_for([&] {
      auto fd = net::tcp_connect(upstream_);
      if (fd) ::close(*fd);
      return fd.has_value();
    }));
    // Stands in the proxy as its dialler: each accepted target is passed on, by name or address,
    // to microsocks. The upstream address is captured by value, so the dialler needs nothing from
    // the fixture.
    auto proxy = SocksProxy::listen([up = upstream_](const std::string& host, std::uint16_t port) {
      return socks5_connect(up, host, port);
    });
    ASSERT_TRUE(proxy) << proxy.error().message();
    proxy_ = std::move(*proxy);
    // A plain TCP service that answers "echo:" and what it got, then closes.
    echo_ = *net::tcp_listen_loopback();
    echo_thread_ = std::thread([fd = echo_.fd] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        // Each client gets a thread of its own, so one that sends nothing does not hold up the
        // accept loop. Only the first chunk is echoed, and the close then gives the reader its end
        // of stream.
        std::thread([c] {
          char buf[256];
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n > 0) test::write_all(c, "echo:" + std::string(buf, static_cast<std::size_t>(n)));
          ::close(c);
        }).detach();
      }
    });
  }
  // Also runs when an assertion in SetUp has failed, possibly before the echo thread was started,
  // which is why the thread is tested before the join. The proxy goes before the microsocks
  // process it dials.
  void TearDown() override {
    ::shutdown(echo_.fd, SHUT_RDWR);
    if (echo_thread_.joinable()) echo_thread_.join();
    ::close(echo_.fd);
    proxy_.reset();
    microsocks_.reset();  // killed by pid
  }
  int connect_proxy() { return *net::tcp_connect(proxy_->address()); }
  // High byte first, as SOCKS sends ports: 8080 becomes 0x1f 0x90.
  std::string port_bytes(std::uint16_t port) { return bytes({port >> 8, port & 0xff}); }

  net::SocketAddr upstream_;
  std::unique_ptr<process::Process> microsocks_;
  std::unique_ptr<SocksProxy> proxy_;
  net::Listener echo_;
  std::thread echo_thread_;
};

TEST_F(ProxyTest, RelaysConnectRequestsBothWays) {
  EXPECT_EQ(proxy_->address().ip, "127.0.0.1");
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"v5 by name", bytes({5, 1, 0, 5, 1, 0, 3, 9}) + "localhost" + port_bytes(echo_.address.port),
       bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"v5 by address", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(echo_.address.port),
       bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"v4", bytes({4, 1}) + port_bytes(echo_.address.port) + bytes({127, 0, 0, 1, 0}), bytes({0, 0x5a, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    int fd = connect_proxy();
    // Greeting first, then the request once the method is chosen, as clients do.
    const std::size_t greeting = c.request[0] == 5 ? 3 : c.request.size();
    // For SOCKS 5 this is the three-byte greeting 5 1 0; SOCKS 4 has no greeting, so its whole
    // request goes out here and the block below is skipped.
    test::write_all(fd, c.request.substr(0, greeting));
    std::string got;
    if (greeting < c.request.size()) {
      char m[2];
      ASSERT_EQ(::recv(fd, m, 2, MSG_WAITALL), 2) << c.name;
      got.append(m, 2);
      test::write_all(fd, c.request.substr(greeting));
    }
    // Sized to what is still due: 12 - 2 = 10 bytes for SOCKS 5 and all 8 for SOCKS 4.
    std::string reply(c.reply.size() - got.size(), '\0');
    ASSERT_EQ(::recv(fd, reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(reply.size())) << c.name;
    EXPECT_EQ(got + reply, c.reply) << c.name;
    // Sent only once the reply has been read, since the proxy refuses data that arrives together
    // with the request.
    test::write_all(fd, "ping");
    EXPECT_EQ(test::read_all(fd), "echo:ping") << c.name;
    ::close(fd);
  }
}

// Standard error written into a file of its own for the object's life,
// which can be read while other threads still write to it.
class StandardErrorFile {
 public:
  // Descriptor 2 belongs to the whole process, so lines from the proxy's threads land in the file
  // too. The name is unlinked at once, and the file lasts as long as its descriptors. Flushing
  // first sends text already buffered to the old target.
  StandardErrorFile() {
    char name[] = "/tmp/tor-core-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  ~StandardErrorFile() {
    // Flushed before the switch back, so that text buffered during the capture still goes into the
    // file.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  // A copy would restore and close the same descriptors a second time.
  StandardErrorFile(const StandardErrorFile&) = delete;
  StandardErrorFile& operator=(const StandardErrorFile&) = delete;
  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      // Reads at its own position. The duplicated descriptor shares its file offset with standard
      // error, so a plain read with a seek would move the place where other threads write.
      const ssize_t n = ::pread(file_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

TEST_F(ProxyTest, RefusesWhatItCannotServeWithALineOnStandardError) {
  // A port nothing listens on.
  auto closed = *net::tcp_listen_loopback();
  const auto dead_port = closed.address.port;
  ::close(closed.fd);
  struct Case {
    const char* name;
    std::string request;
    // An empty host and pipelined data get just the method answer 5 0 before the connection
    // closes, while a refused command gets code 7 and a failed dial code 1.
    std::string reply;
    std::string line;
  } cases[] = {
      {"BIND", bytes({5, 1, 0, 5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
       "SOCKS command is not CONNECT"},
      {"UDP ASSOCIATE", bytes({5, 1, 0, 5, 3, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
       "SOCKS command is not CONNECT"},
      {"empty host", bytes({5, 1, 0, 5, 1, 0, 3, 0, 0, 80}), bytes({5, 0}), "SOCKS request is missing a host"},
      {"pipelined", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(echo_.address.port) + "GET /",
       bytes({5, 0}), std::string(kPipeliningError)},
      {"unreachable", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(dead_port),
       bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "could not connect to 127.0.0.1:"},
      {"closes early", bytes({5, 1}), "", std::string(kPeerClosedError)},
      {"SOCKS 4 BIND", bytes({4, 2, 0, 80, 127, 0, 0, 1, 0}), bytes({0, 0x5b, 0, 0, 0, 0, 0, 0}),
       "SOCKS command is not CONNECT"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, since several cases expect the same line and an earlier one
    // must not satisfy a later one.
    StandardErrorFile captured;
    int fd = connect_proxy();
    test::write_all(fd, c.request);
    // Ends the input in the middle of a greeting, which promised one method and sent none, while
    // the read below still works.
    if (std::string(c.name) == "closes early") ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(test::read_all(fd), c.reply) << c.name;
    ::close(fd);
    // The connection's thread writes its line once it has let the
    // connection go: it is waited for (a hang guard only).
    const std::string want = "socks proxy connection error: " + c.line;
    // Declared outside the lambda so that a failure can print the last text seen.
    std::string err;
    EXPECT_TRUE(test::wait_for([&] {
      err = captured.text();
      return err.find(want) != std::string::npos;
    })) << c.name << ": " << err;
  }
}

TEST_F(ProxyTest, CurlReachesAServiceThroughTheProxy) {
  // An HTTP answer of fixed bytes, like the onion service's plain-HTTP mode.
  auto http = *net::tcp_listen_loopback();
  std::thread server([fd = http.fd] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[2048];
    (void)::recv(c, buf, sizeof buf, 0);
    test::write_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    ::close(c);
  });
  // With this option curl passes the name localhost on unresolved, so the request takes the path
  // for names.
  auto curl = process::Process::spawn({"curl", "-s", "--max-time", "20", "--socks5-hostname",
                                       proxy_->address().to_string(),
                                       "http://localhost:" + std::to_string(http.address.port) + "/"});
  ASSERT_TRUE(curl);
  // Waits longer than curl's own limit of 20 seconds, so a stuck transfer ends by itself first.
  ASSERT_TRUE(test::wait_for([&] { return !(*curl)->alive(); }, std::chrono::seconds(25)));
  EXPECT_EQ((*curl)->last_line(), "abc");
  server.join();
  ::close(http.fd);
}

TEST_F(ProxyTest, DroppingTheProxyKeepsRunningRelaysAndRefusesNewOnes) {
  // A service that echoes every chunk until the client closes.
  auto svc = *net::tcp_listen_loopback();
  std::thread server([fd = svc.fd] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      test::write_all(c, std::string(buf, static_cast<std::size_t>(n)));
    }
    ::close(c);
  });
  int fd = connect_proxy();
  test::write_all(fd, bytes({5, 1, 0}));
  char m[2];
  ASSERT_EQ(::recv(fd, m, 2, MSG_WAITALL), 2);
  test::write_all(fd, bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(svc.address.port));
  char reply[10];
  // Reading the full reply proves that the relay is set up before the proxy is dropped.
  ASSERT_EQ(::recv(fd, reply, 10, MSG_WAITALL), 10);
  // A copy, because the proxy that holds the address is destroyed on the next line.
  const auto old = proxy_->address();
  proxy_.reset();
  test::write_all(fd, "still");
  char back[5];
  ASSERT_EQ(::recv(fd, back, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(back, 5), "still");
  EXPECT_FALSE(net::tcp_connect(old));
  ::close(fd);
  // Returns once closing the client has passed through the relay and microsocks and ended the
  // service's read.
  server.join();
  ::close(svc.fd);
}

}  // namespace
}  // namespace tor_core::socks
