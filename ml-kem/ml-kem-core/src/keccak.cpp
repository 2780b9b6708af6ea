/*
 * Hashes and expands byte strings with the 24-round Keccak permutation, as SHA3-256, SHA3-512 and
 * SHAKE256 helpers, a general Sponge, and ShakeX4 for four inputs of equal length at once. In
 * Sponge, pos_ is the byte offset within the current block: absorb XORs input there, the first
 * squeeze pads and switches over, and later squeezes continue the same stream, so all absorbing
 * has to come first. ShakeX4 pads in its constructor and leaves every permutation to
 * squeeze_blocks. Both classes wipe their state on destruction, and the scalar and four-way
 * permutations share one table of round constants.
 */
#include "keccak.hpp"

#include <openssl/crypto.h>


namespace ml_kem_core::keccak {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, unsigned n) {
  // A rotation by 0 needs its own case, since x >> 64 is undefined for a 64-bit value.
  return n == 0 ? x : (x << n) | (x >> (64 - n));
}

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1.
constexpr std::array<std::uint64_t, 24> make_round_constants() {
  std::array<std::uint64_t, 24> rc{};
  std::uint8_t r = 1;
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c = 0;
    for (int j = 0; j < 7; ++j) {
      // Step j controls bit 2^j - 1, that is bits 0, 1, 3, 7, 15, 31 and 63. The register r runs
      // on across rounds: round 0 sees a set low bit only at j = 0 and gives 1, while round 1 sees
      // it at j = 1, 3 and 4 and gives 0x8082.
      if (r & 1) c |= std::uint64_t{1} << ((1u << j) - 1);
      r = static_cast<std::uint8_t>((r & 0x80) ? ((r << 1) ^ 0x71) : (r << 1));
    }
    rc[round] = c;
  }
  return rc;
}

constexpr auto kRc = make_round_constants();

