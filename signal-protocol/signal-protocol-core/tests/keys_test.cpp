/*
 * Checks the X25519, XEdDSA, HKDF and SHA-512 helpers, the JSON form of a key pair and the
 * conversion of signal errors to the crypto error type. Key agreement and signatures are tested
 * mainly by comparing two routes to the same result, and the hash functions against fixed outputs.
 * The tests share no state and can run in any order.
 */
#include <openssl/evp.h>

#include "helpers.hpp"
#include "signal_protocol_core/crypto_error.hpp"
#include "support/record.hpp"

namespace signal_protocol_core {
namespace {

using testing::expect_error;
using testing::hex;

// Applies the X25519 clamping: the low three bits of byte 0 and the top bit of byte 31 are
// cleared, and bit 6 of byte 31 is set. A key that starts with c9 and ends with f5 becomes one
// with c8 and 75. The argument is a copy, so the caller's key stays as it was.
Bytes clamped(Bytes k) {
  k[0] &= 0xF8;
  k[31] = static_cast<std::uint8_t>((k[31] & 0x7F) | 0x40);
  return k;
}

TEST(X25519, GeneratedPairsAgreeAndKeepTheRawPrivateBytes) {
  const KeyPair a = generate_identity_keypair();
  const KeyPair b = generate_ephemeral_keypair();
  ASSERT_EQ(a.public_key.size(), 32u);
  ASSERT_EQ(a.private_key.size(), 32u);
  EXPECT_NE(a.private_key, b.private_key);
  auto ab = x25519_ecdh(a.private_key, b.public_key);
  // The other side goes through simple_ecdh, so this also shows that the two functions agree.
  auto ba = simple_ecdh(b.private_key, a.public_key);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);

  // The public key is X25519 with the base point u = 9.
  Bytes nine(32, 0);
  // The u coordinate is little-endian, so 9 goes into the first byte.
  nine[0] = 9;
  EXPECT_EQ(*x25519_ecdh(a.private_key, nine), a.public_key);

  // Among many generated keys some are stored unclamped.
  bool unclamped_seen = false;
  // Clamping fixes five bits, so a random key is already in clamped form about once in 32. That
  // all 64 would be is practically impossible, and the loop normally ends at the first or second
  // key.
  for (int i = 0; i < 64 && !unclamped_seen; ++i) {
    const KeyPair k = generate_signed_prekey();
    unclamped_seen = k.private_key != clamped(k.private_key);
  }
  EXPECT_TRUE(unclamped_seen);
}

TEST(X25519, UnclampedPrivateKeyActsAsItsClampedForm) {
  const KeyPair peer = generate_one_time_prekey();
  Bytes raw = hex("c9a8d5a91091ad851c668b0736c1c9a02936c0d3ad62670858088047ba0574f5");
  // Guards the test itself: with a key that is already clamped, the comparisons below would prove
  // nothing.
  ASSERT_NE(raw, clamped(raw));
  auto from_raw = x25519_ecdh(raw, peer.public_key);
  auto from_clamped = x25519_ecdh(clamped(raw), peer.public_key);
  ASSERT_TRUE(from_raw && from_clamped);
  EXPECT_EQ(*from_raw, *from_clamped);

  // The peer's public key serves here merely as a 32-byte message to sign.
  auto sig = xeddsa_sign(raw, peer.public_key);
  ASSERT_TRUE(sig);
  Bytes nine(32, 0);
  nine[0] = 9;
  const Bytes raw_public = *x25519_ecdh(raw, nine);
  // Both signatures are checked against the public key derived from the raw bytes, so the raw and
  // the clamped form count as the same signer.
  EXPECT_TRUE(*xeddsa_verify(raw_public, *sig, peer.public_key));
  auto sig2 = xeddsa_sign(clamped(raw), peer.public_key);
  EXPECT_TRUE(*xeddsa_verify(raw_public, *sig2, peer.public_key));
}

TEST(X25519, LengthChecksComeInOrder) {
  struct Case {
    std::size_t private_len, public_len;
    std::string message;
  };
  // The first case has both lengths wrong and expects the private key's message, which fixes the
  // order of the checks.
  const Case cases[] = {
      {16, 31, "Private key must be 32 bytes, got 16"},
      {0, 32, "Private key must be 32 bytes, got 0"},
      {33, 32, "Private key must be 32 bytes, got 33"},
      {32, 31, "X25519 public key must be 32 bytes, got 31"},
      {32, 64, "X25519 public key must be 32 bytes, got 64"},
  };
  for (const auto& c : cases)
    expect_error(x25519_ecdh(Bytes(c.private_len, 1), Bytes(c.public_len, 9)),
                 SignalErrorKind::InvalidInput, c.message);
}

// Clamped scalars are multiples of 8, so these points give an all-zero result with any private
// key. The last entry is zero as well, because X25519 ignores the top bit of the public key.
TEST(X25519, LowOrderPublicKeysAreRefused) {
  const KeyPair own = generate_identity_keypair();
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p (= 0)
      "0000000000000000000000000000000000000000000000000000000000000080",  // 0, top bit set
  };
  for (const char* u : low_order)
    expect_error(x25519_ecdh(own.private_key, hex(u)), SignalErrorKind::KeyExchange,
                 "X25519 shared secret is all-zero (low-order public key?)");
}

