// One key generation and encapsulation, checked stage by stage against the
// published intermediate values: sampling, the transform, the products,
// compression and the encodings each show up here before they show up as a
// wrong key.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "fips203.hpp"
#include "keccak.hpp"
#include "test_support.hpp"

namespace ml_kem_core::fips203 {
namespace {

using ml_kem_test::Bytes;

// A line can fill one member or both, depending on which notations it uses.
struct Value {
  Bytes bytes;                    // hex values
  std::vector<int> coefficients;  // "{...}" values
};

// name -> the values under that name, in file order (some names repeat).
std::map<std::string, std::vector<Value>> load() {
  std::map<std::string, std::vector<Value>> out;
  std::istringstream in(
      ml_kem_test::read_text(ml_kem_test::vector_path("mlkem/ML-KEM-1024-intermediate.txt")));
  std::string line;
  while (std::getline(in, line)) {
    // "name = value", where some lines give a value twice ("= {list} = hex")
    // or put a label between ("dkPKE = NTT(s) = hex").
    std::vector<std::string> parts;
    std::size_t start = 0, eq;
    // Splits at each " = ", spaces included. "dkPKE = NTT(s) = hex" becomes the three parts
    // "dkPKE", "NTT(s)" and "hex".
    while ((eq = line.find(" = ", start)) != std::string::npos) {
      parts.push_back(line.substr(start, eq - start));
      start = eq + 3;
    }
    parts.push_back(line.substr(start));
    // Blank lines and headings have no separator and are skipped.
    if (parts.size() < 2) continue;
    Value v;
    // Part 0 is the name. A braced list is read wherever it stands, but hex is read from the last
    // part alone, so a label in the middle is ignored.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      std::string body = parts[i];
      while (!body.empty() && (body.back() == '\r' || body.back() == ' ')) body.pop_back();
      if (!body.empty() && body.front() == '{') {
        // Cuts off both braces. This relies on the closing brace being the last character, which
        // is why trailing spaces and carriage returns were trimmed above.
        std::string list = body.substr(1, body.size() - 2);
        // Stream extraction stops at a comma, so the separators are turned into spaces.
        std::replace(list.begin(), list.end(), ',', ' ');
        std::istringstream ls(list);
        int x;
        while (ls >> x) v.coefficients.push_back(x);
      } else if (i + 1 == parts.size()) {
        v.bytes = ml_kem_test::hex(body);
      }
    }
    // Appending keeps repeated names in file order, which at() relies on for its occurrence index.
    out[parts[0]].push_back(std::move(v));
  }
  return out;
}

// Polynomials may hold other representatives of the same residue, so each coefficient is brought
// to canonical form before it is compared with the listed number.
std::vector<int> coefficients(const Poly& p) {
  std::vector<int> out;
  for (auto x : p) out.push_back(to_canonical(x));
  return out;
}

// Takes a copy, so the caller's polynomial keeps its unreduced form for the next stage.
Poly canonical(Poly p) {
  reduce(p);
  return p;
}

Bytes encode12(const PolyVec& v) {
  // 256 coefficients of 12 bits take 384 bytes, so a vector of four polynomials takes 1536.
  Bytes out(kPolyBytes * v.size());
  for (std::size_t i = 0; i < v.size(); ++i) byte_encode(12, canonical(v[i]), out.data() + kPolyBytes * i);
  return out;
}
Bytes encode12(const Poly& p) {
  Bytes out(kPolyBytes);
  byte_encode(12, canonical(p), out.data());
  return out;
}

class Intermediate : public ::testing::Test {
 protected:
  void SetUp() override {
    values_ = load();
    // Stops a test early when the file did not load, instead of letting each lookup fail on its
    // own.
    ASSERT_GT(values_.size(), 30u) << "intermediate value file missing or unreadable";
  }
  // A missing name or occurrence records a failure and returns an empty value, so the test goes on
  // without touching an invalid iterator. The value is static because a reference to it is
  // returned.
  const Value& at(const std::string& name, std::size_t occurrence = 0) {
    static const Value empty;
    auto it = values_.find(name);
    EXPECT_TRUE(it != values_.end() && it->second.size() > occurrence) << "no value " << name;
    if (it == values_.end() || it->second.size() <= occurrence) return empty;
    ++checked_;
    return it->second[occurrence];
  }
  // Fails a test in which no lookup succeeded, so a test cannot pass without having compared
  // anything.
  void TearDown() override { EXPECT_GT(checked_, 0); }

