/*
 * Parses the server side of SOCKS4, SOCKS4a and SOCKS5 as a state machine that does no I/O, plus a
 * driver that feeds it from a stream. SOCKS5 goes from greeting, through username and password if
 * chosen, to the request; SOCKS4 finishes in its first message. The driver keeps unconsumed input,
 * removes what a step reports as consumed, writes replies and reads on when a step lacks bytes.
 * The finished request then supplies the target and the format of the reply.
 */
#include <arpa/inet.h>

#include "tor_core/socks.hpp"

namespace tor_core::socks {

namespace {
using Kind = SocksHandshake::Step::Kind;
SocksHandshake::Step need() { return {}; }
SocksHandshake::Step failure(std::string error) {
  SocksHandshake::Step s;
  s.kind = Kind::Fail;
  s.error = std::move(error);
  return s;
}
SocksHandshake::Step send(std::string bytes, std::size_t consumed) {
  SocksHandshake::Step s;
  s.kind = Kind::Send;
  s.bytes = std::move(bytes);
  s.consumed = consumed;
  return s;
}
// The cast keeps bytes from 0x80 up positive where char is signed, so lengths and ports come out
// right.
std::uint8_t u8(std::string_view in, std::size_t i) { return static_cast<std::uint8_t>(in[i]); }
// Network byte order: 0x1F 0x90 gives 8080. The caller must have checked that both bytes are
// there.
std::uint16_t be16(std::string_view in, std::size_t i) { return static_cast<std::uint16_t>((u8(in, i) << 8) | u8(in, i + 1)); }
}  // namespace

// The input must begin at the first byte of the current phase's message. An incomplete message
// consumes nothing and leaves the phase alone, so the next call parses it again from the start
// with more bytes.
SocksHandshake::Step SocksHandshake::step(std::string_view in) {
  switch (phase_) {
    case Phase::Failed:
      return failure(pending_failure_);
    case Phase::Done:
      return failure("SOCKS handshake already finished");
    case Phase::Greeting: {
      if (in.empty()) return need();
      const auto version = u8(in, 0);
      if (version == 5) {
        if (in.size() < 2) return need();
        // Number of method bytes that follow: with n = 2 the whole greeting takes 4 bytes.
        const std::size_t n = u8(in, 1);
        if (n == 0) {
          phase_ = Phase::Failed;
          return failure(pending_failure_ = "SOCKS5 greeting offers no authentication method");
        }
        if (in.size() < 2 + n) return need();
        bool none = false, userpass = false;
        for (std::size_t i = 0; i < n; ++i) {
          none |= u8(in, 2 + i) == 0;
          userpass |= u8(in, 2 + i) == 2;
        }
        // No authentication wins when the client offers both, which saves a round trip.
        if (none) {
          phase_ = Phase::Request;
          return send(std::string("\x05\x00", 2), 2 + n);
        }
        if (userpass) {
          phase_ = Phase::UserPass;
          return send(std::string("\x05\x02", 2), 2 + n);
        }
        // The refusal still has to reach the client, so this step sends it; the next call finds
        // the Failed phase and returns the stored error.
        phase_ = Phase::Failed;
        pending_failure_ = "no acceptable SOCKS5 authentication method";
        return send(std::string("\x05\xff", 2), 2 + n);
      }
      if (version == 4) {
        // Eight fixed bytes plus at least the zero that ends the user id.
        if (in.size() < 9) return need();
        SocksRequest r;
        r.version = 4;
        r.command = u8(in, 1);
        r.port = be16(in, 2);
        const std::size_t nul = in.find('\0', 8);
        if (nul == std::string_view::npos) {
          // Without this bound a client could keep the parser waiting for a terminator; 256 id
          // bytes with no zero among them fail.
          if (in.size() - 8 > kMaxHostBytes) {
            phase_ = Phase::Failed;
            return failure(pending_failure_ = "SOCKS4 user id is longer than 255 bytes");
          }
          return need();
        }
        r.username = std::string(in.substr(8, nul - 8));
        std::size_t used = nul + 1;
        const bool socks4a = u8(in, 4) == 0 && u8(in, 5) == 0 && u8(in, 6) == 0 && u8(in, 7) != 0;
        if (socks4a) {
          const std::size_t end = in.find('\0', used);
          if (end == std::string_view::npos) {
            if (in.size() - used > kMaxHostBytes) {
              phase_ = Phase::Failed;
              return failure(pending_failure_ = "SOCKS4a host name is longer than 255 bytes");
            }
            return need();
          }
          r.host_is_name = true;
          r.host = std::string(in.substr(used, end - used));
          used = end + 1;
        } else {
          char text[INET_ADDRSTRLEN];
          ::inet_ntop(AF_INET, in.data() + 4, text, sizeof text);
          r.host = text;
        }
        phase_ = Phase::Done;
        // The consumed count goes back with the request, so the driver can tell whether extra
        // bytes came after it.
        Step s;
        s.kind = Kind::Finished;
        s.consumed = used;
        s.request = std::move(r);
        return s;
      }
      phase_ = Phase::Failed;
      return failure(pending_failure_ = "SOCKS version " + std::to_string(version) + " is not supported");
    }
    case Phase::UserPass: {
      if (in.size() < 2) return need();
      if (u8(in, 0) != 1) {
        phase_ = Phase::Failed;
        return failure(pending_failure_ = "SOCKS5 username/password version " + std::to_string(u8(in, 0)) + " is not supported");
      }
      const std::size_t ulen = u8(in, 1);
      // The password length sits behind the name, so its position must be covered before it is
      // read. A name of 3 and a password of 2 bytes make a message of 3 + 3 + 2 = 8 bytes.
      if (in.size() < 2 + ulen + 1) return need();
      const std::size_t plen = u8(in, 2 + ulen);
      if (in.size() < 3 + ulen + plen) return need();
      // Any credentials are accepted: they only group streams.
      phase_ = Phase::Request;
      return send(std::string("\x01\x00", 2), 3 + ulen + plen);
    }
    case Phase::Request: {
      if (in.size() < 4) return need();
      if (u8(in, 0) != 5) {
        phase_ = Phase::Failed;
        return failure(pending_failure_ = "SOCKS5 request has version " + std::to_string(u8(in, 0)));
      }
      SocksRequest r;
      r.version = 5;
      r.command = u8(in, 1);
      // The address type decides where the port lies and how long the message is: 10 bytes for
      // IPv4, 22 for IPv6, variable for a name.
      const auto atyp = u8(in, 3);
      std::size_t used = 0;
      if (atyp == 1) {
        if (in.size() < 10) return need();
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, in.data() + 4, text, sizeof text);
        r.host = text;
        r.port = be16(in, 8);
        used = 10;
      } else if (atyp == 4) {
        if (in.size() < 22) return need();
        char text[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, in.data() + 4, text, sizeof text);
        r.host = text;
        r.port = be16(in, 20);
        used = 22;
      } else if (atyp == 3) {
        if (in.size() < 5) return need();
        const std::size_t len = u8(in, 4);
        // A name of 11 bytes needs 5 + 11 + 2 = 18 bytes, with the port at offset 16.
        if (in.size() < 5 + len + 2) return need();
        r.host_is_name = true;
        r.host = std::string(in.substr(5, len));
        r.port = be16(in, 5 + len);
        used = 5 + len + 2;
      } else {
        phase_ = Phase::Failed;
        return failure(pending_failure_ = "SOCKS5 address type " + std::to_string(atyp) + " is not supported");
      }
      phase_ = Phase::Done;
      Step s;
      s.kind = Kind::Finished;
      s.consumed = used;
      s.request = std::move(r);
      return s;
    }
  }
  return failure("SOCKS handshake in an unknown state");
}

