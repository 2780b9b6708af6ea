/*
 * Seals and opens messages through an AES layer that carries its key openly in its parameters and
 * an RSA layer that wraps its AES key, first each alone, then stacked in a cascade. The tests cut
 * the parameters at fixed offsets, as a four-byte big-endian length stands before each chunk.
 * Wrong framing or chunk lengths must give InvalidCiphertext, and well-formed input that does not
 * open must give DecryptionFailed. The RSA tests share the key pair from keys.hpp, so the first to
 * ask for it pays for its making.
 */
#include "crypto_core/layers.hpp"

#include <gtest/gtest.h>

#include "crypto_core/aes.hpp"
#include "crypto_core/rsa.hpp"
#include "keys.hpp"
#include "support/encoding.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::error::Error;
using namespace crypto_core::cascade;
namespace aes = crypto_core::aes;
namespace rsa = crypto_core::rsa;
using crypto_core_test::test_key_pair;

// Copies n bytes starting at from. Nothing checks the range, so from + n must not pass the end of
// b; callers rely on the parameter sizes, 52 or 532 bytes.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST(EphemeralAesLayer, ParametersCarryKeyAndNonce) {
  EphemeralAesLayer layer("aes");
  EXPECT_EQ(layer.name(), "aes");
  Bytes msg = support::to_bytes("inner secret");
  auto out = layer.encrypt(msg);
  ASSERT_TRUE(out.has_value());
  // 4 + 32 + 4 + 12: the length and bytes of the key, then those of the nonce. The key therefore
  // starts at 4 and the nonce at 40.
  ASSERT_EQ(out->parameters.size(), 52u);
  EXPECT_EQ(slice(out->parameters, 0, 4), (Bytes{0, 0, 0, 0x20}));
  EXPECT_EQ(slice(out->parameters, 36, 4), (Bytes{0, 0, 0, 0x0C}));
  // The sizes before and after sealing: the 12 bytes of the message become 28 with the 16-byte
  // tag.
  EXPECT_EQ(out->metadata, (LayerMetadata{"aes", "1", msg.size(), msg.size() + 16}));
  // Whoever holds the parameters can open the ciphertext.
  aes::AesCiphertext record(out->ciphertext, slice(out->parameters, 40, 12));
  EXPECT_EQ(aes::decrypt(slice(out->parameters, 4, 32), record).value(), msg);
  EXPECT_EQ(layer.decrypt(*out).value(), msg);
  // A fresh key every time.
  EXPECT_NE(slice(layer.encrypt(msg)->parameters, 4, 32), slice(out->parameters, 4, 32));
}

