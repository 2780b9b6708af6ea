#include <gtest/gtest.h>

#include "messaging/hybrid.hpp"
#include "messaging_keys.hpp"
#include "support/encoding.hpp"

namespace api_core::messaging {
namespace {

using api_core::testing::rsa_pair;

TEST(Hybrid, SealsForOneKeyPairOnly) {
  const auto& a = rsa_pair(0);
  const auto& b = rsa_pair(1);
  auto record = encrypt_hybrid(a.public_key, support::to_bytes("{\"sdp\":\"offer\"}"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(support::base64_decode(record->wrapped_key)->size(), 512u);
  EXPECT_EQ(support::base64_decode(record->nonce)->size(), 12u);
  auto opened = decrypt_hybrid(a.private_key, *record);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, support::to_bytes("{\"sdp\":\"offer\"}"));
  EXPECT_EQ(decrypt_hybrid(b.private_key, *record).error(), ApiError::crypto("decryption failed"));

  auto again = encrypt_hybrid(a.public_key, support::to_bytes("{\"sdp\":\"offer\"}"));
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->wrapped_key, record->wrapped_key);
  EXPECT_NE(again->nonce, record->nonce);
  EXPECT_NE(again->ciphertext, record->ciphertext);

  auto empty = encrypt_hybrid(a.public_key, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(support::base64_decode(empty->ciphertext)->size(), 16u);
  EXPECT_EQ(decrypt_hybrid(a.private_key, *empty).value(), support::Bytes{});

  EXPECT_EQ(encrypt_hybrid(support::to_bytes("not a key"), {}).error(), ApiError::crypto("invalid key"));
}

TEST(Hybrid, OpeningRefusesDamagedRecords) {
  const auto& a = rsa_pair(0);
  auto record = encrypt_hybrid(a.public_key, support::to_bytes("hello")).value();
  struct Case {
    HybridCiphertext record;
    const char* error;
  };
  HybridCiphertext flipped = record;
  flipped.ciphertext[0] = flipped.ciphertext[0] == 'A' ? 'B' : 'A';
  HybridCiphertext short_nonce = record;
  short_nonce.nonce = support::base64_encode(support::Bytes(11, 7));
  HybridCiphertext bad_key = record;
  bad_key.wrapped_key[3] = '*';
  HybridCiphertext bad_nonce = record;
  bad_nonce.nonce = "AAA";
  HybridCiphertext bad_text = record;
  bad_text.ciphertext += "=";
  const Case cases[] = {{flipped, "decryption failed"},
                        {short_nonce, "invalid ciphertext"},
                        {bad_key, "invalid wrappedKey encoding"},
                        {bad_nonce, "invalid nonce encoding"},
                        {bad_text, "invalid ciphertext encoding"}};
  for (const Case& c : cases) {
    EXPECT_EQ(decrypt_hybrid(a.private_key, c.record).error(), ApiError::crypto(c.error)) << c.error;
  }
  EXPECT_EQ(decrypt_hybrid(support::to_bytes("junk"), record).error(), ApiError::crypto("invalid key"));
}

TEST(Hybrid, JsonFormAndReader) {
  HybridCiphertext r{"a", "b", "c"};
  EXPECT_EQ(hybrid_to_json(r).value(), "{\"wrappedKey\":\"a\",\"nonce\":\"b\",\"ciphertext\":\"c\"}");
  EXPECT_EQ(hybrid_from_json("{\"ciphertext\":\"c\",\"x\":{\"y\":[1]},\"nonce\":\"b\",\"wrappedKey\":\"a\"}").value(), r);
  EXPECT_EQ(hybrid_from_json("[\"a\",\"b\",\"c\"]").value(), r);
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"wrappedKey\":\"a\",\"ciphertext\":\"c\"}", "missing field `nonce` at line 1 column 35"},
      {"{\"wrappedKey\":\"a\",\"wrappedKey\":\"a\",\"nonce\":\"b\",\"ciphertext\":\"c\"}",
       "duplicate field `wrappedKey` at line 1 column 34"},
      {"[\"a\"]", "invalid length 1, expected struct HybridCiphertext with 3 elements at line 1 column 5"},
      {"{\"wrappedKey\":1,\"nonce\":\"b\",\"ciphertext\":\"c\"}", "invalid type: integer `1`, expected a string at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto got = hybrid_from_json(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, ApiErrorKind::Crypto);
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
  EXPECT_FALSE(hybrid_from_json("[\"a\",\"b\",\"c\",\"d\"]").has_value());
  EXPECT_FALSE(hybrid_from_json("").has_value());
}

TEST(Hybrid, ContentHashIsSha256InLowerHex) {
  EXPECT_EQ(content_hash_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash_hex(support::to_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(content_hash_hex(support::to_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Hybrid, ProfileSignaturesBindTheSigner) {
  const auto& a = rsa_pair(0);
  const auto& b = rsa_pair(1);
  auto sig = sign_with_profile(a.private_key, support::to_bytes("row"));
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(verify_with_profile(a.public_key, support::to_bytes("row"), *sig));
  EXPECT_FALSE(verify_with_profile(a.public_key, support::to_bytes("rox"), *sig));
  EXPECT_FALSE(verify_with_profile(b.public_key, support::to_bytes("row"), *sig));
  EXPECT_FALSE(verify_with_profile(support::to_bytes("junk"), support::to_bytes("row"), *sig));
  EXPECT_EQ(sign_with_profile(support::to_bytes("junk"), support::to_bytes("row")).error(), ApiError::crypto("invalid key"));
}

}  // namespace
}  // namespace api_core::messaging
