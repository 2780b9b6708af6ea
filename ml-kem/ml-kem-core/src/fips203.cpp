/*
 * Implements ML-KEM-1024 key generation, encapsulation and decapsulation over polynomials of 256
 * coefficients mod q. The matrix is expanded from a seed, noise is sampled, and products are
 * formed in the transform domain, then brought back, compressed and packed. Products from mac_raw
 * carry a factor R^-1, which each caller must cancel, either through the scale of the inverse
 * transform or by multiplying with kR2. Sums are left unreduced in 16 bits, so reduce has to run
 * before compressing or packing. Decapsulation repeats the encryption and picks its result by
 * mask, without a branch.
 */
#include "fips203.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "keccak.hpp"

namespace ml_kem_core::fips203 {
namespace {

// The transform loops vectorise far better with wider registers; the loader
// picks the best clone for the machine.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ML_KEM_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ML_KEM_VECTOR_CLONES
#endif

// Check: 62209 * 3329 = 207093761 = 3160 * 65536 + 1.
constexpr std::uint32_t kQinv = 62209;  // q^-1 mod 2^16
constexpr int kMont = (1 << 16) % kQ;   // R mod q

// Square-and-multiply. It branches on the exponent, which is harmless because it is used only for
// the compile-time constants below.
constexpr int pow_mod(int base, int exp) {
  long long r = 1, b = base % kQ;
  while (exp > 0) {
    if (exp & 1) r = r * b % kQ;
    b = b * b % kQ;
    exp >>= 1;
  }
  return static_cast<int>(r);
}

// Reverses the low seven bits: 1 becomes 64 and 3 becomes 96.
constexpr int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// x * R mod q, centered in (-q/2, q/2].
constexpr std::int16_t to_mont_centered(int x) {
  // For x = 1 the product is 2285, which exceeds q/2 and is centered to -1044. Small magnitudes
  // leave more headroom in the 16-bit butterflies.
  int v = static_cast<int>(static_cast<long long>(x) * kMont % kQ);
  if (v > kQ / 2) v -= kQ;
  return static_cast<std::int16_t>(v);
}

// zeta^BitRev7(i) and zeta^(2 BitRev7(i) + 1) for zeta = 17, in Montgomery form.
struct Twiddles {
  // The forward transform walks this table upwards from index 1, and the inverse walks it back
  // down from 127.
  std::array<std::int16_t, 128> zetas{};
  // One per coefficient pair: the pairs are multiplied modulo X^2 - gamma.
  std::array<std::int16_t, 128> gammas{};
};
constexpr Twiddles make_twiddles() {
  Twiddles t{};
  for (int i = 0; i < 128; ++i) {
    t.zetas[i] = to_mont_centered(pow_mod(17, bitrev7(i)));
    t.gammas[i] = to_mont_centered(pow_mod(17, 2 * bitrev7(i) + 1));
  }
  return t;
}
constexpr Twiddles kTw = make_twiddles();

// By Fermat, 128^(q-2) is the inverse of 128 for the prime q: 3303, as 3303 * 128 = 127 * 3329 +
// 1.
constexpr int kInv128 = pow_mod(128, kQ - 2);
// Scalings applied at the end of the inverse transform: 1/128 exactly, and
// R/128 to undo the R^-1 that the transform-domain products leave behind.
constexpr std::int16_t kInvNttPlain = to_mont_centered(kInv128);
constexpr std::int16_t kInvNttMont =
    to_mont_centered(static_cast<int>(static_cast<long long>(kInv128) * kMont % kQ));
// fqmul(x, kR2) gives x * R, which cancels one R^-1.
constexpr std::int16_t kR2 = to_mont_centered(kMont);  // R^2 mod q

inline std::int16_t mont_reduce(std::int32_t a) {
  // t is chosen so that a - t * q is divisible by 2^16, which makes the shift exact and the result
  // a * R^-1 mod q. For a = 1, t is -3327 and 11075584 >> 16 = 169, the inverse of R. The
  // multiplication is unsigned because a signed one could overflow. The result stays below q in
  // magnitude while |a| < q * 2^15.
  auto t = static_cast<std::int16_t>(static_cast<std::uint32_t>(a) * kQinv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}
// When one factor is in Montgomery form, its R cancels the R^-1 of the reduction and the plain
// product comes out.
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return mont_reduce(static_cast<std::int32_t>(a) * b);
}
// Centered representative, |result| <= q/2, for any int16 input.
inline std::int16_t barrett(std::int16_t a) {
  constexpr std::int32_t v = ((1 << 26) + kQ / 2) / kQ;
  // Adding 2^25 rounds the quotient to the nearest integer instead of down. For a = 2000, t is 1
  // and the result -1329.
  std::int32_t t = (v * a + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(a - t * kQ);
}

// One layer of each transform, with the butterfly width fixed at compile time
// so that the inner loops vectorise.
template <int Len>
inline void ntt_layer(Poly& f, int k) {
  for (int start = 0; start < 256; start += 2 * Len) {
    const std::int16_t zeta = kTw.zetas[k++];
    std::int16_t* lo = f.data() + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      // t is below q in magnitude, so a layer adds less than q to any coefficient. Starting below
      // q, seven layers stay under 8q = 26632, which fits in 16 bits without reducing in between.
      const std::int16_t t = fqmul(zeta, hi[j]);
      hi[j] = static_cast<std::int16_t>(lo[j] - t);
      lo[j] = static_cast<std::int16_t>(lo[j] + t);
    }
  }
}

template <int Len>
inline void inverse_layer(Poly& f, int k) {
  for (int start = 0; start < 256; start += 2 * Len) {
    const std::int16_t zeta = kTw.zetas[k--];
    std::int16_t* lo = f.data() + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = lo[j];
      // Sums must be reduced in each layer here, as they would otherwise double every time and
      // overflow 16 bits after a few layers.
      lo[j] = barrett(static_cast<std::int16_t>(t + hi[j]));
      // The difference is taken as hi - lo, with the sign flipped, because the table read
      // backwards gives the negated inverse roots.
      hi[j] = fqmul(zeta, static_cast<std::int16_t>(hi[j] - t));
    }
  }
}

// Each of the seven layers leaves a factor of 2, so the scale must contain 1/128. Folding the
// Montgomery correction into the same constant saves another pass.
ML_KEM_VECTOR_CLONES void inverse_ntt_scaled(Poly& f, std::int16_t scale) {
  // Layer with butterfly width L starts at zeta index 256 / (2L) * 2 - 1.
  inverse_layer<2>(f, 127);
  inverse_layer<4>(f, 63);
  inverse_layer<8>(f, 31);
  inverse_layer<16>(f, 15);
  inverse_layer<32>(f, 7);
  inverse_layer<64>(f, 3);
  inverse_layer<128>(f, 1);
  for (auto& x : f) x = fqmul(x, scale);
}

// Sum of transform-domain products, scaled by R^-1, |x| < q. Inputs must be
// below about 2^12 in magnitude (sampled, decoded or reduced values).
ML_KEM_VECTOR_CLONES void mac_raw(const PolyVec& a, const PolyVec& b, Poly& out) {
  for (int i = 0; i < 128; ++i) {
    std::int32_t c0 = 0, c1 = 0;
    const std::int16_t gamma = kTw.gammas[i];
    for (int v = 0; v < kK; ++v) {
      const std::int16_t a0 = a[v][2 * i], a1 = a[v][2 * i + 1];
      const std::int16_t b0 = b[v][2 * i], b1 = b[v][2 * i + 1];
      // fqmul leaves R^-1 and gamma brings R, so both terms carry the same factor and can be added
      // before a single reduction.
      c0 += static_cast<std::int32_t>(a0) * b0 + static_cast<std::int32_t>(fqmul(a1, b1)) * gamma;
      // With inputs below q, four rounds reach at most 8 * 3328^2 = 88604672, which is under q *
      // 2^15 = 109084672, the limit of mont_reduce.
      c1 += static_cast<std::int32_t>(a0) * b1 + static_cast<std::int32_t>(a1) * b0;
    }
    out[2 * i] = mont_reduce(c0);
    out[2 * i + 1] = mont_reduce(c1);
  }
}

// Hides a value from the optimiser so that mask arithmetic stays branch-free.
template <typename T>
inline T value_barrier(T v) {
  // The empty assembly claims to change v, so the compiler may assume nothing about its value.
  __asm__("" : "+r"(v));
  return v;
}

template <typename T>
void wipe(T& object) {
  // A plain memset on an object about to go out of scope may be dropped by the compiler;
  // OPENSSL_cleanse is not.
  OPENSSL_cleanse(&object, sizeof object);
}

// Rejection sampling of 12-bit candidates into `out` from position n; gives
// the new count. Branches only on public data.
int parse_uniform(const std::uint8_t* buf, std::size_t len, Poly& out, int n) {
  // Every candidate is written and the count advanced only for accepted
  // ones, which avoids a mispredicted branch per candidate.
  std::int16_t cand[256 + 2];
  std::copy(out.begin(), out.begin() + n, cand);
  // The loop can enter with n = 255 and write two candidates, up to cand[256], which is why the
  // array has spare room.
  for (std::size_t pos = 0; pos + 3 <= len && n < 256; pos += 3) {
    // Three bytes hold two 12-bit candidates: 34 12 AB gives 0x234 and 0xAB1.
    const int d1 = buf[pos] | ((buf[pos + 1] & 0x0F) << 8);
    const int d2 = (buf[pos + 1] >> 4) | (buf[pos + 2] << 4);
    cand[n] = static_cast<std::int16_t>(d1);
    // A candidate of q or more leaves n where it is, so the next one overwrites it.
    n += d1 < kQ;
    cand[n] = static_cast<std::int16_t>(d2);
    n += d2 < kQ;
  }
  // Both candidates of the last round may be accepted, giving 257; the surplus one is dropped.
  n = n > 256 ? 256 : n;
  std::copy(cand, cand + n, out.begin());
  return n;
}

// Entry [i][j] is SampleNTT(rho || j || i), or of rho || i || j when
// transposed; four entries at a time.
void expand(std::span<const std::uint8_t, 32> rho, Matrix& a, bool transposed) {
  // Three blocks are 504 bytes or 336 candidates. About 81 percent are below q, some 273 on
  // average, so a further squeeze is seldom needed.
  constexpr std::size_t kFirstBlocks = 3;
  std::uint8_t seeds[4][34];
  std::uint8_t bufs[4][kFirstBlocks * keccak::kShake128Rate];
  for (int batch = 0; batch < kK * kK; batch += 4) {
    Poly* polys[4];
    const std::uint8_t* in[4];
    std::uint8_t* out[4];
    for (int k = 0; k < 4; ++k) {
      const int i = (batch + k) / kK, j = (batch + k) % kK;
      std::memcpy(seeds[k], rho.data(), 32);
      // The order of the two index bytes is all that separates the matrix from its transpose. Key
      // generation and encryption must use opposite orders, or decryption fails.
      seeds[k][32] = static_cast<std::uint8_t>(transposed ? i : j);
      seeds[k][33] = static_cast<std::uint8_t>(transposed ? j : i);
      polys[k] = &a[i][j];
      in[k] = seeds[k];
      out[k] = bufs[k];
    }
    keccak::ShakeX4 xof(keccak::kShake128Rate, in, 34);
    xof.squeeze_blocks(out, kFirstBlocks);
    int n[4];
    for (int k = 0; k < 4; ++k) n[k] = parse_uniform(bufs[k], sizeof bufs[k], *polys[k], 0);
    // The four lanes advance together, so a finished one is squeezed again, but parse_uniform
    // leaves a polynomial with 256 coefficients as it is. A block is 168 bytes, a multiple of 3,
    // so no candidate straddles two blocks.
    while (n[0] < 256 || n[1] < 256 || n[2] < 256 || n[3] < 256) {
      xof.squeeze_blocks(out, 1);
      for (int k = 0; k < 4; ++k) n[k] = parse_uniform(bufs[k], keccak::kShake128Rate, *polys[k], n[k]);
    }
  }
}

}  // namespace

