// The building blocks against independent references: Keccak against
// OpenSSL's SHA-3, the number-theoretic transform against schoolbook
// multiplication, compression against exact rational rounding.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "fips203.hpp"
#include "keccak.hpp"
#include "test_support.hpp"

namespace ml_kem_core {
namespace {

using ml_kem_test::Bytes;

Bytes openssl_digest(const EVP_MD* md, const Bytes& in, std::size_t out_len) {
  Bytes out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
  // Extendable-output functions need the requested length, while the fixed-size digests write
  // their own size.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  else
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), nullptr), 1);
  EVP_MD_CTX_free(ctx);
  return out;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // Neighbouring bytes differ and the values repeat only after 256 positions, so bytes absorbed at
  // the wrong place change the digest.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// Lengths around the rates of SHA3-512 (72), SHAKE256 and SHA3-256 (136) and
// SHAKE128 (168), where padding and block handling go wrong.
const std::size_t kLengths[] = {0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 336, 1000};

TEST(Keccak, MatchesOpenSslAcrossBlockBoundaries) {
  for (std::size_t len : kLengths) {
    SCOPED_TRACE(len);
    const Bytes in = pattern(len);
    std::uint8_t h256[32], h512[64];
    keccak::sha3_256(in, h256);
    EXPECT_EQ(Bytes(h256, h256 + 32), openssl_digest(EVP_sha3_256(), in, 32));
    // Split input: the concatenation must hash the same as one piece.
    const std::size_t half = len / 3;
    keccak::sha3_512(std::span(in).first(half), std::span(in).subspan(half), h512);
    EXPECT_EQ(Bytes(h512, h512 + 64), openssl_digest(EVP_sha3_512(), in, 64));
    // The output length varies with the input, so squeezing crosses block boundaries too: 136
    // bytes in gives 141 out, just over one SHAKE256 block.
    Bytes s256(len + 5);
    keccak::shake256(std::span(in).first(half), std::span(in).subspan(half), s256);
    EXPECT_EQ(s256, openssl_digest(EVP_shake256(), in, len + 5));
  }
}

TEST(Keccak, IncrementalSqueezeEqualsOneShotOutput) {
  // 34 bytes is the input size of matrix expansion: a 32-byte seed and two index bytes, absorbed
  // below in those two pieces.
  const Bytes in = pattern(34);
  const Bytes expected128 = openssl_digest(EVP_shake128(), in, 168 * 5 + 100);
  keccak::Shake128 x;
  x.absorb(std::span(in).first(32));
  x.absorb(std::span(in).subspan(32));
  Bytes got(168 * 5 + 100);
  // Five whole blocks are taken in calls of 3, 1 and 1, then the remaining 100 bytes as 60 and 40.
  // The byte-wise calls come last because they leave the position inside a block.
  x.squeeze_blocks(got.data(), 3);
  x.squeeze_blocks(got.data() + 168 * 3, 1);
  x.squeeze_blocks(got.data() + 168 * 4, 1);
  x.squeeze(std::span(got).subspan(168 * 5, 60));
  x.squeeze(std::span(got).subspan(168 * 5 + 60));
  EXPECT_EQ(got, expected128);

  const Bytes expected256 = openssl_digest(EVP_shake256(), in, 500);
  keccak::Shake256 y;
  y.absorb(in);
  Bytes got256(500);
  // 77 does not divide the 136-byte rate, so some calls straddle two blocks. The seventh and last
  // call gets 38 bytes.
  for (std::size_t off = 0; off < 500; off += 77)
    y.squeeze(std::span(got256).subspan(off, std::min<std::size_t>(77, 500 - off)));
  EXPECT_EQ(got256, expected256);
}

TEST(Compression, MatchesExactRoundingForEveryValue) {
  // The three widths the scheme compresses to: 1 for the message, 5 and 11 for the two ciphertext
  // parts.
  for (int d : {1, 5, 11}) {
    for (int x = 0; x < fips203::kQ; ++x) {
      // round(2^d x / q) mod 2^d, rounding halves up, in exact integers.
      const long num = (2L << d) * x + fips203::kQ;
      const long expected = (num / (2L * fips203::kQ)) % (1L << d);
      ASSERT_EQ(fips203::compress(d, static_cast<std::uint16_t>(x)), expected) << "d=" << d << " x=" << x;
    }
    for (int y = 0; y < (1 << d); ++y) {
      // The same rounding in the other direction: d = 1 and y = 1 give (6658 + 2) / 4 = 1665.
      const long expected = (2L * fips203::kQ * y + (1L << d)) / (2L << d);
      ASSERT_EQ(fips203::decompress(d, static_cast<std::uint16_t>(y)), expected) << "d=" << d << " y=" << y;
    }
  }
}

