// Published ML-KEM-1024 vectors: every valid case byte for byte, every invalid
// case refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include "crypto.hpp"
#include "fips203.hpp"
#include "ml_kem_core/hybrid.hpp"
#include "ml_kem_core/kem.hpp"
#include "test_support.hpp"

namespace ml_kem_core {
namespace {

using ml_kem_test::Bytes;
using ml_kem_test::hex;
using ml_kem_test::str;

// Labels failures through SCOPED_TRACE: id 7 gives "tcId 7 " and then the comment, and an absent
// or non-integer id shows as "?".
std::string case_name(const support::Json& t) {
  const auto* id = t.find("tcId");
  return "tcId " + (id && id->is_integer() ? std::to_string(id->as_int()) : std::string("?")) + " " +
         str(t, "comment");
}

// The fixed-size span is built from the pointer alone, so the seed must already be known to hold
// 64 bytes; each caller tests that first.
KeyPair keypair_from_seed(const Bytes& seed) {
  return crypto::kem_generate_key_pair(std::span<const std::uint8_t, 64>(seed.data(), 64));
}

TEST(MlKemVectors, KeyGenerationFromSeed) {
  const auto doc = ml_kem_test::load_json("wycheproof/mlkem_1024_keygen_seed_test.json");
  int ran = 0;
  ml_kem_test::for_each_test(doc, [&](const support::Json&, const support::Json& t) {
    SCOPED_TRACE(case_name(t));
    // A failed ASSERT inside the lambda returns from the lambda only, so the walk goes on with the
    // next test.
    ASSERT_EQ(str(t, "result"), "valid");
    const Bytes seed = hex(str(t, "seed"));
    ASSERT_EQ(seed.size(), 64u);
    const KeyPair kp = keypair_from_seed(seed);
    EXPECT_EQ(kp.public_key, hex(str(t, "ek")));
    EXPECT_EQ(kp.private_key, hex(str(t, "dk")));
    ++ran;
  });
  // Without this, a file with no tests in it would pass with nothing compared.
  EXPECT_GT(ran, 0);
  RecordProperty("cases", ran);
}

TEST(MlKemVectors, EncapsulationAndKeyCheck) {
  const auto doc = ml_kem_test::load_json("wycheproof/mlkem_1024_encaps_test.json");
  int valid = 0, invalid = 0;
  ml_kem_test::for_each_test(doc, [&](const support::Json&, const support::Json& t) {
    SCOPED_TRACE(case_name(t));
    const Bytes ek = hex(str(t, "ek"));
    const Bytes m = hex(str(t, "m"));
    // Checked for valid and invalid cases alike, before the 32-byte span below is made from the
    // raw pointer.
    ASSERT_EQ(m.size(), 32u);
    if (str(t, "result") == "valid") {
      ASSERT_TRUE(fips203::check_encapsulation_key(ek));
      // This call takes m from the vector, which makes the ciphertext and secret repeatable;
      // kem::encapsulate takes only the key, so below it is used just for its refusal.
      auto r = crypto::kem_encapsulate(ek, std::span<const std::uint8_t, 32>(m.data(), 32));
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->ciphertext, hex(str(t, "c")));
      EXPECT_EQ(r->shared_secret, hex(str(t, "K")));
      ++valid;
    } else {
      EXPECT_FALSE(fips203::check_encapsulation_key(ek));
      auto r = kem::encapsulate(ek);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), MlKemError::InvalidKey);
      ++invalid;
    }
  });
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  RecordProperty("cases", valid + invalid);
}

TEST(MlKemVectors, DecapsulationKeyAndCiphertextChecks) {
  const auto doc = ml_kem_test::load_json("wycheproof/mlkem_1024_semi_expanded_decaps_test.json");
  int valid = 0, invalid = 0;
  ml_kem_test::for_each_test(doc, [&](const support::Json&, const support::Json& t) {
    SCOPED_TRACE(case_name(t));
    const Bytes dk = hex(str(t, "dk"));
    const Bytes c = hex(str(t, "c"));
    auto k = kem::decapsulate(dk, c);
    if (str(t, "result") == "valid") {
      ASSERT_TRUE(k.has_value());
      EXPECT_EQ(*k, hex(str(t, "K")));
      ++valid;
      // Leaves the lambda for this case only; what follows handles the refused ones.
      return;
    }
    ASSERT_FALSE(k.has_value());
    // The flag decides which error is due: a wrong ciphertext length must be blamed on the
    // ciphertext, and any other refusal must carry one of the two key flags and be blamed on the
    // key.
    if (ml_kem_test::has_flag(t, "IncorrectCiphertextLength")) {
      EXPECT_EQ(k.error(), MlKemError::InvalidCiphertext);
    } else {
      EXPECT_TRUE(ml_kem_test::has_flag(t, "IncorrectDecapsulationKeyLength") ||
                  ml_kem_test::has_flag(t, "InvalidDecapsulationKey"));
      EXPECT_EQ(k.error(), MlKemError::InvalidKey);
    }
    ++invalid;
  });
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  RecordProperty("cases", valid + invalid);
}