// Maps -q <= x < 2q to [0, q) without branching: the shifted sign is all ones for a negative x and
// adds q. So -5 becomes 3324, and 3329 becomes 0.
std::int16_t to_canonical(std::int16_t x) {
  x = static_cast<std::int16_t>(x + ((x >> 15) & kQ));
  x = static_cast<std::int16_t>(x - kQ);
  return static_cast<std::int16_t>(x + ((x >> 15) & kQ));
}

// barrett takes any 16-bit value into the range that to_canonical needs.
void reduce(Poly& p) {
  for (auto& x : p) x = to_canonical(barrett(x));
}

ML_KEM_VECTOR_CLONES void ntt(Poly& f) {
  // Layer with butterfly width L uses zeta indices from 128 / L.
  ntt_layer<128>(f, 1);
  ntt_layer<64>(f, 2);
  ntt_layer<32>(f, 4);
  ntt_layer<16>(f, 8);
  ntt_layer<8>(f, 16);
  ntt_layer<4>(f, 32);
  ntt_layer<2>(f, 64);
  // The layers did not reduce, so this brings the coefficients back to at most q/2, small enough
  // for mac_raw.
  for (auto& x : f) x = barrett(x);
}

void inverse_ntt(Poly& p) { inverse_ntt_scaled(p, kInvNttPlain); }