// Little-endian whatever the host's byte order, and without any alignment need: bytes 01 02
// followed by zeros load as 0x0201. This matches the byte positions that absorb and squeeze
// compute with shifts.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Lanes are named a<x><y> (state index x + 5y) and every step is written out,
// so the whole state stays in registers; theta, rho and pi, chi, iota.
void permute(std::array<std::uint64_t, 25>& s) {
  std::uint64_t a00 = s[0];
  std::uint64_t a10 = s[1];
  std::uint64_t a20 = s[2];
  std::uint64_t a30 = s[3];
  std::uint64_t a40 = s[4];
  std::uint64_t a01 = s[5];
  std::uint64_t a11 = s[6];
  std::uint64_t a21 = s[7];
  std::uint64_t a31 = s[8];
  std::uint64_t a41 = s[9];
  std::uint64_t a02 = s[10];
  std::uint64_t a12 = s[11];
  std::uint64_t a22 = s[12];
  std::uint64_t a32 = s[13];
  std::uint64_t a42 = s[14];
  std::uint64_t a03 = s[15];
  std::uint64_t a13 = s[16];
  std::uint64_t a23 = s[17];
  std::uint64_t a33 = s[18];
  std::uint64_t a43 = s[19];
  std::uint64_t a04 = s[20];
  std::uint64_t a14 = s[21];
  std::uint64_t a24 = s[22];
  std::uint64_t a34 = s[23];
  std::uint64_t a44 = s[24];
  for (int round = 0; round < 24; ++round) {
    // The five column parities are all taken before any lane changes, because each d mixes the
    // parities of two neighbouring columns.
    const std::uint64_t c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const std::uint64_t c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const std::uint64_t c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const std::uint64_t c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const std::uint64_t c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const std::uint64_t d0 = c4 ^ rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ rotl(c0, 1);
    // Lane a<x><y> moves to b<y><2x+3y mod 5> while being rotated by its own fixed offset. For
    // example a30 lands in b01, since 2*3 + 3*0 = 6 is 1 modulo 5, rotated by 28.
    const std::uint64_t b00 = rotl(a00 ^ d0, 0);
    const std::uint64_t b01 = rotl(a30 ^ d3, 28);
    const std::uint64_t b02 = rotl(a10 ^ d1, 1);
    const std::uint64_t b03 = rotl(a40 ^ d4, 27);
    const std::uint64_t b04 = rotl(a20 ^ d2, 62);
    const std::uint64_t b10 = rotl(a11 ^ d1, 44);
    const std::uint64_t b11 = rotl(a41 ^ d4, 20);
    const std::uint64_t b12 = rotl(a21 ^ d2, 6);
    const std::uint64_t b13 = rotl(a01 ^ d0, 36);
    const std::uint64_t b14 = rotl(a31 ^ d3, 55);
    const std::uint64_t b20 = rotl(a22 ^ d2, 43);
    const std::uint64_t b21 = rotl(a02 ^ d0, 3);
    const std::uint64_t b22 = rotl(a32 ^ d3, 25);
    const std::uint64_t b23 = rotl(a12 ^ d1, 10);
    const std::uint64_t b24 = rotl(a42 ^ d4, 39);
    const std::uint64_t b30 = rotl(a33 ^ d3, 21);
    const std::uint64_t b31 = rotl(a13 ^ d1, 45);
    const std::uint64_t b32 = rotl(a43 ^ d4, 8);
    const std::uint64_t b33 = rotl(a23 ^ d2, 15);
    const std::uint64_t b34 = rotl(a03 ^ d0, 41);
    const std::uint64_t b40 = rotl(a44 ^ d4, 14);
    const std::uint64_t b41 = rotl(a24 ^ d2, 61);
    const std::uint64_t b42 = rotl(a04 ^ d0, 18);
    const std::uint64_t b43 = rotl(a34 ^ d3, 56);
    const std::uint64_t b44 = rotl(a14 ^ d1, 2);
    // Each lane combines three b lanes of its row. Reading from b rather than a matters: a30 needs
    // the old b00 after a00 has already been overwritten.
    a00 = b00 ^ (~b10 & b20);
    a10 = b10 ^ (~b20 & b30);
    a20 = b20 ^ (~b30 & b40);
    a30 = b30 ^ (~b40 & b00);
    a40 = b40 ^ (~b00 & b10);
    a01 = b01 ^ (~b11 & b21);
    a11 = b11 ^ (~b21 & b31);
    a21 = b21 ^ (~b31 & b41);
    a31 = b31 ^ (~b41 & b01);
    a41 = b41 ^ (~b01 & b11);
    a02 = b02 ^ (~b12 & b22);
    a12 = b12 ^ (~b22 & b32);
    a22 = b22 ^ (~b32 & b42);
    a32 = b32 ^ (~b42 & b02);
    a42 = b42 ^ (~b02 & b12);
    a03 = b03 ^ (~b13 & b23);
    a13 = b13 ^ (~b23 & b33);
    a23 = b23 ^ (~b33 & b43);
    a33 = b33 ^ (~b43 & b03);
    a43 = b43 ^ (~b03 & b13);
    a04 = b04 ^ (~b14 & b24);
    a14 = b14 ^ (~b24 & b34);
    a24 = b24 ^ (~b34 & b44);
    a34 = b34 ^ (~b44 & b04);
    a44 = b44 ^ (~b04 & b14);
    // The constant enters one lane only and is what makes the rounds differ from each other.
    a00 ^= kRc[round];
  }
  s[0] = a00;
  s[1] = a10;
  s[2] = a20;
  s[3] = a30;
  s[4] = a40;
  s[5] = a01;
  s[6] = a11;
  s[7] = a21;
  s[8] = a31;
  s[9] = a41;
  s[10] = a02;
  s[11] = a12;
  s[12] = a22;
  s[13] = a32;
  s[14] = a42;
  s[15] = a03;
  s[16] = a13;
  s[17] = a23;
  s[18] = a33;
  s[19] = a43;
  s[20] = a04;
  s[21] = a14;
  s[22] = a24;
  s[23] = a34;
  s[24] = a44;
}

// OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised away.
Sponge::~Sponge() { OPENSSL_cleanse(state_.data(), sizeof state_); }

// On entry and on return pos_ is below rate_, as a full block is permuted at once. Splitting the
// input over several calls therefore gives the same state as one call with the joined bytes.
void Sponge::absorb(std::span<const std::uint8_t> data) {
  std::size_t i = 0;
  const std::size_t n = data.size();
  // Bytes up to a lane boundary, then whole lanes, then the tail.
  while (i < n && pos_ % 8 != 0) {
    state_[pos_ / 8] ^= std::uint64_t{data[i++]} << (8 * (pos_ % 8));
    if (++pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
  }
  // Here pos_ is a multiple of 8 or the input is used up. With pos_ = 5 and 20 bytes, the loop
  // above takes 3, this one takes two lanes, and 1 byte is left for the tail. The equality test
  // with rate_ relies on the rate being a multiple of 8.
  while (n - i >= 8) {
    state_[pos_ / 8] ^= load64(data.data() + i);
    i += 8;
    pos_ += 8;
    if (pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
  }
  while (i < n) {
    state_[pos_ / 8] ^= std::uint64_t{data[i++]} << (8 * (pos_ % 8));
    if (++pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
  }
}

void Sponge::finish() {
  // There is room for the domain byte because pos_ is below rate_. When pos_ is rate_ - 1 both
  // padding values fall into the same byte and XOR together, for example 0x06 and 0x80 to 0x86.
  state_[pos_ / 8] ^= std::uint64_t{domain_} << (8 * (pos_ % 8));
  state_[(rate_ - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
  permute(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Sponge::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) finish();
  for (auto& byte : out) {
    // The next block is computed only when another byte is wanted, so a request ending exactly at
    // a block boundary costs no extra permutation.
    if (pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
    byte = static_cast<std::uint8_t>(state_[pos_ / 8] >> (8 * (pos_ % 8)));
    ++pos_;
  }
}

// Writes whole blocks from lane 0 on, so pos_ must be at a block boundary: 0 right after finish,
// or rate_ after earlier full blocks. The output needs blocks * rate_ bytes.
void Sponge::squeeze_blocks(std::uint8_t* out, std::size_t blocks) {
  if (!squeezing_) finish();
  for (std::size_t b = 0; b < blocks; ++b) {
    if (pos_ == rate_) {
      permute(state_);
      pos_ = 0;
    }
    for (std::size_t i = 0; i < rate_ / 8; ++i) store64(out + 8 * i, state_[i]);
    out += rate_;
    // Marks the block as used up, so the next squeeze of either kind permutes first.
    pos_ = rate_;
  }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC builds the function once per listed target and picks the best one the CPU supports at load
// time. Other compilers and platforms get a single ordinary version.
#define ML_KEM_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ML_KEM_VECTOR_CLONES
#endif

// The same rounds as permute, with each Lane4 holding one lane of four independent states. A
// change to the steps in one function has to be made in the other as well.
ML_KEM_VECTOR_CLONES void permute4(Lane4* s) {
  Lane4 a00 = s[0];
  Lane4 a10 = s[1];
  Lane4 a20 = s[2];
  Lane4 a30 = s[3];
  Lane4 a40 = s[4];
  Lane4 a01 = s[5];
  Lane4 a11 = s[6];
  Lane4 a21 = s[7];
  Lane4 a31 = s[8];
  Lane4 a41 = s[9];
  Lane4 a02 = s[10];
  Lane4 a12 = s[11];
  Lane4 a22 = s[12];
  Lane4 a32 = s[13];
  Lane4 a42 = s[14];
  Lane4 a03 = s[15];
  Lane4 a13 = s[16];
  Lane4 a23 = s[17];
  Lane4 a33 = s[18];
  Lane4 a43 = s[19];
  Lane4 a04 = s[20];
  Lane4 a14 = s[21];
  Lane4 a24 = s[22];
  Lane4 a34 = s[23];
  Lane4 a44 = s[24];
  for (int round = 0; round < 24; ++round) {
    const Lane4 c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const Lane4 c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const Lane4 c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const Lane4 c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const Lane4 c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const Lane4 d0 = c4 ^ ((c1) << 1 | (c1) >> 63);
    const Lane4 d1 = c0 ^ ((c2) << 1 | (c2) >> 63);
    const Lane4 d2 = c1 ^ ((c3) << 1 | (c3) >> 63);
    const Lane4 d3 = c2 ^ ((c4) << 1 | (c4) >> 63);
    const Lane4 d4 = c3 ^ ((c0) << 1 | (c0) >> 63);
    // This lane has rotation offset 0, so it is used as it is; the shift pair would need a shift
    // by 64.
    const Lane4 b00 = (a00 ^ d0);
    const Lane4 b01 = ((a30 ^ d3) << 28 | (a30 ^ d3) >> 36);
    const Lane4 b02 = ((a10 ^ d1) << 1 | (a10 ^ d1) >> 63);
    const Lane4 b03 = ((a40 ^ d4) << 27 | (a40 ^ d4) >> 37);
    const Lane4 b04 = ((a20 ^ d2) << 62 | (a20 ^ d2) >> 2);
    const Lane4 b10 = ((a11 ^ d1) << 44 | (a11 ^ d1) >> 20);
    const Lane4 b11 = ((a41 ^ d4) << 20 | (a41 ^ d4) >> 44);
    const Lane4 b12 = ((a21 ^ d2) << 6 | (a21 ^ d2) >> 58);
    const Lane4 b13 = ((a01 ^ d0) << 36 | (a01 ^ d0) >> 28);
    const Lane4 b14 = ((a31 ^ d3) << 55 | (a31 ^ d3) >> 9);
    const Lane4 b20 = ((a22 ^ d2) << 43 | (a22 ^ d2) >> 21);
    const Lane4 b21 = ((a02 ^ d0) << 3 | (a02 ^ d0) >> 61);
    const Lane4 b22 = ((a32 ^ d3) << 25 | (a32 ^ d3) >> 39);
    const Lane4 b23 = ((a12 ^ d1) << 10 | (a12 ^ d1) >> 54);
    const Lane4 b24 = ((a42 ^ d4) << 39 | (a42 ^ d4) >> 25);
    const Lane4 b30 = ((a33 ^ d3) << 21 | (a33 ^ d3) >> 43);
    const Lane4 b31 = ((a13 ^ d1) << 45 | (a13 ^ d1) >> 19);
    const Lane4 b32 = ((a43 ^ d4) << 8 | (a43 ^ d4) >> 56);
    const Lane4 b33 = ((a23 ^ d2) << 15 | (a23 ^ d2) >> 49);
    const Lane4 b34 = ((a03 ^ d0) << 41 | (a03 ^ d0) >> 23);
    const Lane4 b40 = ((a44 ^ d4) << 14 | (a44 ^ d4) >> 50);
    const Lane4 b41 = ((a24 ^ d2) << 61 | (a24 ^ d2) >> 3);
    const Lane4 b42 = ((a04 ^ d0) << 18 | (a04 ^ d0) >> 46);
    const Lane4 b43 = ((a34 ^ d3) << 56 | (a34 ^ d3) >> 8);
    const Lane4 b44 = ((a14 ^ d1) << 2 | (a14 ^ d1) >> 62);
    a00 = b00 ^ (~b10 & b20);
    a10 = b10 ^ (~b20 & b30);
    a20 = b20 ^ (~b30 & b40);
    a30 = b30 ^ (~b40 & b00);
    a40 = b40 ^ (~b00 & b10);
    a01 = b01 ^ (~b11 & b21);
    a11 = b11 ^ (~b21 & b31);
    a21 = b21 ^ (~b31 & b41);
    a31 = b31 ^ (~b41 & b01);
    a41 = b41 ^ (~b01 & b11);
    a02 = b02 ^ (~b12 & b22);
    a12 = b12 ^ (~b22 & b32);
    a22 = b22 ^ (~b32 & b42);
    a32 = b32 ^ (~b42 & b02);
    a42 = b42 ^ (~b02 & b12);
    a03 = b03 ^ (~b13 & b23);
    a13 = b13 ^ (~b23 & b33);
    a23 = b23 ^ (~b33 & b43);
    a33 = b33 ^ (~b43 & b03);
    a43 = b43 ^ (~b03 & b13);
    a04 = b04 ^ (~b14 & b24);
    a14 = b14 ^ (~b24 & b34);
    a24 = b24 ^ (~b34 & b44);
    a34 = b34 ^ (~b44 & b04);
    a44 = b44 ^ (~b04 & b14);
    const std::uint64_t rc = kRc[round];
    // All four states are in the same round, so each gets the same constant.
    a00 ^= Lane4{rc, rc, rc, rc};
  }
  s[0] = a00;
  s[1] = a10;
  s[2] = a20;
  s[3] = a30;
  s[4] = a40;
  s[5] = a01;
  s[6] = a11;
  s[7] = a21;
  s[8] = a31;
  s[9] = a41;
  s[10] = a02;
  s[11] = a12;
  s[12] = a22;
  s[13] = a32;
  s[14] = a42;
  s[15] = a03;
  s[16] = a13;
  s[17] = a23;
  s[18] = a33;
  s[19] = a43;
  s[20] = a04;
  s[21] = a14;
  s[22] = a24;
  s[23] = a34;
  s[24] = a44;
}

}  // namespace

// Each input must fit in one block with room for padding, so len has to be below the rate. Nothing
// is permuted here.
ShakeX4::ShakeX4(std::size_t rate, const std::uint8_t* const in[4], std::size_t len) : rate_(rate) {
  for (auto& lane : state_) lane = Lane4{0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < len; ++i) state_[i / 8][k] ^= std::uint64_t{in[k][i]} << (8 * (i % 8));
    // With len = 34 the suffix goes into lane 4, shifted by 16 bits, right behind the last input
    // byte.
    state_[len / 8][k] ^= std::uint64_t{0x1F} << (8 * (len % 8));
    state_[(rate_ - 1) / 8][k] ^= std::uint64_t{0x80} << 56;
  }
}

ShakeX4::~ShakeX4() { OPENSSL_cleanse(state_, sizeof state_); }

void ShakeX4::squeeze_blocks(std::uint8_t* const out[4], std::size_t blocks) {
  for (std::size_t b = 0; b < blocks; ++b) {
    // Permuting before the output completes the absorb on the first call and moves to the next
    // block on later ones, so repeated calls continue the four streams. The out pointers are not
    // advanced for the caller.
    permute4(state_);
    for (int k = 0; k < 4; ++k)
      for (std::size_t i = 0; i < rate_ / 8; ++i) store64(out[k] + b * rate_ + 8 * i, state_[i][k]);
  }
}

void sha3_256(std::span<const std::uint8_t> in, std::uint8_t out[32]) {
  // The rate is 200 bytes of state less twice the digest size: 200 - 64 = 136 here, and 200 - 128
  // = 72 for sha3_512.
  Sponge s(136, 0x06);
  s.absorb(in);
  s.squeeze({out, 32});
}

void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::uint8_t out[64]) {
  Sponge s(72, 0x06);
  // The two parts are hashed as one concatenated string with no separator, so moving bytes from
  // the end of a to the start of b gives the same digest.
  s.absorb(a);
  s.absorb(b);
  s.squeeze({out, 64});
}

void shake256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::span<std::uint8_t> out) {
  Shake256 s;
  s.absorb(a);
  s.absorb(b);
  // The output length does not enter the hash: a shorter output is a prefix of a longer one for
  // the same input.
  s.squeeze(out);
}

}  // namespace ml_kem_core::keccak
