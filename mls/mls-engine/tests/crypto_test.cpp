/*
 * Tests the cryptographic primitives against published answers and against altered input. The
 * labelled operations run on a vector file, HPKE is sealed and opened with a fresh key while one
 * input at a time is changed, and HKDF and HMAC use fixed cases. ASSERT guards the results that
 * are dereferenced afterwards, since reading the value of a failed result would be undefined;
 * EXPECT lets the remaining checks go on.
 */
#include <gtest/gtest.h>

#include "crypto.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

using test::hex;
namespace c = crypto;

TEST(CryptoBasics, PublishedVectorsForSuite1) {
  auto cases = test::load_vectors("crypto-basics.json");
  test::CaseCount count{"crypto-basics.json"};
  for (const auto& v : cases.items()) {
    // Only entries for cipher suite 1 are run; the others are counted as skipped so that the tally
    // still covers them.
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    const auto& rh = v["ref_hash"];
    EXPECT_EQ(c::ref_hash(rh["label"].str(), rh["value"].bytes()), rh["out"].bytes());

    const auto& ewl = v["expand_with_label"];
    auto expanded = c::expand_with_label(ewl["secret"].bytes(), ewl["label"].str(), ewl["context"].bytes(),
                                         ewl["length"].u());
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, ewl["out"].bytes());

    const auto& ds = v["derive_secret"];
    auto derived = c::derive_secret(ds["secret"].bytes(), ds["label"].str());
    ASSERT_TRUE(derived);
    EXPECT_EQ(*derived, ds["out"].bytes());

    const auto& dts = v["derive_tree_secret"];
    auto tree = c::derive_tree_secret(dts["secret"].bytes(), dts["label"].str(),
                                      dts["generation"].u32(), dts["length"].u());
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, dts["out"].bytes());

    const auto& swl = v["sign_with_label"];
    auto pub = c::ed25519_public(swl["priv"].bytes());
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, swl["pub"].bytes());
    EXPECT_TRUE(c::verify_with_label(swl["pub"].bytes(), swl["label"].str(), swl["content"].bytes(),
                                     swl["signature"].bytes()));
    auto sig = c::sign_with_label(swl["priv"].bytes(), swl["label"].str(), swl["content"].bytes());
    ASSERT_TRUE(sig);
    EXPECT_EQ(*sig, swl["signature"].bytes());  // Ed25519 is deterministic
    // The label is part of what is signed, so a valid signature must fail under another label.
    EXPECT_FALSE(c::verify_with_label(swl["pub"].bytes(), "other label", swl["content"].bytes(), *sig));

    const auto& enc = v["encrypt_with_label"];
    auto pt = c::decrypt_with_label(enc["priv"].bytes(), enc["label"].str(), enc["context"].bytes(),
                                    enc["kem_output"].bytes(), enc["ciphertext"].bytes());
    ASSERT_TRUE(pt) << pt.error().message;
    EXPECT_EQ(*pt, enc["plaintext"].bytes());
    // Encryption uses a fresh ephemeral key, so its output cannot be compared with the vector.
    // Opening the vector's ciphertext checks agreement with the standard, and this round trip
    // checks the sealing side.
    auto sealed = c::encrypt_with_label(enc["pub"].bytes(), enc["label"].str(), enc["context"].bytes(),
                                        enc["plaintext"].bytes());
    ASSERT_TRUE(sealed);
    auto reopened = c::decrypt_with_label(enc["priv"].bytes(), enc["label"].str(), enc["context"].bytes(),
                                          sealed->kem_output, sealed->ciphertext);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, enc["plaintext"].bytes());
    ++count.ran;
  }
}

TEST(CryptoBasics, HpkeRejectsTamperingAndWrongContext) {
  auto kp = c::x25519_generate();
  ASSERT_TRUE(kp);
  const Bytes info = {1, 2, 3}, aad = {9}, msg = {'h', 'i'};
  auto ct = c::hpke_seal(kp->public_key, info, aad, msg);
  ASSERT_TRUE(ct);
  // Opening the untouched message first shows that the refusals below come from the altered input
  // and not from a broken setup.
  auto ok = c::hpke_open(kp->private_key, ct->kem_output, info, aad, ct->ciphertext);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, msg);

  Bytes flipped = ct->ciphertext;
  flipped[0] ^= 1;
  Bytes other_kem = ct->kem_output;
  other_kem[5] ^= 1;
  const Bytes zero_point(32, 0);
  struct Case {
    const char* name;
    Bytes kem, info, aad, ct;
  };
  // Each row changes one argument of the successful call. Info goes into the key derivation and
  // aad into the authentication tag, so leaving either out must fail. The low-order point forces
  // an all-zero X25519 shared secret whatever the private key is. Three bytes are too few to hold
  // even the 16-byte tag.
  const Case cases[] = {
      {"ciphertext", ct->kem_output, info, aad, flipped},
      {"kem output", other_kem, info, aad, ct->ciphertext},
      {"info", ct->kem_output, {}, aad, ct->ciphertext},
      {"aad", ct->kem_output, info, {}, ct->ciphertext},
      {"low-order point", zero_point, info, aad, ct->ciphertext},
      {"short ciphertext", ct->kem_output, info, aad, {1, 2, 3}},
  };
  for (const auto& cs : cases)
    EXPECT_FALSE(c::hpke_open(kp->private_key, cs.kem, cs.info, cs.aad, cs.ct)) << cs.name;
}

TEST(CryptoBasics, HkdfAndHmacKnownAnswers) {
  // RFC 5869 test case 1 and RFC 4231 test case 2.
  const Bytes ikm(22, 0x0b);
  const Bytes salt = hex("000102030405060708090a0b0c");
  const Bytes info = hex("f0f1f2f3f4f5f6f7f8f9");
  const Bytes prk = c::hkdf_extract(salt, ikm);
  EXPECT_EQ(prk, hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"));
  // 42 bytes exceed one 32-byte SHA-256 output, so the expansion has to chain a second block and
  // cut it to 10 bytes.
  auto okm = c::hkdf_expand(prk, info, 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(*okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  const std::string key = "Jefe", data = "what do ya want for nothing?";
  // Building the byte strings from iterators leaves out the terminating zero, which would change
  // the MAC.
  EXPECT_EQ(c::hmac_sha256(Bytes(key.begin(), key.end()), Bytes(data.begin(), data.end())),
            hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

}  // namespace
}  // namespace mls_engine