Poly multiply_accumulate(const PolyVec& a, const PolyVec& b) {
  Poly out;
  mac_raw(a, b, out);
  // Cancels the R^-1 left by mac_raw, so callers get the true product in [0, q).
  for (auto& x : out) x = to_canonical(fqmul(x, kR2));
  return out;
}

std::uint16_t compress(int d, std::uint16_t x) {
  // floor((2^d x + 1664) / q) by multiplication; exact for numerators below 2^23.
  const std::uint64_t n = (static_cast<std::uint64_t>(x) << d) + kQ / 2;
  // The mask wraps a value rounded up to 2^d back to 0. For d = 1, x = 832 gives 0, 833 gives 1,
  // and 2497 gives 2, which wraps to 0. Avoiding a division matters because its time can depend on
  // a secret operand.
  return static_cast<std::uint16_t>(((n * 330282861u) >> 40) & ((1u << d) - 1));
}

std::uint16_t decompress(int d, std::uint16_t y) {
  // Adding half of 2^d rounds to nearest, so d must be at least 1. For d = 1 and y = 1 the result
  // is 1665.
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(y) * kQ + (1u << (d - 1))) >> d);
}

namespace {

// Eight D-bit values fill exactly D bytes, so each group of eight is coded on
// its own with a small accumulator; a fixed D lets the loops unroll.
template <int D>
void encode_fixed(const Poly& p, std::uint8_t* out) {
  constexpr std::uint32_t mask = (1u << D) - 1;
  for (int g = 0; g < 32; ++g) {
    std::uint64_t acc = 0;
    int bits = 0;
    std::uint8_t* o = out + D * g;
    for (int c = 0; c < 8; ++c) {
      // Only the low D bits survive, so negative or unreduced coefficients would be packed as
      // wrong values; callers reduce first.
      acc |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(p[8 * g + c]) & mask) << bits;
      bits += D;
      while (bits >= 8) {
        *o++ = static_cast<std::uint8_t>(acc);
        acc >>= 8;
        bits -= 8;
      }
    }
  }
}

