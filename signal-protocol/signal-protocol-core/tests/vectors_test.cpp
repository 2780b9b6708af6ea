// Published Wycheproof vectors for the primitives the key layer stands on.
#include <openssl/evp.h>

#include <algorithm>

#include "helpers.hpp"

namespace signal_protocol_core {
namespace {

using testing::hex;

// Gives the string value of one field in a test case. The reference points into the Json value, so
// the parsed vector file has to outlive its use. A missing key records a failure that names the
// key, and the shared static string is returned so the caller still has a valid reference.
const std::string& text(const support::Json& test, std::string_view key) {
  const support::Json* v = test.find(key);
  EXPECT_NE(v, nullptr) << key;
  static const std::string empty;
  return v ? v->as_string() : empty;
}

TEST(WycheproofVectors, X25519SharedSecretsAndLowOrderRefusal) {
  const support::Json file = testing::load_vectors("x25519_test.json");
  std::size_t ran = 0, zero = 0;
  for (const auto& group : file.find("testGroups")->items()) {
    for (const auto& test : group.find("tests")->items()) {
      const auto id = test.find("tcId")->as_uint();
      const Bytes priv = hex(text(test, "private"));
      const Bytes pub = hex(text(test, "public"));
      const Bytes shared = hex(text(test, "shared"));
      auto got = x25519_ecdh(priv, pub);
      // The expected outcome is read from the shared secret itself, not from a verdict field. A
      // vector whose expected secret is all zero bytes must make x25519_ecdh return an error
      // instead of 32 zero bytes.
      if (std::all_of(shared.begin(), shared.end(), [](auto b) { return b == 0; })) {
        ++zero;
        testing::expect_error(got, SignalErrorKind::KeyExchange,
                              "X25519 shared secret is all-zero (low-order public key?)");
      } else {
        // Stops the whole test on failure, because the next line dereferences got.
        ASSERT_TRUE(got.has_value()) << "tcId " << id << ": " << got.error().message;
        EXPECT_EQ(*got, shared) << "tcId " << id;
      }
      ++ran;
    }
  }
  // Guards against a vector file with no cases, which would otherwise pass without checking
  // anything.
  EXPECT_GT(ran, 0u);
  EXPECT_GT(zero, 0u) << "no low-order cases seen";
}

TEST(WycheproofVectors, HkdfSha256OutputsAndLengthLimit) {
  const support::Json file = testing::load_vectors("hkdf_sha256_test.json");
  std::size_t ran = 0, refused = 0;
  for (const auto& group : file.find("testGroups")->items()) {
    for (const auto& test : group.find("tests")->items()) {
      const auto id = test.find("tcId")->as_uint();
      const auto size = test.find("size")->as_uint();
      // HKDF with SHA-256 can give at most 255 * 32 = 8160 bytes, so a larger size has to come
      // back as an error.
      auto got = hkdf_derive(hex(text(test, "salt")), hex(text(test, "ikm")),
                             hex(text(test, "info")), size);
      if (text(test, "result") == "invalid") {
        ++refused;
        testing::expect_error_prefix(got, SignalErrorKind::KeyDerivation, "HKDF expand failed: ");
      } else {
        ASSERT_TRUE(got.has_value()) << "tcId " << id << ": " << got.error().message;
        EXPECT_EQ(*got, hex(text(test, "okm"))) << "tcId " << id;
      }
      ++ran;
    }
  }
  EXPECT_GT(ran, 0u);
  EXPECT_GT(refused, 0u);
}

// HKDF is HMAC-SHA-256 inside the platform library; this checks that
// primitive on its own, truncated tags included.
TEST(WycheproofVectors, HmacSha256BeneathHkdf) {
  const support::Json file = testing::load_vectors("hmac_sha256_test.json");
  std::size_t ran = 0;
  for (const auto& group : file.find("testGroups")->items()) {
    // The file gives the tag size in bits: 128 becomes 16 bytes.
    const auto tag_bytes = group.find("tagSize")->as_uint() / 8;
    for (const auto& test : group.find("tests")->items()) {
      const auto id = test.find("tcId")->as_uint();
      const Bytes key = hex(text(test, "key"));
      const Bytes msg = hex(text(test, "msg"));
      const Bytes tag = hex(text(test, "tag"));
      std::uint8_t out[EVP_MAX_MD_SIZE];
      std::size_t out_len = 0;
      ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                          msg.data(), msg.size(), out, sizeof out, &out_len),
                nullptr);
      // Keeps the comparison below inside the bytes that were really written to out.
      ASSERT_GE(out_len, tag_bytes);
      // The size test comes first, so std::equal reads no more than tag_bytes of out. A truncated
      // tag is compared with the leading bytes of the full MAC.
      const bool match = tag.size() == tag_bytes && std::equal(tag.begin(), tag.end(), out);
      // Checks both directions: a valid vector must match, and a vector with another result must
      // not.
      EXPECT_EQ(match, text(test, "result") == "valid") << "tcId " << id;
      ++ran;
    }
  }
  EXPECT_GT(ran, 0u);
}

}  // namespace
}  // namespace signal_protocol_core
