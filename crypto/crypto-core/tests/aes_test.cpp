/*
 * Checks AES-256-GCM first against the Wycheproof vectors and then with keys and messages of its
 * own. The sealed bytes are the ciphertext followed by a 16-byte tag, and the 12-byte nonce is
 * held beside them, which is where the expected sizes come from. The remaining tests pin down
 * which error each bad input gives, so a change in the order of the checks shows up as well.
 */
#include "crypto_core/aes.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "support/encoding.hpp"
#include "vectors.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::error::Error;
namespace aes = crypto_core::aes;

using crypto_core_test::hex;

// The first argument is taken by value, so the caller's string is left as it was.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Aes, WycheproofVectorsWithTheSystemsKeyAndNonceSizes) {
  auto doc = crypto_core_test::load_vectors("wycheproof/aes_gcm_test.json");
  ASSERT_TRUE(doc.is_object());
  int valid = 0, invalid = 0;
  for (const auto& group : doc.find("testGroups")->items()) {
    // The vector file gives sizes in bits. Only groups with a 32-byte key, 12-byte nonce and
    // 16-byte tag fit this interface, and the others are skipped.
    if (group.find("keySize")->as_uint() != 256 || group.find("ivSize")->as_uint() != 96 ||
        group.find("tagSize")->as_uint() != 128)
      continue;
    for (const auto& t : group.find("tests")->items()) {
      SCOPED_TRACE("tcId " + std::to_string(t.find("tcId")->as_uint()));
      Bytes key = hex(t, "key"), iv = hex(t, "iv"), aad = hex(t, "aad"), msg = hex(t, "msg");
      // The file lists ciphertext and tag apart, while open takes them joined in this order.
      Bytes sealed = concat(hex(t, "ct"), hex(t, "tag"));
      auto opened = aes::open(key, iv, aad, sealed);
      const std::string& result = crypto_core_test::str(t, "result");
      if (result == "valid") {
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, msg);
        // With key and nonce given, GCM is deterministic, so sealing must reproduce the published
        // bytes exactly.
        auto made = aes::seal(key, iv, aad, msg);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(*made, sealed);
        // decrypt has no parameter for associated data, so only vectors without any can be run
        // through it.
        if (aad.empty()) {
          // The record form takes the same bytes.
          auto dec = aes::decrypt(key, aes::AesCiphertext(sealed, iv));
          ASSERT_TRUE(dec.has_value());
          EXPECT_EQ(*dec, msg);
        }
        ++valid;
      } else {
        // A third kind of verdict in the file stops the test here and is not silently counted as
        // invalid.
        ASSERT_EQ(result, "invalid");
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), Error::DecryptionFailed);
        ++invalid;
      }
    }
  }
  // Without these two checks the test would pass if the size filter skipped every group.
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  std::cout << "aes-gcm vectors: " << valid << " valid, " << invalid << " invalid\n";
}

TEST(Aes, EmptyPlaintextRoundTrips) {
  Bytes key = aes::generate_key().value();
  ASSERT_EQ(key.size(), 32u);
  auto ct = aes::encrypt(key, {});
  ASSERT_TRUE(ct.has_value());
  // Nothing was encrypted, so the 16 bytes are the tag alone.
  EXPECT_EQ(ct->ciphertext.size(), 16u);
  EXPECT_EQ(ct->nonce.size(), 12u);
  auto pt = aes::decrypt(key, *ct);
  ASSERT_TRUE(pt.has_value());
  EXPECT_TRUE(pt->empty());
}

// Equal messages under one key must not give equal records. A repeated nonce would break GCM's
// secrecy and its authentication.
TEST(Aes, FreshNonceEveryEncryption) {
  Bytes key = aes::generate_key().value();
  Bytes msg = support::to_bytes("same message");
  auto a = aes::encrypt(key, msg).value();
  auto b = aes::encrypt(key, msg).value();
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(a.ciphertext.size(), msg.size() + 16);
  EXPECT_EQ(aes::decrypt(key, a).value(), msg);
  EXPECT_EQ(aes::decrypt(key, b).value(), msg);
}