template <int D>
void decode_fixed(const std::uint8_t* in, Poly& p) {
  constexpr std::uint64_t mask = (std::uint64_t{1} << D) - 1;
  for (int g = 0; g < 32; ++g) {
    std::uint64_t acc = 0;
    int bits = 0;
    const std::uint8_t* i = in + D * g;
    for (int c = 0; c < 8; ++c) {
      // Refills only when fewer than D bits are left, so a group reads exactly D bytes.
      while (bits < D) {
        acc |= static_cast<std::uint64_t>(*i++) << bits;
        bits += 8;
      }
      auto v = static_cast<std::int16_t>(acc & mask);
      acc >>= D;
      bits -= D;
      // Twelve bits can hold up to 4095, and one conditional subtraction of q is enough: 4095
      // becomes 766. Key checks must therefore look at the raw bytes, as this hides an unreduced
      // value.
      if constexpr (D == 12) {
        v = static_cast<std::int16_t>(v - kQ);
        v = static_cast<std::int16_t>(v + ((v >> 15) & kQ));
      }
      p[8 * g + c] = v;
    }
  }
}

}  // namespace

// Writes 32 * d bytes. The listed widths take the unrolled path; any other uses the loop below,
// which gives the same little-endian bit order.
void byte_encode(int d, const Poly& p, std::uint8_t* out) {
  switch (d) {
    case 1: return encode_fixed<1>(p, out);
    case 5: return encode_fixed<5>(p, out);
    case 11: return encode_fixed<11>(p, out);
    case 12: return encode_fixed<12>(p, out);
    default: break;
  }
  std::uint64_t acc = 0;
  int bits = 0;
  const std::uint64_t mask = (std::uint64_t{1} << d) - 1;
  for (auto x : p) {
    acc |= (static_cast<std::uint64_t>(static_cast<std::uint16_t>(x)) & mask) << bits;
    bits += d;
    while (bits >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void byte_decode(int d, const std::uint8_t* in, Poly& p) {
  switch (d) {
    case 1: return decode_fixed<1>(in, p);
    case 5: return decode_fixed<5>(in, p);
    case 11: return decode_fixed<11>(in, p);
    case 12: return decode_fixed<12>(in, p);
    default: break;
  }
  std::uint64_t acc = 0;
  int bits = 0;
  const std::uint64_t mask = (std::uint64_t{1} << d) - 1;
  for (auto& x : p) {
    while (bits < d) {
      acc |= static_cast<std::uint64_t>(*in++) << bits;
      bits += 8;
    }
    x = static_cast<std::int16_t>(acc & mask);
    acc >>= d;
    bits -= d;
  }
}

void sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t i, std::uint8_t j, Poly& out) {
  keccak::Shake128 xof;
  // The column index goes in before the row, matching the untransposed order in expand.
  const std::uint8_t idx[2] = {j, i};
  xof.absorb(rho);
  xof.absorb(idx);
  std::uint8_t buf[keccak::kShake128Rate];
  int n = 0;
  while (n < 256) {
    xof.squeeze_blocks(buf, 1);
    n = parse_uniform(buf, sizeof buf, out, n);
  }
}

void expand_matrix(std::span<const std::uint8_t, 32> rho, Matrix& a) { expand(rho, a, false); }

namespace {

// SamplePolyCBD_2 of 128 bytes: each coefficient is the difference of two
// 2-bit popcounts.
void cbd2(const std::uint8_t* buf, Poly& out) {
  for (int w = 0; w < 32; ++w) {
    const std::uint32_t t = static_cast<std::uint32_t>(buf[4 * w]) |
                            (static_cast<std::uint32_t>(buf[4 * w + 1]) << 8) |
                            (static_cast<std::uint32_t>(buf[4 * w + 2]) << 16) |
                            (static_cast<std::uint32_t>(buf[4 * w + 3]) << 24);
    // Adds neighbouring bits, leaving sixteen 2-bit counts in the word without carries between
    // them.
    const std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int c = 0; c < 8; ++c) {
      // Each nibble of d gives one coefficient, its low count minus its high count, so results run
      // from -2 to 2. Source bits 0011 give 2 - 0 = 2.
      const int a = static_cast<int>((d >> (4 * c)) & 3);
      const int b = static_cast<int>((d >> (4 * c + 2)) & 3);
      out[8 * w + c] = static_cast<std::int16_t>(a - b);
    }
  }
}

// Four noise polynomials PRF(seed, first + i), i = 0..3, at once.
void sample_cbd2_x4(std::span<const std::uint8_t, 32> seed, std::uint8_t first, PolyVec& out) {
  std::uint8_t in[4][33];
  std::uint8_t buf[4][keccak::kShake256Rate];
  const std::uint8_t* ins[4];
  std::uint8_t* outs[4];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(in[k], seed.data(), 32);
    // The counter byte makes the four outputs differ; calls with the same seed must use ranges
    // that do not overlap.
    in[k][32] = static_cast<std::uint8_t>(first + k);
    ins[k] = in[k];
    outs[k] = buf[k];
  }
  {
    keccak::ShakeX4 prf(keccak::kShake256Rate, ins, 33);
    // One block is 136 bytes, of which cbd2 uses the first 128.
    prf.squeeze_blocks(outs, 1);
  }
  for (int k = 0; k < 4; ++k) cbd2(buf[k], out[k]);
  OPENSSL_cleanse(in, sizeof in);
  OPENSSL_cleanse(buf, sizeof buf);
}

}  // namespace

