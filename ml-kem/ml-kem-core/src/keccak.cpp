#include "keccak.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace ml_kem_core::keccak {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, unsigned n) {
  return n == 0 ? x : (x << n) | (x >> (64 - n));
}

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1.
constexpr std::array<std::uint64_t, 24> make_round_constants() {
  std::array<std::uint64_t, 24> rc{};
  std::uint8_t r = 1;
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c = 0;
    for (int j = 0; j < 7; ++j) {
      if (r & 1) c |= std::uint64_t{1} << ((1u << j) - 1);
      r = static_cast<std::uint8_t>((r & 0x80) ? ((r << 1) ^ 0x71) : (r << 1));
    }
    rc[round] = c;
  }
  return rc;
}

// Rotation offsets and the lane permutation, walked from (1, 0) by
// (x, y) -> (y, 2x + 3y).
struct RhoPi {
  std::array<unsigned, 25> rot{};
  std::array<int, 25> dest{};
};
constexpr RhoPi make_rho_pi() {
  RhoPi t{};
  int x = 1, y = 0;
  for (int i = 0; i < 24; ++i) {
    t.rot[x + 5 * y] = static_cast<unsigned>(((i + 1) * (i + 2) / 2) % 64);
    int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  for (int xx = 0; xx < 5; ++xx)
    for (int yy = 0; yy < 5; ++yy) t.dest[xx + 5 * yy] = yy + 5 * ((2 * xx + 3 * yy) % 5);
  return t;
}

constexpr auto kRc = make_round_constants();
constexpr auto kRhoPi = make_rho_pi();

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void permute(std::array<std::uint64_t, 25>& s) {
  std::uint64_t a[25];
  std::memcpy(a, s.data(), sizeof a);
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c[5], d[5], b[25];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
    for (int i = 0; i < 25; ++i) b[kRhoPi.dest[i]] = rotl(a[i] ^ d[i % 5], kRhoPi.rot[i]);
    for (int y = 0; y < 25; y += 5)
      for (int x = 0; x < 5; ++x)
        a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    a[0] ^= kRc[round];
  }
  std::memcpy(s.data(), a, sizeof a);
}

Sponge::~Sponge() { OPENSSL_cleanse(state_.data(), sizeof state_); }

void Sponge::absorb(std::span<const std::uint8_t> data) {
  while (pos_ == 0 && data.size() >= rate_) {
    for (std::size_t i = 0; i < rate_ / 8; ++i) state_[i] ^= load64(data.data() + 8 * i);
    permute(state_);
    data = data.subspan(rate_);
  }
  for (std::uint8_t byte : data) {
    state_[pos_ / 8] ^= std::uint64_t{byte} << (8 * (pos_ % 8));
    if (++pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
  }
}

void Sponge::finish() {
  state_[pos_ / 8] ^= std::uint64_t{domain_} << (8 * (pos_ % 8));
  state_[(rate_ - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
  permute(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Sponge::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) finish();
  for (auto& byte : out) {
    if (pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
    byte = static_cast<std::uint8_t>(state_[pos_ / 8] >> (8 * (pos_ % 8)));
    ++pos_;
  }
}

void Sponge::squeeze_blocks(std::uint8_t* out, std::size_t blocks) {
  if (!squeezing_) finish();
  for (std::size_t b = 0; b < blocks; ++b) {
    if (pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
    for (std::size_t i = 0; i < rate_ / 8; ++i) store64(out + 8 * i, state_[i]);
    out += rate_;
    pos_ = rate_;
  }
}

void sha3_256(std::span<const std::uint8_t> in, std::uint8_t out[32]) {
  Sponge s(136, 0x06);
  s.absorb(in);
  s.squeeze({out, 32});
}

void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::uint8_t out[64]) {
  Sponge s(72, 0x06);
  s.absorb(a);
  s.absorb(b);
  s.squeeze({out, 64});
}

void shake256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::span<std::uint8_t> out) {
  Shake256 s;
  s.absorb(a);
  s.absorb(b);
  s.squeeze(out);
}

}  // namespace ml_kem_core::keccak