// A nonce of the wrong size is reported ahead of a bad key, as the case with both wrong shows.
// decrypt calls it InvalidCiphertext, while seal, which gets its nonce from the caller, calls it
// InvalidInput.
TEST(Aes, KeyAndNonceSizeChecksAndTheirOrder) {
  Bytes key32(32, 7), key31(31, 7), key33(33, 7);
  Bytes msg = support::to_bytes("x");
  struct Case {
    const char* what;
    Bytes key;
    Bytes nonce;
    Error expected;
  };
  const Case decrypt_cases[] = {
      {"short nonce, good key", key32, Bytes(11, 0), Error::InvalidCiphertext},
      {"short nonce wins over a bad key", key31, Bytes(11, 0), Error::InvalidCiphertext},
      {"long nonce", key32, Bytes(13, 0), Error::InvalidCiphertext},
      {"short key", key31, Bytes(12, 0), Error::InvalidKey},
      {"long key", key33, Bytes(12, 0), Error::InvalidKey},
      {"empty key", Bytes{}, Bytes(12, 0), Error::InvalidKey},
  };
  for (const auto& c : decrypt_cases) {
    SCOPED_TRACE(c.what);
    // The 32 bytes are enough to hold a tag, so a short ciphertext cannot be what causes the
    // refusal.
    auto r = aes::decrypt(c.key, aes::AesCiphertext(Bytes(32, 1), c.nonce));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }
  for (const Bytes& bad : {key31, key33, Bytes{}}) {
    auto r = aes::encrypt(bad, msg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::InvalidKey);
  }
  auto r = aes::seal(key32, Bytes(11, 0), {}, msg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::InvalidInput);
}

TEST(Aes, EveryFlippedBitIsRefused) {
  Bytes key = aes::generate_key().value();
  auto ct = aes::encrypt(key, support::to_bytes("attack at dawn")).value();
  int tried = 0;
  for (std::size_t i = 0; i < ct.ciphertext.size() * 8; ++i) {
    auto bad = ct;
    // Bit i lies in byte i / 8 at position i % 8. For i = 13 that is byte 1, mask 32.
    bad.ciphertext[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    auto r = aes::decrypt(key, bad);
    ASSERT_FALSE(r.has_value()) << "ciphertext bit " << i;
    EXPECT_EQ(r.error(), Error::DecryptionFailed);
    ++tried;
  }
  for (std::size_t i = 0; i < ct.nonce.size() * 8; ++i) {
    auto bad = ct;
    bad.nonce[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    auto r = aes::decrypt(key, bad);
    ASSERT_FALSE(r.has_value()) << "nonce bit " << i;
    EXPECT_EQ(r.error(), Error::DecryptionFailed);
    ++tried;
  }
  // The message has 14 bytes, the tag 16 and the nonce 12, so 42 * 8 = 336 flips must have been
  // tried.
  EXPECT_EQ(tried, (14 + 16 + 12) * 8);
  // Too short to hold a tag, and the wrong key.
  auto cut = ct;
  // One byte less than a tag. It must be refused with the same error as a tag that does not match.
  cut.ciphertext.resize(15);
  EXPECT_EQ(aes::decrypt(key, cut).error(), Error::DecryptionFailed);
  Bytes other = aes::generate_key().value();
  EXPECT_EQ(aes::decrypt(other, ct).error(), Error::DecryptionFailed);
}

TEST(Aes, AssociatedDataIsAuthenticated) {
  Bytes key(32, 9), nonce(12, 3);
  Bytes msg = support::to_bytes("body"), aad = support::to_bytes("header");
  Bytes sealed = aes::seal(key, nonce, aad, msg).value();
  EXPECT_EQ(aes::open(key, nonce, aad, sealed).value(), msg);
  // Leaving the associated data out is refused just like changing it.
  EXPECT_EQ(aes::open(key, nonce, {}, sealed).error(), Error::DecryptionFailed);
  // Flipping the lowest bit of the last byte turns "header" into "heades".
  aad.back() ^= 1;
  EXPECT_EQ(aes::open(key, nonce, aad, sealed).error(), Error::DecryptionFailed);
}

}  // namespace
