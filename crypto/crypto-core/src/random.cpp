/*
 * Fills buffers from OpenSSL's RAND_bytes, and builds random byte strings and random letters and
 * digits on that one fill loop. A generator failure therefore reaches every caller as an error,
 * not as partly random output.
 */
#include "crypto_core/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "support/encoding.hpp"

namespace crypto_core::random {

using error::Error;

Result<void> fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes its count as an int, so a request above INT_MAX is split over several
    // calls. An empty span skips the loop and succeeds.
    int n = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, n) != 1) return std::unexpected(Error::RandomnessFailure);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Bytes> bytes(std::size_t n) {
  Bytes out(n);
  if (auto r = fill(out); !r) return std::unexpected(r.error());
  return out;
}

Result<std::string> random_alphanumeric(std::size_t n) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(n);
  std::array<std::uint8_t, 64> draw{};
  while (out.size() < n) {
    // A round keeps about 62 of its 64 draws, since 62 of the 64 masked values are usable, so a
    // short string seldom needs a second round.
    if (auto r = fill(draw); !r) return std::unexpected(r.error());
    for (std::uint8_t b : draw) {
      unsigned v = b & 0x3Fu;  // 62 and 63 are dropped so every character is equally likely
      if (v >= alphabet.size()) continue;
      out.push_back(alphabet[v]);
      if (out.size() == n) break;
    }
  }
  support::secure_wipe(draw.data(), draw.size());
  return out;
}

}  // namespace crypto_core::random