void sample_cbd2(std::span<const std::uint8_t, 32> seed, std::uint8_t n, Poly& out) {
  std::uint8_t buf[128];
  const std::uint8_t nb[1] = {n};
  keccak::shake256(seed, nb, buf);
  cbd2(buf, out);
  OPENSSL_cleanse(buf, sizeof buf);
}

void pke_encrypt(const std::uint8_t ek[kEncapsulationKeyBytes], std::span<const std::uint8_t, 32> m,
                 std::span<const std::uint8_t, 32> r, std::uint8_t c[kCiphertextBytes]) {
  PolyVec t, y, e1;
  Poly e2, mu, v;
  Matrix at;
  for (int i = 0; i < kK; ++i) byte_decode(12, ek + kPolyBytes * i, t[i]);
  expand(std::span<const std::uint8_t, 32>(ek + kPolyBytes * kK, 32), at, true);
  // The counters run 0 to 3 for y, 4 to 7 for e1 and 8 for e2, so no noise is repeated under r.
  // Only y is transformed, because e1 and e2 are added after the inverse transform.
  sample_cbd2_x4(r, 0, y);
  sample_cbd2_x4(r, kK, e1);
  sample_cbd2(r, static_cast<std::uint8_t>(2 * kK), e2);
  for (auto& p : y) ntt(p);

  for (int i = 0; i < kK; ++i) {
    Poly u;
    mac_raw(at[i], y, u);
    // This scale cancels the R^-1 of mac_raw along with the 128.
    inverse_ntt_scaled(u, kInvNttMont);
    for (int n = 0; n < 256; ++n) u[n] = static_cast<std::int16_t>(u[n] + e1[i][n]);
    reduce(u);
    for (auto& x : u) x = static_cast<std::int16_t>(compress(kDu, static_cast<std::uint16_t>(x)));
    byte_encode(kDu, u, c + 32 * kDu * i);
  }
  for (int n = 0; n < 256; ++n) {
    const int bit = (m[n / 8] >> (n % 8)) & 1;
    // Turns a message bit into 0 or 1665, about half of q, through a mask, so no branch depends on
    // the message.
    mu[n] = static_cast<std::int16_t>(-bit & ((kQ + 1) / 2));
  }
  mac_raw(t, y, v);
  inverse_ntt_scaled(v, kInvNttMont);
  for (int n = 0; n < 256; ++n) v[n] = static_cast<std::int16_t>(v[n] + e2[n] + mu[n]);
  reduce(v);
  for (auto& x : v) x = static_cast<std::int16_t>(compress(kDv, static_cast<std::uint16_t>(x)));
  // The packed v follows the four packed parts of u: 4 * 352 = 1408 bytes, then 160, for 1568 in
  // all.
  byte_encode(kDv, v, c + 32 * kDu * kK);
  wipe(y);
  wipe(e1);
  wipe(e2);
  wipe(mu);
  wipe(v);
}

