// Envelopes sealed by an earlier build of the cascade (a first contact with
// its handshakes, then a longer message on the sessions it set up), kept byte
// for byte with the keys that open them: whatever the sealing and opening
// code becomes, texts already in mailboxes and device stores must open.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto_cascade/peer.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace crypto_cascade {
namespace {

// The second envelope's plaintext.
Bytes long_plaintext() {
  Bytes out(24 * 1024);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xff);
  return out;
}

support::Json fixture() {
  std::ifstream in(QUARN_CASCADE_FIXTURE_DIR "/sealed_before.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = support::parse_json(text.str());
  EXPECT_TRUE(doc && doc->is_object());
  return doc ? std::move(*doc) : support::Json();
}

std::string field(const support::Json& doc, const char* name) {
  const support::Json* v = doc.find(name);
  EXPECT_TRUE(v && v->is_string()) << name;
  return v && v->is_string() ? v->as_string() : std::string();
}

TEST(SealedBefore, EnvelopesOfAnEarlierBuildStillOpen) {
  const support::Json doc = fixture();
  ASSERT_TRUE(doc.is_object());
  const Bytes alice_rsa = support::base64_decode(field(doc, "aliceRsaPublic")).value();
  const Bytes bob_rsa = support::base64_decode(field(doc, "bobRsaPrivate")).value();
  const auto alice = PeerPublicMaterial::from_profile(alice_rsa, field(doc, "aliceBundles")).value();
  ProtocolSecrets bob = ProtocolSecrets::from_json(field(doc, "bobSecrets")).value();
  ASSERT_TRUE(ensure_signed_prekeys(bob).has_value());
  ContactSession session;

  const std::string first = field(doc, "first");
  auto hello = decrypt_from_peer(first, bob, bob_rsa, alice, session);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(support::to_string(*hello), "hello bob");
  EXPECT_TRUE(session.signal && session.pqxdh && session.mls_group_state);

  auto long_one = decrypt_from_peer(field(doc, "second"), bob, bob_rsa, alice, session);
  ASSERT_TRUE(long_one.has_value());
  EXPECT_EQ(*long_one, long_plaintext());

  // A flipped byte deep in the ciphertext is refused, not opened to garbage.
  std::string damaged = first;
  const std::size_t at = damaged.find("finalCiphertext") + 400;
  damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
  ProtocolSecrets fresh = ProtocolSecrets::from_json(field(doc, "bobSecrets")).value();
  ContactSession none;
  EXPECT_FALSE(decrypt_from_peer(damaged, fresh, bob_rsa, alice, none).has_value());
}

}  // namespace
}  // namespace crypto_cascade
