// Any local program can talk to the SOCKS proxy: the handshake must never
// crash or read past what it was given, whatever arrives and however it is cut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tor_core/socks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte decides how the rest is cut into reads.
  const std::size_t cut = 1 + data[0] % 16;
  std::string input;
  std::size_t offset = 1;
  tor_core::socks::SocksHandshake handshake;
  for (int steps = 0; steps < 10000; ++steps) {
    auto s = handshake.step(input);
    using Kind = tor_core::socks::SocksHandshake::Step::Kind;
    if (s.consumed > input.size()) std::abort();
    switch (s.kind) {
      case Kind::Fail:
        return 0;
      case Kind::Send:
        input.erase(0, s.consumed);
        continue;
      case Kind::NeedMore: {
        if (offset >= size) return 0;
        const std::size_t n = std::min(cut, size - offset);
        input.append(reinterpret_cast<const char*>(data) + offset, n);
        offset += n;
        continue;
      }
      case Kind::Finished: {
        if (s.request.host.size() > 255 && s.request.version == 5) std::abort();
        (void)tor_core::socks::encode_reply(s.request, 0);
        (void)tor_core::socks::socks_target(s.request);
        return 0;
      }
    }
  }
  std::abort();  // the handshake must finish or fail
}