void pke_decrypt(const std::uint8_t dk_pke[kPolyBytes * kK], const std::uint8_t c[kCiphertextBytes],
                 std::uint8_t m[32]) {
  PolyVec u, s;
  Poly v, w;
  for (int i = 0; i < kK; ++i) {
    byte_decode(kDu, c + 32 * kDu * i, u[i]);
    for (auto& x : u[i]) x = static_cast<std::int16_t>(decompress(kDu, static_cast<std::uint16_t>(x)));
    // u was sent in normal form and has to be transformed, while the stored s already is, since
    // keygen packs it after its transform.
    ntt(u[i]);
    byte_decode(12, dk_pke + kPolyBytes * i, s[i]);
  }
  byte_decode(kDv, c + 32 * kDu * kK, v);
  mac_raw(s, u, w);
  inverse_ntt_scaled(w, kInvNttMont);
  for (int n = 0; n < 256; ++n) {
    const auto dv = static_cast<std::int16_t>(decompress(kDv, static_cast<std::uint16_t>(v[n])));
    // What remains is the message term plus small noise.
    w[n] = static_cast<std::int16_t>(dv - w[n]);
  }
  reduce(w);
  std::memset(m, 0, 32);
  // Compressing to one bit rounds the noise away: values from 833 to 2496 give 1, the others 0.
  for (int n = 0; n < 256; ++n)
    m[n / 8] = static_cast<std::uint8_t>(m[n / 8] | (compress(1, static_cast<std::uint16_t>(w[n])) << (n % 8)));
  wipe(s);
  wipe(w);
}

