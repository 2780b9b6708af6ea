// The key-pair, encapsulation and decapsulation operations: the order of the
// checks, implicit rejection, and how the kinds are reported.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ml_kem_core/error.hpp"
#include "ml_kem_core/kem.hpp"
#include "test_support.hpp"

namespace ml_kem_core {
namespace {

using ml_kem_test::Bytes;

// One pair for the tests that need a valid key but not a fresh one.
const KeyPair& shared_pair() {
  static const KeyPair kp = *kem::generate_key_pair();
  return kp;
}

TEST(Kem, GeneratedPairsRoundTripAndDiffer) {
  auto a = kem::generate_key_pair();
  auto b = kem::generate_key_pair();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->public_key.size(), public_key_size);
  EXPECT_EQ(a->private_key.size(), private_key_size);
  EXPECT_NE(a->public_key, b->public_key);
  // The private key embeds the public key after the secret vector.
  EXPECT_TRUE(std::equal(a->public_key.begin(), a->public_key.end(), a->private_key.begin() + 1536));

  auto enc = kem::encapsulate(a->public_key);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ciphertext.size(), kem_ciphertext_size);
  EXPECT_EQ(enc->shared_secret.size(), shared_secret_size);
  auto dec = kem::decapsulate(a->private_key, enc->ciphertext);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, enc->shared_secret);
  // Decapsulating with the wrong key succeeds and returns an unrelated secret, so a mismatch
  // cannot be seen from the result type.
  auto other = kem::decapsulate(b->private_key, enc->ciphertext);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, enc->shared_secret);
}

TEST(Kem, EncapsulationRefusesBadPublicKeys) {
  const Bytes& pk = shared_pair().public_key;
  // Three wrong lengths, then two keys of the right length whose coefficients are out of range.
  const Bytes cases[] = {Bytes{}, Bytes(pk.begin(), pk.end() - 1), [&] {
                           Bytes b = pk;
                           b.push_back(0);
                           return b;
                         }(),
                         Bytes(1568, 0xFF), [&] {
                           // First coefficient set to exactly q.
                           Bytes b = pk;
                           // The first coefficient is byte 0 plus the low four bits of byte 1
                           // shifted up by eight: 0x01 + 0xD00 = 3329, the smallest value that
                           // must be refused. The high four bits of byte 1 belong to the next
                           // coefficient and are kept.
                           b[0] = 0x01;
                           b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | 0x0D);
                           return b;
                         }()};
  for (const auto& key : cases) {
    auto r = kem::encapsulate(key);
    ASSERT_FALSE(r) << "size " << key.size();
    EXPECT_EQ(r.error(), MlKemError::InvalidKey);
  }
}

TEST(Kem, DecapsulationChecksInOrder) {
  const KeyPair& kp = shared_pair();
  const Bytes ct = kem::encapsulate(kp.public_key)->ciphertext;
  Bytes bad_hash = kp.private_key;
  // Byte 3104 is the first byte of the stored hash, at 1536 + 1568.
  bad_hash[3104] ^= 0x01;
  Bytes bad_embedded = kp.private_key;
  // Byte 2000 lies in the embedded public key, which covers 1536 to 3103, so the stored hash no
  // longer matches it.
  bad_embedded[2000] ^= 0x01;
  struct Case {
    const char* what;
    Bytes sk, ct;
    MlKemError expected;
  };
  // Entries with two faults pin down the order: key length is reported before ciphertext length,
  // and ciphertext length before the hash check.
  const Case cases[] = {
      {"short key and short ciphertext", Bytes(3167, 1), Bytes(1567, 1), MlKemError::InvalidKey},
      {"long key", Bytes(3169, 1), ct, MlKemError::InvalidKey},
      {"short ciphertext", kp.private_key, Bytes(1567, 1), MlKemError::InvalidCiphertext},
      {"long ciphertext", kp.private_key, Bytes(1569, 1), MlKemError::InvalidCiphertext},
      {"wrong length ciphertext beats bad hash", bad_hash, Bytes(1567, 1), MlKemError::InvalidCiphertext},
      {"stored hash changed", bad_hash, ct, MlKemError::InvalidKey},
      {"embedded public key changed", bad_embedded, ct, MlKemError::InvalidKey},
  };
  for (const auto& c : cases) {
    auto r = kem::decapsulate(c.sk, c.ct);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
}

// A modified ciphertext gives SHAKE256(z || c), not an error and not the
// real secret.
TEST(Kem, TamperedCiphertextGivesTheRejectionSecret) {
  const KeyPair& kp = shared_pair();
  auto enc = kem::encapsulate(kp.public_key);
  ASSERT_TRUE(enc);
  // The first and last byte of each ciphertext part: the compressed vector covers 0 to 1407 and
  // the compressed polynomial 1408 to 1567.
  for (std::size_t pos : {std::size_t{0}, std::size_t{1407}, std::size_t{1408}, std::size_t{1567}}) {
    Bytes c = enc->ciphertext;
    c[pos] ^= 0x80;
    auto k = kem::decapsulate(kp.private_key, c);
    // A value must come back, since an error would reveal that the ciphertext was rejected.
    ASSERT_TRUE(k) << pos;
    EXPECT_NE(*k, enc->shared_secret);

    Bytes expected(32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr);
    // z is the last 32 bytes of the private key, 3136 to 3167.
    EVP_DigestUpdate(ctx, kp.private_key.data() + 3136, 32);
    EVP_DigestUpdate(ctx, c.data(), c.size());
    // SHAKE has no fixed digest size, so the output length is passed explicitly.
    EVP_DigestFinalXOF(ctx, expected.data(), expected.size());
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(*k, expected) << pos;
  }
}

TEST(Kem, KindsReportAsCryptoErrors) {
  // InvalidCiphertext and DecryptionFailed share one message, so the text does not tell them
  // apart.
  const std::pair<MlKemError, const char*> table[] = {
      {MlKemError::InvalidKey, "invalid key"},
      {MlKemError::InvalidCiphertext, "decryption failed"},
      {MlKemError::DecryptionFailed, "decryption failed"},
      {MlKemError::RandomnessFailure, "randomness failure"},
      {MlKemError::CryptoFailure, "crypto failure"},
  };
  for (const auto& [kind, message] : table)
    EXPECT_EQ(crypto_core::error::message(to_crypto_error(kind)), message);
}

}  // namespace
}  // namespace ml_kem_core