TEST(EphemeralAesLayer, MalformedParametersAndDamage) {
  EphemeralAesLayer layer("aes");
  auto good = layer.encrypt(support::to_bytes("m")).value();
  Bytes key = slice(good.parameters, 4, 32), nonce = slice(good.parameters, 40, 12);
  struct Case {
    const char* what;
    Bytes parameters;
  };
  // The first two cases break the framing itself: cut to 50 bytes, the nonce still claims 12 bytes
  // but has 10. The others are framed correctly and fail on the number or the lengths of the
  // chunks.
  const Case cases[] = {
      {"empty", {}},
      {"truncated framing", slice(good.parameters, 0, 50)},
      {"one chunk", encode_chunks({key})},
      {"three chunks", encode_chunks({key, nonce, Bytes{}})},
      {"31-byte key", encode_chunks({slice(key, 0, 31), nonce})},
      {"11-byte nonce", encode_chunks({key, slice(nonce, 0, 11)})},
      {"swapped", encode_chunks({nonce, key})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EncryptedPayload p = good;
    p.parameters = c.parameters;
    EXPECT_EQ(layer.decrypt(p).error(), Error::InvalidCiphertext);
  }
  EncryptedPayload tampered = good;
  tampered.ciphertext[0] ^= 1;
  EXPECT_EQ(layer.decrypt(tampered).error(), Error::DecryptionFailed);
  EncryptedPayload other_key = good;
  // This key has the right length, so it passes the parameter checks and the mismatch shows only
  // when the ciphertext is opened.
  other_key.parameters = encode_chunks({Bytes(32, 0), nonce});
  EXPECT_EQ(layer.decrypt(other_key).error(), Error::DecryptionFailed);
}

TEST(RsaHybridLayer, SealsForThePublicKeyAndOpensWithThePrivateKey) {
  const auto& pair = test_key_pair();
  // Each side gets only the half it needs; the empty key marks what it cannot do.
  RsaHybridLayer sender("rsa", pair.public_key, {});
  RsaHybridLayer receiver("rsa", {}, pair.private_key);
  Bytes msg(1000, 0x11);
  auto out = sender.encrypt(msg);
  ASSERT_TRUE(out.has_value());
  // 4 + 512 + 4 + 12: RSA-4096 output is 512 bytes, written as the length 0, 0, 2, 0 (2 * 256).
  // The nonce's length is at 516 and the nonce at 520.
  ASSERT_EQ(out->parameters.size(), 532u);
  EXPECT_EQ(slice(out->parameters, 0, 4), (Bytes{0, 0, 2, 0}));
  EXPECT_EQ(slice(out->parameters, 516, 4), (Bytes{0, 0, 0, 0x0C}));
  EXPECT_EQ(out->metadata, (LayerMetadata{"rsa", "1", 1000, 1016}));
  EXPECT_EQ(receiver.decrypt(*out).value(), msg);
  // The wrapped key is the AES key of the ciphertext.
  Bytes key = rsa::decrypt(pair.private_key, slice(out->parameters, 4, 512)).value();
  EXPECT_EQ(aes::decrypt(key, aes::AesCiphertext(out->ciphertext, slice(out->parameters, 520, 12)))
                .value(),
            msg);
  // The side without the private key cannot open.
  EXPECT_EQ(sender.decrypt(*out).error(), Error::InvalidKey);
  // A valid private key from another pair gets as far as the unwrap, hence a different error from
  // the missing key above.
  RsaHybridLayer stranger("rsa", {}, crypto_core_test::other_key_pair().private_key);
  EXPECT_EQ(stranger.decrypt(*out).error(), Error::DecryptionFailed);
}

TEST(RsaHybridLayer, RefusalsAndWhereTheyComeFrom) {
  const auto& pair = test_key_pair();
  RsaHybridLayer receiver("rsa", {}, pair.private_key);
  auto good = RsaHybridLayer("rsa", pair.public_key, {}).encrypt(Bytes{1, 2, 3}).value();
  Bytes wrapped = slice(good.parameters, 4, 512), nonce = slice(good.parameters, 520, 12);

  // An empty public key: the key is drawn, then the wrap refuses.
  EXPECT_EQ(RsaHybridLayer("rsa", {}, {}).encrypt(Bytes{1}).error(), Error::InvalidKey);

  // Framing checks come before any RSA work: a layer without a private key
  // would otherwise answer "invalid key".
  RsaHybridLayer keyless("rsa", {}, {});
  struct Case {
    const char* what;
    Bytes parameters;
  };
  const Case framing[] = {
      {"not chunks", Bytes{0, 0, 1}},
      {"one chunk", encode_chunks({wrapped})},
      {"three chunks", encode_chunks({wrapped, nonce, nonce})},
      {"11-byte nonce", encode_chunks({wrapped, slice(nonce, 0, 11)})},
  };
  for (const auto& c : framing) {
    SCOPED_TRACE(c.what);
    EncryptedPayload p = good;
    p.parameters = c.parameters;
    // The keyless layer shows the order of the checks, the receiver that having a key does not
    // change the answer.
    EXPECT_EQ(keyless.decrypt(p).error(), Error::InvalidCiphertext);
    EXPECT_EQ(receiver.decrypt(p).error(), Error::InvalidCiphertext);
  }

  // A wrapped key of 16 bytes is not an AES-256 key.
  EncryptedPayload short_key = good;
  // The wrap itself is valid and still 512 bytes long, so the wrong key size can be seen only
  // after unwrapping.
  short_key.parameters = encode_chunks({rsa::encrypt(pair.public_key, Bytes(16, 9)).value(), nonce});
  EXPECT_EQ(receiver.decrypt(short_key).error(), Error::InvalidCiphertext);

  EncryptedPayload bad_wrap = good;
  // Byte 10 lies inside the wrapped key (4 to 515), so the framing stays intact and the unwrap is
  // what fails.
  bad_wrap.parameters[10] ^= 1;
  EXPECT_EQ(receiver.decrypt(bad_wrap).error(), Error::DecryptionFailed);

  EncryptedPayload bad_body = good;
  // Here the key unwraps correctly and the AES step refuses the altered body.
  bad_body.ciphertext.back() ^= 1;
  EXPECT_EQ(receiver.decrypt(bad_body).error(), Error::DecryptionFailed);
}

TEST(Layers, AesInsideRsaCascade) {
  const auto& pair = test_key_pair();
  // Both managers add their layers in the same order, innermost first; opening runs through them
  // in reverse.
  CascadingCipherManager seal, open;
  ASSERT_TRUE(seal.add(std::make_unique<EphemeralAesLayer>("aes")).has_value());
  ASSERT_TRUE(seal.add(std::make_unique<RsaHybridLayer>("rsa", pair.public_key, Bytes{})).has_value());
  ASSERT_TRUE(open.add(std::make_unique<EphemeralAesLayer>("aes")).has_value());
  ASSERT_TRUE(open.add(std::make_unique<RsaHybridLayer>("rsa", Bytes{}, pair.private_key)).has_value());
  Bytes msg = support::to_bytes("two layers deep");
  auto sealed = seal.encrypt(msg);
  ASSERT_TRUE(sealed.has_value());
  // The size of the RSA layer's parameters, which shows that the layer added last is the
  // outermost.
  EXPECT_EQ(sealed->outer_parameters.size(), 532u);
  // The RSA layer seals the AES layer's parameters (52) and ciphertext (15 + 16) with 8 more bytes
  // of framing, 91 in all, and adds its own 16-byte tag: 107.
  EXPECT_EQ(sealed->final_ciphertext.size(), 8 + 52 + msg.size() + 16 + 16);
  EXPECT_EQ(open.decrypt(*sealed).value(), msg);
  // The sealing side cannot open its own message.
  EXPECT_EQ(seal.decrypt(*sealed).error(), Error::InvalidKey);
}

}  // namespace