void keygen(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z,
            std::uint8_t ek[kEncapsulationKeyBytes], std::uint8_t dk[kDecapsulationKeyBytes]) {
  std::uint8_t g[64];
  const std::uint8_t k[1] = {static_cast<std::uint8_t>(kK)};
  // The byte kK is hashed along with d, so the same d under another parameter set would give
  // unrelated keys.
  keccak::sha3_512(d, k, g);
  std::span<const std::uint8_t, 32> rho(g, 32), sigma(g + 32, 32);

  Matrix a;
  PolyVec s, e;
  expand(rho, a, false);
  sample_cbd2_x4(sigma, 0, s);
  sample_cbd2_x4(sigma, kK, e);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  for (int i = 0; i < kK; ++i) {
    Poly t;
    mac_raw(a[i], s, t);
    // t stays in the transform domain, so kR2 rather than an inverse transform removes the R^-1,
    // and e must already be transformed to be added.
    for (int n = 0; n < 256; ++n) t[n] = static_cast<std::int16_t>(fqmul(t[n], kR2) + e[i][n]);
    reduce(t);
    byte_encode(12, t, ek + kPolyBytes * i);
  }
  std::memcpy(ek + kPolyBytes * kK, rho.data(), 32);

  for (int i = 0; i < kK; ++i) {
    // Packing needs coefficients in [0, q), while ntt leaves them centered around zero.
    reduce(s[i]);
    byte_encode(12, s[i], dk + kPolyBytes * i);
  }
  // The private key is s (1536 bytes), the public key (1568), its hash (32) and z (32), 3168 in
  // total. decapsulate finds the parts by these offsets.
  std::uint8_t* p = dk + kPolyBytes * kK;
  std::memcpy(p, ek, kEncapsulationKeyBytes);
  p += kEncapsulationKeyBytes;
  keccak::sha3_256({ek, kEncapsulationKeyBytes}, p);
  std::memcpy(p + 32, z.data(), 32);
  wipe(s);
  wipe(e);
  OPENSSL_cleanse(g, sizeof g);
}