  std::map<std::string, std::vector<Value>> values_;
  int checked_ = 0;
};

// The file derives rho and sigma from d alone, as the draft standard did; the
// final standard appends k to d, which the seeded key-generation vectors
// check end to end. The stages here start from the file's rho and sigma.
TEST_F(Intermediate, KeyGenerationStages) {
  const Bytes rho_bytes = at("ρ").bytes, sigma_bytes = at("σ").bytes, z = at("z").bytes;
  ASSERT_EQ(rho_bytes.size(), 32u);
  ASSERT_EQ(sigma_bytes.size(), 32u);
  ASSERT_EQ(z.size(), 32u);
  std::span<const std::uint8_t, 32> rho(rho_bytes.data(), 32), sigma(sigma_bytes.data(), 32);

  Matrix a;
  expand_matrix(rho, a);
  EXPECT_EQ(coefficients(a[0][0]), at("A[0, 0]").coefficients);
  Bytes a_bytes, at_bytes;
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) {
      // One pass builds both encodings: [i][j] gives the matrix in row order and [j][i] gives its
      // transpose.
      const Bytes e = encode12(a[i][j]), t = encode12(a[j][i]);
      a_bytes.insert(a_bytes.end(), e.begin(), e.end());
      at_bytes.insert(at_bytes.end(), t.begin(), t.end());
    }
  EXPECT_EQ(a_bytes, at("A").bytes);
  EXPECT_EQ(at_bytes, at("A^T").bytes);

  PolyVec s, e;
  for (int i = 0; i < kK; ++i) {
    // The second argument separates the samples drawn from one seed: 0 to 3 for s and 4 to 7 for
    // e.
    sample_cbd2(sigma, static_cast<std::uint8_t>(i), s[i]);
    sample_cbd2(sigma, static_cast<std::uint8_t>(kK + i), e[i]);
  }
  EXPECT_EQ(coefficients(s[0]), at("s[0]").coefficients);
  EXPECT_EQ(encode12(s), at("s").bytes);
  EXPECT_EQ(encode12(e), at("e").bytes);

  // The transform works in place, so the plain forms of s and e had to be compared before this
  // point.
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  EXPECT_EQ(coefficients(s[0]), at("NTT(s[0])").coefficients);
  // The stored secret key is the transformed s, so the same bytes serve for both.
  EXPECT_EQ(encode12(s), at("dkPKE").bytes);
  EXPECT_EQ(encode12(e), at("NTT(e)").bytes);

  PolyVec t;
  for (int i = 0; i < kK; ++i) {
    // The product and e are both in the transform domain here, so they can be added directly. The
    // sum stays unreduced because encode12 reduces its own copy.
    t[i] = multiply_accumulate(a[i], s);
    for (int n = 0; n < 256; ++n) t[i][n] = static_cast<std::int16_t>(t[i][n] + e[i][n]);
  }
  EXPECT_EQ(encode12(t), at("t").bytes);

