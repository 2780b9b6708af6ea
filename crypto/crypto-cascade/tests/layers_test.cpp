/*
 * Checks what the ratchet, ML-KEM and MLS layers produce when encrypting and what they refuse when
 * decrypting. The ratchet and MLS layers work on shared cells, so a test keeps the cell and looks
 * at or changes the state the layer is using. The ratchet tests compare that state before and
 * after a refused message, since a failed decrypt must not cost the receiver later messages.
 * Parameters are taken apart and rebuilt with the chunk helpers to reach one refusal at a time.
 */
#include <gtest/gtest.h>

#include "crypto_cascade/layers.hpp"
#include "crypto_cascade/peer.hpp"
#include "ml_kem_core/kem.hpp"
#include "pqxdh_core/session.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"

namespace crypto_cascade::layers {
namespace {

using crypto_core::error::Error;
using crypto_core::cascade::decode_chunks;
using crypto_core::cascade::encode_chunks;
namespace sp = signal_protocol_core;

struct RatchetPair {
  RatchetCell alice, bob;
};

// Both ends start from the same secret and associated data. The initiator gets the public half of
// Bob's signed prekey and the responder the whole pair, which is what lets the two ratchets meet.
RatchetPair ratchets() {
  const Bytes secret(32, 0x42), ad(64, 0x01);
  sp::KeyPair bob_spk = sp::generate_signed_prekey();
  auto a = sp::initialize_double_ratchet(secret, ad, {sp::RatchetRole::Initiator{bob_spk.public_key}});
  auto b = sp::initialize_double_ratchet(secret, ad, {sp::RatchetRole::Responder{bob_spk}});
  return {make_cell(std::move(a.value())), make_cell(std::move(b.value()))};
}

// Both layer types must pass the same checks. The name "signal" is passed for the PQXDH layer too,
// so the algorithm in the metadata is shown to come from the name given and not from the type.
template <typename Layer>
void ratchet_layer_contract() {
  RatchetPair p = ratchets();
  Layer send = Layer::shared("signal", p.alice);
  Layer receive = Layer::shared("signal", p.bob);
  const Bytes hello = support::to_bytes("hello");

  // Two messages are sealed before either is opened, so that the numbering can be compared and the
  // second can arrive first.
  auto first = send.encrypt(hello).value();
  auto second = send.encrypt(hello).value();
  EXPECT_EQ(first.metadata.algorithm, "signal");
  EXPECT_EQ(first.metadata.version, "1");
  EXPECT_EQ(first.metadata.input_size, 5u);
  EXPECT_EQ(first.metadata.output_size, first.ciphertext.size());
  // Sealing adds 28 bytes, so 5 bytes of plaintext become 33.
  EXPECT_EQ(first.ciphertext.size(), 12u + 5u + 16u);
  // Three chunks, with a 4-byte length before each: 4 + 32 for the first, then 4 + 4 twice, gives
  // 52.
  EXPECT_EQ(first.parameters.size(), 52u);
  auto c1 = decode_chunks(first.parameters).value();
  auto c2 = decode_chunks(second.parameters).value();
  // The middle chunk is the message number, counted from zero, so after two seals the next number
  // in the state is 2.
  EXPECT_EQ(c1[1], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(c2[1], (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(p.alice->peek().sending_message_number, 2u);

  // Broken framing is refused before the state is touched.
  const auto before = p.bob->peek();
  // In order: too short for even one length prefix, a number of three bytes instead of four, one
  // chunk too few, and one too many.
  for (Bytes params : {Bytes{0, 0}, encode_chunks({c1[0], Bytes{0, 0, 0}, c1[2]}),
                       encode_chunks({c1[0], c1[1]}), encode_chunks({c1[0], c1[1], c1[2], c1[2]})}) {
    auto broken = first;
    broken.parameters = params;
    EXPECT_EQ(receive.decrypt(broken).error(), Error::InvalidCiphertext);
    EXPECT_EQ(p.bob->peek(), before);
  }
  auto tampered = second;
  // The framing is intact here, so the refusal comes from decryption itself and has a different
  // error. The state must still be unchanged, or the genuine message opened below could fail.
  tampered.ciphertext[14] ^= 1;
  EXPECT_EQ(receive.decrypt(tampered).error(), Error::DecryptionFailed);
  EXPECT_EQ(p.bob->peek(), before);

  // Out of order, and the record given to decrypt is not read.
  second.metadata = {};
  // Opening number 1 first makes the receiver keep the key for number 0, which the next line then
  // needs.
  EXPECT_EQ(receive.decrypt(second).value(), hello);
  EXPECT_EQ(receive.decrypt(first).value(), hello);
  // A replay finds its key used up.
  EXPECT_FALSE(receive.decrypt(first).has_value());
}

TEST(RatchetLayers, SignalContract) { ratchet_layer_contract<SignalLayer>(); }
TEST(RatchetLayers, PqxdhContract) { ratchet_layer_contract<PqxdhLayer>(); }

TEST(RatchetLayers, NumbersAreBigEndian) {
  RatchetPair p = ratchets();
  // The number is set through the shared cell. 258 is 1 * 256 + 2, so its four bytes are 0, 0, 1,
  // 2; a small number would not show the order of the upper bytes as clearly.
  p.alice->take()->sending_message_number = 258;
  auto out = SignalLayer::shared("signal", p.alice).encrypt(Bytes{1}).value();
  // The last 16 bytes are the second and third chunks, each a length of 4 followed by four bytes.
  const Bytes tail(out.parameters.end() - 16, out.parameters.end());
  EXPECT_EQ(tail, (Bytes{0, 0, 0, 4, 0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 0}));
}

// The sealing side holds just the public key and the opening side just the private one, so neither
// can lean on the other's half.
TEST(MlKemLayer, SealOpenAndRefusals) {
  auto kp = ml_kem_core::kem::generate_key_pair().value();
  auto seal = mlkem_layer(kp.public_key, {});
  auto open = mlkem_layer({}, kp.private_key);
  const Bytes data = support::to_bytes("outer payload");
  auto out = seal->encrypt(data).value();
  EXPECT_EQ(out.metadata.algorithm, "ml-kem");
  EXPECT_EQ(out.ciphertext.size(), data.size() + 16);
  // Three length prefixes take 12 of these bytes, leaving 1596 for the chunks' contents.
  EXPECT_EQ(out.parameters.size(), 1608u);
  EXPECT_EQ(open->decrypt(out).value(), data);

  auto chunks = decode_chunks(out.parameters).value();
  auto with_params = [&](Bytes params) {
    auto p = out;
    p.parameters = std::move(params);
    return open->decrypt(p);
  };
  EXPECT_EQ(with_params(encode_chunks({chunks[0], chunks[1]})).error(), Error::InvalidCiphertext);
  // The prefix announces nine bytes and none follow.
  EXPECT_EQ(with_params(Bytes{0, 0, 0, 9}).error(), Error::InvalidCiphertext);
  // Three chunks pass the framing check, so a first chunk of the wrong length is reported as a
  // failed decryption instead.
  EXPECT_EQ(with_params(encode_chunks({Bytes(11, 0), chunks[1], chunks[2]})).error(), Error::DecryptionFailed);
  auto tampered = out;
  tampered.ciphertext[0] ^= 1;
  EXPECT_EQ(open->decrypt(tampered).error(), Error::DecryptionFailed);
  // A layer can be built without keys; the missing public key is reported when it is asked to
  // encrypt.
  EXPECT_EQ(mlkem_layer({}, {})->encrypt(data).error(), Error::InvalidKey);
}

// Bob's key package lets Alice add him, and the welcome from that step lets him join. The member
// is added before the group moves into its cell, so both cells start with the two in the same
// group.
TEST(MlsLayer, ApplicationMessagesBetweenTwoMembers) {
  auto a = mls_core::generate_identity(support::as_bytes("quarn-a")).value();
  auto b = mls_core::generate_identity(support::as_bytes("quarn-b")).value();
  const Bytes package = mls_core::generate_key_package(b).value();
  auto group = mls_core::create_group(a).value();
  auto added = mls_core::add_member(group, package).value();
  GroupCell alice = make_cell(std::move(group));
  GroupCell bob = make_cell(mls_core::join_group(b, added.welcome).value());

  const auto send = MlsLayer::shared("mls", alice);
  const auto receive = MlsLayer::shared("mls", bob);
  auto first = send.encrypt(support::to_bytes("one")).value();
  auto second = send.encrypt(support::to_bytes("two")).value();
  EXPECT_TRUE(first.parameters.empty());
  EXPECT_EQ(first.metadata.algorithm, "mls");
  EXPECT_EQ(first.metadata.input_size, 3u);
  EXPECT_EQ(first.metadata.output_size, first.ciphertext.size());
  // Parameters are not read.
  second.parameters = {1, 2, 3};
  EXPECT_EQ(support::to_string(receive.decrypt(second).value()), "two");
  EXPECT_EQ(support::to_string(receive.decrypt(first).value()), "one");
  auto tampered = first;
  tampered.ciphertext.back() ^= 1;
  EXPECT_FALSE(receive.decrypt(tampered).has_value());
  // A commit is not an application message.
  EncryptedPayload not_application;
  // The commit comes from Alice's own live group, so it is a genuine group message of the wrong
  // kind, not just garbage.
  not_application.ciphertext = mls_core::self_update(*alice->take()).value();
  EXPECT_EQ(receive.decrypt(not_application).error(), Error::DecryptionFailed);
}

}  // namespace
}  // namespace crypto_cascade::layers