// Fully determined by ek and m, which is what lets decapsulate repeat the encryption. The first
// half of g becomes the shared secret and the second half the encryption randomness.
void encapsulate(const std::uint8_t ek[kEncapsulationKeyBytes], std::span<const std::uint8_t, 32> m,
                 std::uint8_t c[kCiphertextBytes], std::uint8_t key[kSharedSecretBytes]) {
  std::uint8_t h[32], g[64];
  keccak::sha3_256({ek, kEncapsulationKeyBytes}, h);
  keccak::sha3_512(m, h, g);
  pke_encrypt(ek, m, std::span<const std::uint8_t, 32>(g + 32, 32), c);
  std::memcpy(key, g, 32);
  OPENSSL_cleanse(g, sizeof g);
}

void decapsulate(const std::uint8_t dk[kDecapsulationKeyBytes], const std::uint8_t c[kCiphertextBytes],
                 std::uint8_t key[kSharedSecretBytes]) {
  const std::uint8_t* dk_pke = dk;
  const std::uint8_t* ek = dk + kPolyBytes * kK;
  const std::uint8_t* h = ek + kEncapsulationKeyBytes;
  const std::uint8_t* z = h + 32;

  std::uint8_t m[32], g[64], rejected[32];
  std::uint8_t reencrypted[kCiphertextBytes];
  pke_decrypt(dk_pke, c, m);
  keccak::sha3_512(m, {h, 32}, g);
  // The substitute secret is computed whether or not it is needed, so the work done is the same
  // for good and bad ciphertexts.
  keccak::shake256({z, 32}, {c, kCiphertextBytes}, rejected);
  pke_encrypt(ek, m, std::span<const std::uint8_t, 32>(g + 32, 32), reencrypted);
  const std::uint8_t same = equal_mask(c, reencrypted, kCiphertextBytes);
  // A mismatch yields the substitute, which depends on z and c, and is not reported to the caller.
  select(same, g, rejected, key, 32);
  OPENSSL_cleanse(m, sizeof m);
  OPENSSL_cleanse(g, sizeof g);
  OPENSSL_cleanse(rejected, sizeof rejected);
  OPENSSL_cleanse(reencrypted, sizeof reencrypted);
}

bool check_encapsulation_key(std::span<const std::uint8_t> ek) {
  if (ek.size() != kEncapsulationKeyBytes) return false;
  // Decoding without the reduction must give only values below q.
  for (std::size_t i = 0; i < kPolyBytes * kK; i += 3) {
    const int d1 = ek[i] | ((ek[i + 1] & 0x0F) << 8);
    const int d2 = (ek[i + 1] >> 4) | (ek[i + 2] << 4);
    // Returning early is fine here because the key is public.
    if (d1 >= kQ || d2 >= kQ) return false;
  }
  return true;
}

bool check_decapsulation_key(std::span<const std::uint8_t> dk) {
  if (dk.size() != kDecapsulationKeyBytes) return false;
  std::uint8_t h[32];
  keccak::sha3_256(dk.subspan(kPolyBytes * kK, kEncapsulationKeyBytes), h);
  // Ties the stored hash to the embedded public key; decapsulate uses that hash without computing
  // it again.
  return equal_mask(h, dk.data() + kPolyBytes * kK + kEncapsulationKeyBytes, 32) != 0;
}

std::uint8_t equal_mask(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint32_t acc = 0;
  // Differences are gathered over the whole length with no early exit, so the time does not show
  // where the first one lies.
  for (std::size_t i = 0; i < n; ++i) acc |= static_cast<std::uint32_t>(a[i] ^ b[i]);
  acc = value_barrier(acc);
  // acc - 1 wraps to the top bit only when acc is zero.
  return static_cast<std::uint8_t>(-((acc - 1) >> 31));
}

// The mask must be 0x00 or 0xFF. With 0xFF, b ^ a ^ b leaves a; with 0x00, b passes unchanged.
void select(std::uint8_t mask, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
            std::size_t n) {
  mask = value_barrier(mask);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(b[i] ^ (mask & (a[i] ^ b[i])));
}

}  // namespace ml_kem_core::fips203