  // Encoded t followed by rho: 1536 + 32 = 1568 bytes.
  Bytes ek = encode12(t);
  ek.insert(ek.end(), rho_bytes.begin(), rho_bytes.end());
  EXPECT_EQ(ek, at("ek").bytes);
  std::uint8_t h[32];
  keccak::sha3_256(ek, h);
  EXPECT_EQ(Bytes(h, h + 32), at("H(ek)").bytes);
  // Secret vector, public key, hash of the public key, then z: 1536 + 1568 + 32 + 32 = 3168 bytes.
  Bytes dk = encode12(s);
  dk.insert(dk.end(), ek.begin(), ek.end());
  dk.insert(dk.end(), h, h + 32);
  dk.insert(dk.end(), z.begin(), z.end());
  EXPECT_EQ(dk, at("dk").bytes);
  EXPECT_TRUE(check_encapsulation_key(ek));
  EXPECT_TRUE(check_decapsulation_key(dk));
}

TEST_F(Intermediate, EncapsulationAndDecryptionStages) {
  const Bytes ek = at("ek").bytes, dk = at("dk").bytes, m = at("m").bytes, z = at("z").bytes;
  ASSERT_EQ(ek.size(), kEncapsulationKeyBytes);
  ASSERT_EQ(dk.size(), kDecapsulationKeyBytes);
  ASSERT_EQ(m.size(), 32u);

  std::uint8_t h[32], g[64];
  keccak::sha3_256(ek, h);
  // Hashes m followed by the public key hash. The first half of the output is the shared secret K
  // and the second half seeds the encryption noise.
  keccak::sha3_512(m, h, g);
  EXPECT_EQ(Bytes(g, g + 32), at("K").bytes);
  EXPECT_EQ(Bytes(g + 32, g + 64), at("r").bytes);
  std::span<const std::uint8_t, 32> r(g + 32, 32);

  Poly mu;
  // Bits are taken lowest first, so coefficient 10 comes from bit 2 of byte 1. A set bit becomes
  // 1665, which is q/2 rounded up, and a clear bit stays 0.
  for (int n = 0; n < 256; ++n) mu[n] = static_cast<std::int16_t>(decompress(1, (m[n / 8] >> (n % 8)) & 1));
  EXPECT_EQ(encode12(mu), at("μ").bytes);

  PolyVec y, e1;
  Poly e2;
  for (int i = 0; i < kK; ++i) {
    sample_cbd2(r, static_cast<std::uint8_t>(i), y[i]);
    sample_cbd2(r, static_cast<std::uint8_t>(kK + i), e1[i]);
  }
  // Continues the numbering after y (0 to 3) and e1 (4 to 7), so e2 uses 8.
  sample_cbd2(r, 2 * kK, e2);
  // The file uses the name "r" twice: first for the 32-byte seed, then for the vector sampled from
  // it.
  EXPECT_EQ(encode12(y), at("r", 1).bytes);
  EXPECT_EQ(encode12(e1), at("e1").bytes);
  EXPECT_EQ(encode12(e2), at("e2").bytes);
  for (auto& p : y) ntt(p);
  EXPECT_EQ(encode12(y), at("NTT(r)").bytes);

  Matrix a;
  // The matrix seed is the last 32 bytes of the public key, after the encoded t.
  expand_matrix(std::span<const std::uint8_t, 32>(ek.data() + kPolyBytes * kK, 32), a);
  PolyVec t, u;
  for (int i = 0; i < kK; ++i) byte_decode(12, ek.data() + kPolyBytes * i, t[i]);
  Bytes c1(32 * kDu * kK);
  for (int i = 0; i < kK; ++i) {
    PolyVec column;
    // Encryption multiplies by the transpose, so column i of the matrix is gathered to act as a
    // row.
    for (int j = 0; j < kK; ++j) column[j] = a[j][i];
    u[i] = multiply_accumulate(column, y);
    // e1 was never transformed, so the product has to leave the transform domain before the two
    // are added.
    inverse_ntt(u[i]);
    for (int n = 0; n < 256; ++n) u[i][n] = static_cast<std::int16_t>(u[i][n] + e1[i][n]);
    // Needed before compression, which casts to unsigned: an unreduced -1 would turn into 65535.
    reduce(u[i]);
  }
  EXPECT_EQ(encode12(u), at("u").bytes);
  EXPECT_EQ(coefficients(u[0]), at("u[0]").coefficients);
  for (int i = 0; i < kK; ++i) {
    Poly cu;
    for (int n = 0; n < 256; ++n) cu[n] = static_cast<std::int16_t>(compress(kDu, static_cast<std::uint16_t>(u[i][n])));
    if (i == 0) {
      EXPECT_EQ(coefficients(cu), at("compress(u[0])").coefficients);
    }
    // At 11 bits each polynomial takes 352 bytes, so the four fill the 1408 bytes of c1.
    byte_encode(kDu, cu, c1.data() + 32 * kDu * i);
  }
  EXPECT_EQ(c1, at("c1").bytes);

  Poly v = multiply_accumulate(t, y);
  inverse_ntt(v);
  for (int n = 0; n < 256; ++n) v[n] = static_cast<std::int16_t>(v[n] + e2[n] + mu[n]);
  reduce(v);
  EXPECT_EQ(coefficients(v), at("v").coefficients);
  Poly cv;
  for (int n = 0; n < 256; ++n) cv[n] = static_cast<std::int16_t>(compress(kDv, static_cast<std::uint16_t>(v[n])));
  EXPECT_EQ(coefficients(cv), at("compress(v)").coefficients);
  Bytes c2(32 * kDv);
  byte_encode(kDv, cv, c2.data());
  EXPECT_EQ(c2, at("c2").bytes);

  Bytes c(kCiphertextBytes), key(32);
  // The complete operation, run on the same m, has to reproduce what the stages gave.
  encapsulate(ek.data(), std::span<const std::uint8_t, 32>(m.data(), 32), c.data(), key.data());
  EXPECT_EQ(c, at("c").bytes);
  EXPECT_EQ(key, at("K").bytes);

  // Decryption side.
  PolyVec ud, s;
  for (int i = 0; i < kK; ++i) {
    byte_decode(kDu, c.data() + 32 * kDu * i, ud[i]);
    // Compression loses low bits, so the result only approximates u and is compared with its own
    // entry in the file.
    for (auto& x : ud[i]) x = static_cast<std::int16_t>(decompress(kDu, static_cast<std::uint16_t>(x)));
    // The secret is stored already transformed, so unlike ud it gets no ntt call below.
    byte_decode(12, dk.data() + kPolyBytes * i, s[i]);
  }
  EXPECT_EQ(encode12(ud), at("uᵈ").bytes);
  for (auto& p : ud) ntt(p);
  EXPECT_EQ(encode12(ud), at("NTT(uᵈ)").bytes);
  Poly vd;
  byte_decode(kDv, c.data() + 32 * kDu * kK, vd);
  for (auto& x : vd) x = static_cast<std::int16_t>(decompress(kDv, static_cast<std::uint16_t>(x)));
  EXPECT_EQ(encode12(vd), at("vᵈ").bytes);
  Poly w = multiply_accumulate(s, ud);
  inverse_ntt(w);
  // Subtracting the product from vd leaves the message plus small noise. Negative results are fine
  // here because encode12 reduces them.
  for (int n = 0; n < 256; ++n) w[n] = static_cast<std::int16_t>(vd[n] - w[n]);
  EXPECT_EQ(encode12(w), at("w").bytes);

  std::uint8_t mprime[32];
  pke_decrypt(dk.data(), c.data(), mprime);
  EXPECT_EQ(Bytes(mprime, mprime + 32), m);

  std::uint8_t kbar[32];
  // This is the secret returned for a rejected ciphertext. The ciphertext here is valid, so
  // decapsulate below has to return K instead.
  keccak::shake256(z, c, kbar);
  EXPECT_EQ(Bytes(kbar, kbar + 32), at("KBar").bytes);
  decapsulate(dk.data(), c.data(), key.data());
  EXPECT_EQ(key, at("K").bytes);
}

}  // namespace
}  // namespace ml_kem_core::fips203
