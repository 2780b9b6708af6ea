#include "crypto_core/rsa.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <iostream>

#include "keys.hpp"
#include "rsa_oaep.hpp"
#include "vectors.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::error::Error;
namespace rsa = crypto_core::rsa;
using crypto_core_test::hex;
using crypto_core_test::test_key_pair;

TEST(Rsa, WycheproofOaep4096Sha256) {
  auto doc = crypto_core_test::load_vectors(
      "wycheproof/rsa_oaep_4096_sha256_mgf1sha256_test.json");
  ASSERT_TRUE(doc.is_object());
  int valid = 0, invalid = 0;
  for (const auto& group : doc.find("testGroups")->items()) {
    ASSERT_EQ(crypto_core_test::str(group, "sha"), "SHA-256");
    ASSERT_EQ(crypto_core_test::str(group, "mgfSha"), "SHA-256");
    Bytes pkcs8 = hex(group, "privateKeyPkcs8");
    for (const auto& t : group.find("tests")->items()) {
      SCOPED_TRACE("tcId " + std::to_string(t.find("tcId")->as_uint()));
      Bytes ct = hex(t, "ct"), msg = hex(t, "msg"), label = hex(t, "label");
      auto out = rsa::detail::oaep_decrypt(pkcs8, ct, label);
      const std::string& result = crypto_core_test::str(t, "result");
      if (result == "valid") {
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, msg);
        if (label.empty()) {
          EXPECT_EQ(rsa::decrypt(pkcs8, ct).value(), msg);
        }
        ++valid;
      } else {
        ASSERT_EQ(result, "invalid");
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), Error::DecryptionFailed);
        if (label.empty()) {
          EXPECT_EQ(rsa::decrypt(pkcs8, ct).error(), Error::DecryptionFailed);
        }
        ++invalid;
      }
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  std::cout << "rsa-oaep vectors: " << valid << " valid, " << invalid << " invalid\n";
}

TEST(Rsa, GeneratedPairIs4096BitsWithExponent65537) {
  const auto& pair = test_key_pair();
  ASSERT_FALSE(pair.public_key.empty());
  const unsigned char* p = pair.public_key.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(pair.public_key.size()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(p, pair.public_key.data() + pair.public_key.size());
  EXPECT_TRUE(EVP_PKEY_is_a(key, "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(key), 4096);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  EVP_PKEY_free(key);
  // The private half is PKCS#8, which the public parser refuses.
  EXPECT_EQ(rsa::encrypt(pair.private_key, Bytes(32, 1)).error(), Error::InvalidKey);
}

TEST(Rsa, RoundTripAndPlaintextLimit) {
  const auto& pair = test_key_pair();
  for (std::size_t n : {0u, 1u, 32u, 446u}) {
    SCOPED_TRACE(n);
    Bytes msg(n, 0xA5);
    auto ct = rsa::encrypt(pair.public_key, msg);
    ASSERT_TRUE(ct.has_value());
    EXPECT_EQ(ct->size(), 512u);
    EXPECT_EQ(rsa::decrypt(pair.private_key, *ct).value(), msg);
  }
  // Randomised padding: the same key twice gives different ciphertexts.
  EXPECT_NE(rsa::encrypt(pair.public_key, Bytes(32, 1)).value(),
            rsa::encrypt(pair.public_key, Bytes(32, 1)).value());
  // 447 bytes are refused before the key is looked at.
  EXPECT_EQ(rsa::encrypt(pair.public_key, Bytes(447, 0)).error(), Error::InvalidInput);
  EXPECT_EQ(rsa::encrypt(Bytes{}, Bytes(447, 0)).error(), Error::InvalidInput);
  EXPECT_EQ(rsa::encrypt(Bytes(3, 0), Bytes(5000, 0)).error(), Error::InvalidInput);
}

TEST(Rsa, KeysOfTheWrongKindOrDamaged) {
  const auto& pair = test_key_pair();
  Bytes ct = rsa::encrypt(pair.public_key, Bytes(32, 7)).value();
  Bytes pub_trailing = pair.public_key;
  pub_trailing.push_back(0);
  Bytes priv_trailing = pair.private_key;
  priv_trailing.push_back(0);
  Bytes pub_cut(pair.public_key.begin(), pair.public_key.end() - 1);
  Bytes priv_cut(pair.private_key.begin(), pair.private_key.end() - 1);
  struct Case {
    const char* what;
    const Bytes& key;
  };
  const Case bad_public[] = {{"empty", Bytes{}},
                             {"pkcs8 private key", pair.private_key},
                             {"trailing byte", pub_trailing},
                             {"truncated", pub_cut}};
  for (const auto& c : bad_public) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rsa::encrypt(c.key, Bytes(32, 1)).error(), Error::InvalidKey);
  }
  const Case bad_private[] = {{"empty", Bytes{}},
                              {"spki public key", pair.public_key},
                              {"trailing byte", priv_trailing},
                              {"truncated", priv_cut}};
  for (const auto& c : bad_private) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rsa::decrypt(c.key, ct).error(), Error::InvalidKey);
  }
  // A good key that is not the right one, and damaged ciphertexts.
  EXPECT_EQ(rsa::decrypt(crypto_core_test::other_key_pair().private_key, ct).error(),
            Error::DecryptionFailed);
  Bytes flipped = ct;
  flipped[100] ^= 1;
  EXPECT_EQ(rsa::decrypt(pair.private_key, flipped).error(), Error::DecryptionFailed);
  EXPECT_EQ(rsa::decrypt(pair.private_key, Bytes(ct.begin(), ct.end() - 1)).error(),
            Error::DecryptionFailed);
  EXPECT_EQ(rsa::decrypt(pair.private_key, Bytes{}).error(), Error::DecryptionFailed);
}

}  // namespace

namespace {

TEST(Rsa, SignaturesProveTheKeyAndTheMessage) {
  const auto& pair = crypto_core_test::test_key_pair();
  const auto& other = crypto_core_test::other_key_pair();
  const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  auto sig = rsa::sign(pair.private_key, msg);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->size(), 512u);
  EXPECT_TRUE(rsa::verify(pair.public_key, msg, *sig));
  // Salted: two signatures differ, both verify.
  auto again = rsa::sign(pair.private_key, msg).value();
  EXPECT_NE(again, *sig);
  EXPECT_TRUE(rsa::verify(pair.public_key, msg, again));
  Bytes flipped = *sig;
  flipped[7] ^= 1;
  Bytes longer = msg;
  longer.push_back('!');
  struct Case {
    const char* what;
    const Bytes& key;
    const Bytes& message;
    const Bytes& signature;
  };
  const Bytes empty;
  const Case refused[] = {{"another key", other.public_key, msg, *sig},
                          {"another message", pair.public_key, longer, *sig},
                          {"a damaged signature", pair.public_key, msg, flipped},
                          {"no signature", pair.public_key, msg, empty},
                          {"a private key as public key", pair.private_key, msg, *sig},
                          {"no key", empty, msg, *sig}};
  for (const auto& c : refused) EXPECT_FALSE(rsa::verify(c.key, c.message, c.signature)) << c.what;
  EXPECT_EQ(rsa::sign(pair.public_key, msg).error(), Error::InvalidKey);
  EXPECT_EQ(rsa::sign(Bytes{}, msg).error(), Error::InvalidKey);
}

}  // namespace