TEST(MlKemVectors, KeyGenerationThenDecapsulation) {
  const auto doc = ml_kem_test::load_json("wycheproof/mlkem_1024_test.json");
  int valid = 0, invalid = 0;
  ml_kem_test::for_each_test(doc, [&](const support::Json&, const support::Json& t) {
    SCOPED_TRACE(case_name(t));
    const Bytes seed = hex(str(t, "seed"));
    const Bytes c = hex(str(t, "c"));
    const bool is_valid = str(t, "result") == "valid";
    if (seed.size() != 64) {
      // A seed of the wrong length cannot make a key: that is the refusal.
      EXPECT_FALSE(is_valid);
      ++invalid;
      return;
    }
    const KeyPair kp = keypair_from_seed(seed);
    // The key is compared only when the vector has one, since str would turn a missing field into
    // "" and the comparison would fail.
    if (t.contains("ek")) {
      EXPECT_EQ(kp.public_key, hex(str(t, "ek")));
    }
    auto k = kem::decapsulate(kp.private_key, c);
    if (is_valid) {
      ASSERT_TRUE(k.has_value());
      EXPECT_EQ(*k, hex(str(t, "K")));
      ++valid;
    } else {
      // The private key was just derived from a 64-byte seed, so the refusal must name the
      // ciphertext.
      ASSERT_FALSE(k.has_value());
      EXPECT_EQ(k.error(), MlKemError::InvalidCiphertext);
      ++invalid;
    }
  });
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  RecordProperty("cases", valid + invalid);
}

// Ciphertexts whose re-encryption differs only after a zero byte: a compare
// that stops at the first zero would accept them.
TEST(MlKemVectors, ImplicitRejectionIsNotAnEarlyExitCompare) {
  const std::string text = ml_kem_test::read_text(ml_kem_test::vector_path("mlkem/ML-KEM-1024-strcmp.txt"));
  ASSERT_FALSE(text.empty());
  std::istringstream in(text);
  std::string line;
  Bytes dk, c;
  int ran = 0;
  while (std::getline(in, line)) {
    // Only "name = value" lines count. For "c = 0a1b" eq is 1, so the name is "c" and the value
    // starts at index 4, past the three-character separator.
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const Bytes value = hex(line.substr(eq + 3));
    // dk and c are held until a K line arrives, which triggers the check, so both must come before
    // K in the file.
    if (name == "dk") dk = value;
    if (name == "c") c = value;
    if (name == "K") {
      auto k = kem::decapsulate(dk, c);
      // ML-KEM answers a well-formed ciphertext that fails re-encryption with a substitute secret,
      // not an error, so success is expected here and the value of K tells the outcomes apart.
      ASSERT_TRUE(k.has_value());
      EXPECT_EQ(*k, value);
      ++ran;
    }
  }
  EXPECT_GT(ran, 0);
}

TEST(MlKemVectors, ModulusCheckRefusesUnreducedKeys) {
  gzFile f = gzopen(ml_kem_test::vector_path("mlkem/ML-KEM-1024-modulus.txt.gz").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[1 << 16];
  // gzread returns the byte count, 0 at the end and a negative number on error, so the result must
  // stay signed for the loop to stop on both.
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  std::istringstream in(text);
  std::string line;
  int ran = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const Bytes ek = hex(line);
    // The length is right for every key here, so the refusals below cannot be put down to a size
    // check.
    ASSERT_EQ(ek.size(), 1568u);
    EXPECT_FALSE(fips203::check_encapsulation_key(ek)) << "line " << ran + 1;
    auto r = kem::encapsulate(ek);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MlKemError::InvalidKey);
    // Keys 0, 100, 200 and so on also go through the hybrid layer, which must pass on the same
    // InvalidKey.
    if (ran % 100 == 0) {
      const Bytes plaintext = {1, 2, 3};
      auto h = hybrid::encrypt(ek, plaintext);
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error(), MlKemError::InvalidKey);
    }
    ++ran;
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace ml_kem_core
