// Hybrid encryption: sizes, freshness, and that every damaged or mismatched
// input fails as DecryptionFailed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "ml_kem_core/hybrid.hpp"
#include "ml_kem_core/kem.hpp"
#include "test_support.hpp"

namespace ml_kem_core {
namespace {

using ml_kem_test::Bytes;

// Generated on first use and kept for the whole run, so the tests share one key generation.
const KeyPair& pair_a() {
  static const KeyPair kp = *kem::generate_key_pair();
  return kp;
}
// A second, unrelated pair that serves as the wrong key.
const KeyPair& pair_b() {
  static const KeyPair kp = *kem::generate_key_pair();
  return kp;
}

TEST(Hybrid, RoundTripsEveryLength) {
  // Covers empty input, both sides of the 16-byte AES block, and two long inputs, one of them
  // above 65536 bytes.
  for (std::size_t n : {0, 1, 15, 16, 17, 4096, 70000}) {
    Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 31);
    auto ct = hybrid::encrypt(pair_a().public_key, plaintext);
    ASSERT_TRUE(ct) << n;
    // The tag is stored at the end of the ciphertext field, so an empty plaintext still gives
    // tag_size bytes.
    EXPECT_EQ(ct->ciphertext.size(), n + tag_size);
    EXPECT_EQ(ct->nonce.size(), nonce_size);
    EXPECT_EQ(ct->salt.size(), salt_size);
    EXPECT_EQ(ct->kem_ciphertext.size(), kem_ciphertext_size);
    auto back = hybrid::decrypt(pair_a().private_key, *ct);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, plaintext);
    // Opened in the record's own buffer, which it hands back.
    const std::uint8_t* buffer = ct->ciphertext.data();
    // This call consumes the record, so the borrowing decrypt has to run before it and the buffer
    // address has to be taken earlier.
    auto owned = hybrid::decrypt_owned(pair_a().private_key, std::move(*ct));
    ASSERT_TRUE(owned) << n;
    EXPECT_EQ(*owned, plaintext);
    // An empty vector's data pointer carries no meaning, so the address is compared just for
    // non-empty plaintexts.
    if (n > 0) {
      EXPECT_EQ(owned->data(), buffer);
    }
  }
}

TEST(Hybrid, EncryptionsDifferInEveryField) {
  const Bytes plaintext = {'s', 'a', 'm', 'e'};
  auto a = hybrid::encrypt(pair_a().public_key, plaintext);
  auto b = hybrid::encrypt(pair_a().public_key, plaintext);
  ASSERT_TRUE(a && b);
  // Key and plaintext are the same in both calls, so the differences can come from nothing but
  // fresh randomness per call.
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->kem_ciphertext, b->kem_ciphertext);
}

// Recomputes the key and opens the AEAD with OpenSSL alone: catches a wrong
// label, salt use or field order that a round trip would hide.
TEST(Hybrid, KeyScheduleMatchesIndependentDerivation) {
  const Bytes plaintext = {'h', 'e', 'l', 'l', 'o'};
  auto ct = hybrid::encrypt(pair_a().public_key, plaintext);
  ASSERT_TRUE(ct);
  auto ss = kem::decapsulate(pair_a().private_key, ct->kem_ciphertext);
  ASSERT_TRUE(ss);

  // 32 bytes, the key size of AES-256.
  Bytes key(32);
  // The HKDF context runs extract and expand together by default, so the one derive call below
  // does both.
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(kctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_md(kctx, EVP_sha256()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(kctx, ct->salt.data(), static_cast<int>(ct->salt.size())), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(kctx, ss->data(), static_cast<int>(ss->size())), 1);
  const std::string label = "ML-KEM-1024-AES-GCM";
  // The label goes in with its explicit length, so no terminating zero byte becomes part of the
  // info.
  ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(kctx, reinterpret_cast<const unsigned char*>(label.data()),
                                        static_cast<int>(label.size())),
            1);
  // Holds the buffer size going in and the number of derived bytes coming out.
  std::size_t key_len = key.size();
  ASSERT_EQ(EVP_PKEY_derive(kctx, key.data(), &key_len), 1);
  EVP_PKEY_CTX_free(kctx);

  // The last 16 bytes are the GCM tag. Five bytes of plaintext give a 21-byte field, so n is 5
  // here.
  const std::size_t n = ct->ciphertext.size() - 16;
  Bytes out(n);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  // No IV length is set, so OpenSSL reads its GCM default of 12 bytes from the nonce.
  ASSERT_EQ(EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), ct->nonce.data()), 1);
  ASSERT_EQ(EVP_DecryptUpdate(c, out.data(), &len, ct->ciphertext.data(), static_cast<int>(n)), 1);
  // The control call takes a non-const pointer, hence the cast. The tag has to be in place before
  // the final step, which is where it is verified.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(ct->ciphertext.data() + n)), 1);
  // No associated data was supplied, so this succeeds only if encryption authenticated none
  // either.
  EXPECT_EQ(EVP_DecryptFinal_ex(c, out.data() + len, &len), 1);
  EVP_CIPHER_CTX_free(c);
  EXPECT_EQ(out, plaintext);
}