TEST(Encoding, RoundTripsAndReducesTwelveBitValues) {
  std::mt19937 rng(7);
  for (int d : {1, 5, 11, 12}) {
    fips203::Poly p, back;
    // Twelve-bit decoding reduces modulo q, so just values below q can come back unchanged. The
    // smaller widths use their full range.
    const int limit = d == 12 ? fips203::kQ : (1 << d);
    for (auto& x : p) x = static_cast<std::int16_t>(rng() % static_cast<unsigned>(limit));
    // 256 values of d bits fill exactly 32 * d bytes.
    Bytes buf(32 * static_cast<std::size_t>(d));
    fips203::byte_encode(d, p, buf.data());
    fips203::byte_decode(d, buf.data(), back);
    EXPECT_EQ(back, p) << "d=" << d;
  }
  // All-ones twelve-bit values decode to 4095 mod q.
  Bytes ones(384, 0xFF);
  fips203::Poly p;
  fips203::byte_decode(12, ones.data(), p);
  // 4095 - 3329 = 766.
  for (auto x : p) ASSERT_EQ(x, 4095 - fips203::kQ);
}

// Negacyclic product in Z_q[X]/(X^256 + 1), the slow way.
fips203::Poly schoolbook(const fips203::Poly& a, const fips203::Poly& b) {
  // Sums are kept in long and reduced once at the end, since a single product can already exceed
  // 16 bits.
  std::array<long, 256> acc{};
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      const long prod = static_cast<long>(a[i]) * b[j];
      // X^256 equals -1 in this ring, so a term past degree 255 wraps around with its sign
      // flipped: X^200 times X^100 gives -X^44.
      if (i + j < 256) acc[i + j] += prod;
      else acc[i + j - 256] -= prod;
    }
  fips203::Poly out;
  // The remainder of a negative sum is negative in C++, so q is added and the remainder taken
  // again to land in 0 to q-1.
  for (int i = 0; i < 256; ++i)
    out[i] = static_cast<std::int16_t>(((acc[i] % fips203::kQ) + fips203::kQ) % fips203::kQ);
  return out;
}

TEST(Transform, InverseUndoesForwardAndProductsMatchSchoolbook) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(11);
  for (int round = 0; round < 3; ++round) {
    // Full-range left operands (as the matrix is) and small right operands
    // (as sampled secrets are), with the extreme values included.
    fips203::PolyVec a, b, ah, bh;
    for (int v = 0; v < fips203::kK; ++v)
      for (int n = 0; n < 256; ++n) {
        // Round 0 sets each left coefficient to q-1 and each right one to 2, which stresses the
        // accumulated sums. Later rounds draw from 0 to q-1 and from -2 to 2.
        a[v][n] = static_cast<std::int16_t>(round == 0 ? fips203::kQ - 1 : rng() % fips203::kQ);
        b[v][n] = static_cast<std::int16_t>(round == 0 ? 2 : static_cast<int>(rng() % 5) - 2);
      }
    ah = a;
    bh = b;
    for (auto& p : ah) fips203::ntt(p);
    for (auto& p : bh) fips203::ntt(p);

    // Works on a copy because ah is still needed, in transformed form, for the product below.
    fips203::Poly back = ah[0];
    fips203::inverse_ntt(back);
    fips203::reduce(back);
    EXPECT_EQ(back, a[0]);

    fips203::Poly expected{};
    for (int v = 0; v < fips203::kK; ++v) {
      const auto prod = schoolbook(a[v], b[v]);
      for (int n = 0; n < 256; ++n)
        expected[n] = static_cast<std::int16_t>((expected[n] + prod[n]) % fips203::kQ);
    }
    // Adds up the products of all the vector entries while still transformed, so one inverse
    // transform is enough for the whole sum.
    fips203::Poly got = fips203::multiply_accumulate(ah, bh);
    fips203::inverse_ntt(got);
    fips203::reduce(got);
    EXPECT_EQ(got, expected) << "round " << round;
  }
}

TEST(ConstantTimeHelpers, CompareSeesEveryByteAndSelectPicks) {
  struct Case {
    std::size_t diff_at;  // SIZE_MAX: equal
    const char* what;
  };
  // The buffers are otherwise all zero, so a comparison that stopped at a zero byte would miss a
  // difference at index 1. Index 1567 checks that the last byte counts.
  const Case cases[] = {{SIZE_MAX, "equal"},           {0, "first byte"},
                        {1, "after a zero byte"},      {777, "middle"},
                        {1567, "last byte"}};
  for (const auto& c : cases) {
    Bytes a(1568, 0), b(1568, 0);
    a[0] = 0;  // a leading zero byte, as a strcmp would stop at
    if (c.diff_at != SIZE_MAX) b[c.diff_at] ^= 0x01;
    const std::uint8_t mask = fips203::equal_mask(a.data(), b.data(), a.size());
    // The result has to be a full byte mask, 0xFF or 0x00, because select takes it in that form.
    EXPECT_EQ(mask, c.diff_at == SIZE_MAX ? 0xFF : 0x00) << c.what;
  }
  const Bytes x(32, 0xAA), y(32, 0x55);
  Bytes out(32);
  // An all-ones mask takes the first input and a zero mask the second.
  fips203::select(0xFF, x.data(), y.data(), out.data(), 32);
  EXPECT_EQ(out, x);
  fips203::select(0x00, x.data(), y.data(), out.data(), 32);
  EXPECT_EQ(out, y);
}

}  // namespace
}  // namespace ml_kem_core