std::string encode_reply(const SocksRequest& request, std::uint8_t status) {
  if (request.version == 4) {
    std::string out("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
    out[1] = static_cast<char>(status == 0 ? 0x5a : 0x5b);
    return out;
  }
  std::string out("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  out[1] = static_cast<char>(status);
  return out;
}

Result<std::pair<std::string, std::uint16_t>> socks_target(const SocksRequest& request) {
  if (request.host.empty()) return fail("SOCKS request is missing a host");
  return std::pair{request.host, request.port};
}

// Returns once the request is parsed, without answering it; the caller sends the final reply with
// encode_reply().
Result<SocksRequest> drive_socks_proxy_handshake(stream::Stream& conn) {
  SocksHandshake handshake;
  std::string input;
  char buf[1024];
  for (;;) {
    auto s = handshake.step(input);
    switch (s.kind) {
      case SocksHandshake::Step::Kind::Fail:
        return fail(s.error);
      case SocksHandshake::Step::Kind::Send:
        input.erase(0, s.consumed);
        if (auto w = stream::write_text(conn, s.bytes); !w) return std::unexpected(w.error());
        // Steps again before reading, because the rest of the input may already hold the next
        // message.
        continue;
      case SocksHandshake::Step::Kind::NeedMore: {
        // Tested before each read, so the buffer can pass 4096 by one read at most. The longest
        // username and password message is 513 bytes and fits easily.
        if (input.size() > 4096) return fail("SOCKS handshake is too long");
        auto n = conn.read_some(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return fail(std::string(kPeerClosedError));
        input.append(buf, *n);
        continue;
      }
      case SocksHandshake::Step::Kind::Finished:
        input.erase(0, s.consumed);
        // Bytes after the request sit in this buffer and not in the socket, so the later relay
        // would miss them. The connection is refused instead of losing them.
        if (!input.empty()) return fail(std::string(kPipeliningError));
        return s.request;
    }
  }
}

}  // namespace tor_core::socks