TEST(Hkdf, LengthLimitAndEmptyOutput) {
  const Bytes salt = support::to_bytes("salt"), ikm(32, 7), info = support::to_bytes("info");
  // 8160 is 255 * 32: HKDF counts its 32-byte SHA-256 blocks in a single byte that starts at 1.
  // One byte more would need block 256.
  auto longest = hkdf_derive(salt, ikm, info, 8160);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 8160u);
  testing::expect_error_prefix(hkdf_derive(salt, ikm, info, 8161), SignalErrorKind::KeyDerivation,
                               "HKDF expand failed: ");
  // A length of zero is not an error and gives an empty result.
  auto empty = hkdf_derive(salt, ikm, info, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A shorter output is a prefix of a longer one: the length is no input to
  // the expansion.
  EXPECT_EQ(*hkdf_derive(salt, ikm, info, 40), Bytes(longest->begin(), longest->begin() + 40));
  // Every input may be empty.
  EXPECT_EQ(*hkdf_derive({}, {}, {}, 32),
            hex("eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18"));
}

TEST(Sha512, PartsAreOneMessage) {
  // The parts are joined without separators or lengths, so "a", "" and "bc" hash like "abc". A
  // list with no parts hashes like the empty message.
  EXPECT_EQ(sha512({support::as_bytes("a"), support::as_bytes(""), support::as_bytes("bc")}),
            hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
  EXPECT_EQ(sha512({}), hex("cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"));
}

TEST(KeyPairRecord, WritesCompactArraysInFieldOrderAndReadsBack) {
  // The short arrays of unequal length keep the expected text readable and include the smallest
  // and largest byte values.
  const KeyPair pair{{7, 0, 255}, {1, 2}};
  const std::string text = to_json(pair).dump();
  EXPECT_EQ(text, R"({"public_key":[7,0,255],"private_key":[1,2]})");
  auto back = support::from_json_text<KeyPair>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, pair);

  const KeyPair real = generate_identity_keypair();
  EXPECT_EQ(*support::from_json_text<KeyPair>(to_json(real).dump()), real);
}

TEST(KeyPairRecord, ReaderRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads as {[1],[2]}
  };
  // Fields may come in any order, unknown ones are skipped, and an array is read by position.
  // Missing or repeated fields, a short array and a value of another type each give their own
  // message.
  const Case cases[] = {
      {R"({"public_key":[1],"private_key":[2]})", nullptr},
      {R"({"private_key":[2],"extra":{"x":1},"public_key":[1]})", nullptr},
      {R"([[1],[2]])", nullptr},
      {R"({"public_key":[1]})", "missing field `private_key`"},
      {R"({"private_key":[2]})", "missing field `public_key`"},
      {R"({"public_key":[1],"public_key":[1],"private_key":[2]})", "duplicate field `public_key`"},
      {R"([[1]])", "invalid length 1, expected struct KeyPair with 2 elements"},
      {R"("key")", "invalid type: string \"key\", expected struct KeyPair"},
  };
  for (const auto& c : cases) {
    auto r = support::from_json_text<KeyPair>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, (KeyPair{{1}, {2}})) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // Elements must be bytes.
  EXPECT_FALSE(support::from_json_text<KeyPair>(R"({"public_key":[256],"private_key":[]})"));
  // The range is checked at both ends: 256 is refused above, and -1 here.
  EXPECT_FALSE(support::from_json_text<KeyPair>(R"({"public_key":[-1],"private_key":[]})"));
  // Lengths are not the reader's business.
  EXPECT_TRUE(support::from_json_text<KeyPair>(R"({"public_key":[],"private_key":[1,2,3]})"));
}

TEST(SignalErrorConversion, KindDecides) {
  using crypto_core::error::Error;
  // Decryption and InvalidInput keep a counterpart of their own, while the other six kinds become
  // CryptoFailure.
  const std::pair<SignalErrorKind, Error> table[] = {
      {SignalErrorKind::KeyGeneration, Error::CryptoFailure},
      {SignalErrorKind::SignatureVerification, Error::CryptoFailure},
      {SignalErrorKind::KeyExchange, Error::CryptoFailure},
      {SignalErrorKind::Encryption, Error::CryptoFailure},
      {SignalErrorKind::Decryption, Error::DecryptionFailed},
      {SignalErrorKind::KeyDerivation, Error::CryptoFailure},
      {SignalErrorKind::Serialization, Error::CryptoFailure},
      {SignalErrorKind::InvalidInput, Error::InvalidInput},
  };
  // The message text is the same for each row, so a differing result can only come from the kind.
  for (const auto& [kind, expected] : table)
    EXPECT_EQ(to_crypto_error(SignalError{kind, "anything"}), expected)
        << static_cast<int>(kind);
}

}  // namespace
}  // namespace signal_protocol_core