TEST(Hybrid, DamagedOrMismatchedInputFailsAsDecryptionFailed) {
  const Bytes plaintext(40, 0x42);
  const HybridCiphertext good = *hybrid::encrypt(pair_a().public_key, plaintext);
  Bytes bad_hash = pair_a().private_key;
  // Byte 3110 falls in the stored public key hash, which follows the 1536-byte secret vector and
  // the 1568-byte public key and so covers 3104 to 3135.
  bad_hash[3110] ^= 0x04;

  struct Case {
    const char* what;
    void (*mutate)(HybridCiphertext&);
  };
  // The wrong sizes come first, then single flipped bits. A flipped KEM ciphertext bit raises no
  // error in decapsulation itself; it produces another secret, and the failure shows up at the
  // tag.
  const Case field_cases[] = {
      {"11-byte nonce", [](HybridCiphertext& c) { c.nonce.pop_back(); }},
      {"13-byte nonce", [](HybridCiphertext& c) { c.nonce.push_back(0); }},
      {"15-byte salt", [](HybridCiphertext& c) { c.salt.pop_back(); }},
      {"17-byte salt", [](HybridCiphertext& c) { c.salt.push_back(0); }},
      {"1567-byte KEM ciphertext", [](HybridCiphertext& c) { c.kem_ciphertext.pop_back(); }},
      {"1569-byte KEM ciphertext", [](HybridCiphertext& c) { c.kem_ciphertext.push_back(0); }},
      {"KEM ciphertext bit", [](HybridCiphertext& c) { c.kem_ciphertext[100] ^= 0x01; }},
      {"salt bit", [](HybridCiphertext& c) { c.salt[0] ^= 0x01; }},
      {"nonce bit", [](HybridCiphertext& c) { c.nonce[11] ^= 0x80; }},
      {"ciphertext bit", [](HybridCiphertext& c) { c.ciphertext[0] ^= 0x01; }},
      {"tag bit", [](HybridCiphertext& c) { c.ciphertext.back() ^= 0x01; }},
      {"truncated tag", [](HybridCiphertext& c) { c.ciphertext.resize(10); }},
      {"empty ciphertext", [](HybridCiphertext& c) { c.ciphertext.clear(); }},
  };
  for (const auto& c : field_cases) {
    // Each case starts from a fresh copy, so damage does not add up.
    HybridCiphertext damaged = good;
    c.mutate(damaged);
    auto r = hybrid::decrypt(pair_a().private_key, damaged);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), MlKemError::DecryptionFailed) << c.what;
    // The borrowing call above needs the record intact, so the move comes last.
    auto owned = hybrid::decrypt_owned(pair_a().private_key, std::move(damaged));
    ASSERT_FALSE(owned) << c.what;
    EXPECT_EQ(owned.error(), MlKemError::DecryptionFailed) << c.what;
  }

  // The other valid key passes the key checks and fails at the tag, while the remaining three are
  // malformed. Callers must see the same error for both kinds.
  const std::pair<const char*, Bytes> key_cases[] = {
      {"another valid private key", pair_b().private_key},
      {"3167-byte private key", Bytes(pair_a().private_key.begin(), pair_a().private_key.end() - 1)},
      {"stored hash changed", bad_hash},
      {"empty private key", Bytes{}},
  };
  for (const auto& [what, key] : key_cases) {
    auto r = hybrid::decrypt(key, good);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), MlKemError::DecryptionFailed) << what;
    // Passes a temporary copy, since good is needed again for later cases and the final check.
    auto owned = hybrid::decrypt_owned(key, HybridCiphertext(good));
    ASSERT_FALSE(owned) << what;
    EXPECT_EQ(owned.error(), MlKemError::DecryptionFailed) << what;
  }
  // The untouched record still opens.
  EXPECT_EQ(*hybrid::decrypt(pair_a().private_key, good), plaintext);
}

TEST(Hybrid, EncryptionRefusesBadPublicKeys) {
  const Bytes plaintext = {1};
  // The first key has the right length, but its coefficients all read 0xFFF = 4095, above q =
  // 3329. The other two have the wrong length.
  for (const Bytes& key : {Bytes(1568, 0xFF), Bytes{}, Bytes(1567, 0)}) {
    auto r = hybrid::encrypt(key, plaintext);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MlKemError::InvalidKey);
  }
}

}  // namespace
}  // namespace ml_kem_core
