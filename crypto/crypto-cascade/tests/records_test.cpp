/*
 * Checks the text and byte forms of the stored session, the two handshake records and the packed
 * inner payload. Values go out to JSON and back and must compare equal, while malformed texts must
 * give the expected error. The packing tests compare exact bytes, because the payload is written
 * directly into its chunk and must match what the record's own JSON would be. The last test runs
 * the copying and the viewing reader over the same documents and requires them to agree.
 */
#include <gtest/gtest.h>

#include "crypto_cascade/session.hpp"
#include "support/encoding.hpp"
#include "../src/texts.hpp"

namespace crypto_cascade {
namespace {

using crypto_core::error::Error;
using crypto_core::cascade::CascadedPayload;
using crypto_core::cascade::LayerMetadata;

// Blank text and an empty object both stand for a session that has not begun, so a contact with
// nothing stored needs no special case.
TEST(ContactSession, TextForms) {
  EXPECT_EQ(ContactSession::from_json("").value(), ContactSession{});
  EXPECT_EQ(ContactSession::from_json(" \n\t ").value(), ContactSession{});
  EXPECT_EQ(ContactSession::from_json("{}").value(), ContactSession{});
  // These empty members are written as null, unlike the two start members further down, which are
  // left out when empty.
  EXPECT_EQ(ContactSession{}.to_json().value(),
            R"({"signal":null,"pqxdh":null,"mlsGroupState":null,"weAreInitiator":false})");

  // Missing keys take their defaults and the unknown "note" is skipped.
  auto flagged = ContactSession::from_json(R"({"weAreInitiator":true,"note":1})").value();
  EXPECT_TRUE(flagged.we_are_initiator);
  EXPECT_FALSE(flagged.signal || flagged.pqxdh || flagged.mls_group_state);

  ContactSession s;
  s.mls_group_state = Bytes{1, 2, 255};
  s.signal = signal_protocol_core::DoubleRatchetState{};
  s.signal->root_key = Bytes(32, 7);
  s.signal->sending_message_number = 3;
  const std::string text = s.to_json().value();
  // Group state is stored as an array of byte values, not as base64; the list of bad texts below
  // includes the base64 form.
  EXPECT_NE(text.find(R"("mlsGroupState":[1,2,255])"), std::string::npos) << text;
  EXPECT_EQ(ContactSession::from_json(text).value(), s);
  EXPECT_EQ(text.find("unansweredStart"), std::string::npos) << "written only when there is one";
  // The PQXDH part starts out default, and one id is then set so that the round trip has something
  // in it to lose.
  s.unanswered_start = SessionStart{signal_handshake_from_bytes(Bytes(32, 1), Bytes(32, 2), 5u), {}, Bytes{9, 8}};
  s.unanswered_start->pqxdh.pq_prekey_id = 4;
  EXPECT_EQ(ContactSession::from_json(s.to_json().value()).value(), s);
  EXPECT_EQ(s.to_json().value().find("takenStart"), std::string::npos) << "written only when there is one";
  s.taken_start = "AgIC";
  EXPECT_EQ(ContactSession::from_json(s.to_json().value()).value(), s);

  // Covers text that is no JSON, a second value after the first, a number for a flag, a repeated
  // key, base64 where byte values belong, a start without its handshakes, and top-level values
  // that are no object. They share one error, so a caller cannot tell them apart by it.
  for (const char* bad : {"not json", R"({"weAreInitiator":true} {})", R"({"weAreInitiator":1})",
                          R"({"weAreInitiator":true,"weAreInitiator":false})",
                          R"({"mlsGroupState":"AQI="})", R"({"unansweredStart":{"welcome":[1]}})", "[]", "null"}) {
    EXPECT_EQ(ContactSession::from_json(bad).error(), Error::InvalidInput) << bad;
  }
}

// The two handshakes treat a missing one-time prekey differently: the Signal record leaves the key
// out, while the PQXDH record writes null. Reading JSON and decoding base64 are separate steps, so
// a record with broken base64 fails when it is turned into bytes.
TEST(HandshakeWires, OptionalIdsAndReading) {
  const Bytes identity(32, 1), ephemeral(32, 2);
  SignalHandshakeWire none = signal_handshake_from_bytes(identity, ephemeral, std::nullopt);
  const std::string none_text = to_json(none).dump();
  EXPECT_EQ(none_text.find("oneTimePrekeyId"), std::string::npos);
  EXPECT_EQ(support::from_json_text<SignalHandshakeWire>(none_text).value(), none);
  auto pair = signal_handshake_bytes(none).value();
  EXPECT_EQ(pair.first, identity);
  EXPECT_EQ(pair.second, ephemeral);
  auto with_id = signal_handshake_from_bytes(identity, ephemeral, 7u);
  EXPECT_EQ(support::from_json_text<SignalHandshakeWire>(to_json(with_id).dump()).value(), with_id);
  SignalHandshakeWire broken = none;
  // Three characters are not a whole base64 group of four, so decoding must fail.
  broken.ephemeral_public = "AA=";
  EXPECT_EQ(signal_handshake_bytes(broken).error(), Error::InvalidCiphertext);

  pqxdh_core::InitialMessage m;
  m.identity_dh_public = Bytes(32, 3);
  m.identity_sign_public = Bytes(32, 4);
  m.ephemeral_public = Bytes(32, 5);
  m.kem_ciphertext = Bytes(1568, 6);
  m.signed_prekey_id = 9;
  m.pq_prekey_id = 10;
  // Set on purpose although the handshake record does not carry it; it is cleared again below
  // before the round trip is compared.
  m.initial_ciphertext = pqxdh_core::AeadCiphertext(Bytes{1}, Bytes(12, 0));
  PqxdhHandshakeWire w = pqxdh_handshake_from_msg(m);
  const std::string text = to_json(w).dump();
  // Pins the order of the last keys as well as the null for the absent id.
  EXPECT_TRUE(text.ends_with(R"("signedPrekeyId":9,"pqPrekeyId":10,"oneTimePrekeyId":null})")) << text;
  EXPECT_EQ(support::from_json_text<PqxdhHandshakeWire>(text).value(), w);
  auto back = pqxdh_handshake_to_msg(w).value();
  // The converted message comes back without an initial ciphertext, so the original has to lose
  // its own before the two can be equal.
  m.initial_ciphertext.reset();
  EXPECT_EQ(back, m);
  w.one_time_prekey_id = 4;
  EXPECT_EQ(pqxdh_handshake_to_msg(w)->one_time_prekey_id, 4u);

  // A missing required key fails; an unknown key is skipped.
  support::Json doc = support::parse_json(text).value();
  // Erasing the key differs from writing null: this id is required, so reading the record must
  // fail.
  doc.erase("pqPrekeyId");
  EXPECT_FALSE(support::from_json_text<PqxdhHandshakeWire>(doc.dump()).has_value());
  doc = support::parse_json(text).value();
  doc.push("extra", 1);
  EXPECT_TRUE(support::from_json_text<PqxdhHandshakeWire>(doc.dump()).has_value());
  w.pq_ciphertext = "!";
  EXPECT_EQ(pqxdh_handshake_to_msg(w).error(), Error::InvalidCiphertext);
}

// The packed form is two chunks: a handshake block, empty when there is nothing to start, and the
// payload's JSON. The block is itself three chunks, holding the Signal handshake, the PQXDH
// handshake and the welcome.
TEST(PackInner, HandshakeBlockAndPayload) {
  CascadedPayload inner;
  // These bytes give the base64 texts expected below: AA BB becomes "qrs=" with one padding
  // character, and 01 becomes "AQ==" with two.
  inner.final_ciphertext = {0xAA, 0xBB};
  inner.outer_parameters = {0x01};
  // The versions and sizes do not appear in the expected JSON; of each layer record just the name
  // is packed, in this order.
  for (const char* name : {"aes", "mls", "signal", "pqxdh"}) inner.layers.push_back(LayerMetadata{name, "1", 1, 2});
  const std::string json = R"({"ciphertext":"qrs=","outerParameters":"AQ==","layers":["aes","mls","signal","pqxdh"]})";

  Bytes packed = pack_inner(std::nullopt, std::nullopt, std::nullopt, inner).value();
  // The first four zero bytes are the length of the empty handshake block. The next three and the
  // size byte form the big-endian length of the JSON, which is 86 here and so fits in the last
  // byte.
  const Bytes expected = support::to_bytes(std::string(7, '\0') + static_cast<char>(json.size()) + json);
  EXPECT_EQ(packed, expected);

  const SignalHandshakeWire s = signal_handshake_from_bytes(Bytes(32, 1), Bytes(32, 2), 1u);
  PqxdhHandshakeWire p;
  // Only one handshake: no block, the welcome is not used.
  EXPECT_EQ(pack_inner(s, std::nullopt, Bytes{9}, inner).value(), expected);
  // With both handshakes present a welcome is required, and an empty one counts the same as none.
  EXPECT_EQ(pack_inner(s, p, Bytes{}, inner).error(), Error::InvalidInput);
  EXPECT_EQ(pack_inner(s, p, std::nullopt, inner).error(), Error::InvalidInput);

  // Decoding happens twice because the handshake block is a chunk list nested inside the outer
  // one.
  auto outer = crypto_core::cascade::decode_chunks(pack_inner(s, p, Bytes{9, 8}, inner).value()).value();
  ASSERT_EQ(outer.size(), 2u);
  auto block = crypto_core::cascade::decode_chunks(outer[0]).value();
  ASSERT_EQ(block.size(), 3u);
  EXPECT_EQ(support::to_string(block[0]), to_json(s).dump());
  EXPECT_EQ(support::to_string(block[1]), to_json(p).dump());
  EXPECT_EQ(block[2], (Bytes{9, 8}));
  auto payload = support::from_json_text<InnerPayload>(support::to_string(outer[1])).value();
  EXPECT_EQ(payload.layers, (std::vector<std::string>{"aes", "mls", "signal", "pqxdh"}));

  // Long ciphertexts are written straight into the chunk: the same bytes as
  // the record's own JSON text, for every length of the base64 tail.
  for (std::size_t n : {0u, 1u, 2u, 27u, 28u, 29u, 1000u, 4099u}) {
    CascadedPayload big = inner;
    big.final_ciphertext.resize(n);
    // The cast wraps at 256, for example 7 * 37 + 11 = 270 becomes 14, so the bytes vary without a
    // random source and a failure can be repeated.
    for (std::size_t i = 0; i < n; ++i) big.final_ciphertext[i] = static_cast<std::uint8_t>(i * 37 + 11);
    InnerPayload record;
    record.ciphertext = support::base64_encode(big.final_ciphertext);
    record.outer_parameters = support::base64_encode(big.outer_parameters);
    for (const auto& layer : big.layers) record.layers.push_back(layer.algorithm);
    const std::string text = to_json(record).dump();
    const Bytes block = pack_inner(s, p, Bytes{9, 8}, big).value();
    // Chunk 1 is the payload; chunk 0, the handshake block, is the same for all lengths.
    EXPECT_EQ(crypto_core::cascade::decode_chunks(block).value()[1], support::to_bytes(text)) << n;
  }
}

// Opening reads the payload's long texts in place; it must take and refuse
// what the copying reader does, with the same error.
TEST(InnerPayload, InPlaceReaderFollowsTheRecordRules) {
  // The list mixes an unknown key, another key order, the array form with and without all its
  // members, a missing and a repeated key, wrong value types and a bare string. It does not say
  // which are accepted; the test demands the same answer from both readers.
  const char* cases[] = {
      R"({"ciphertext":"AA==","outerParameters":"AQ==","layers":["aes","mls"],"note":{}})",
      R"({"layers":[],"outerParameters":"","ciphertext":""})",
      R"(["AA==","AQ==",["aes"]])",
      R"(["AA==","AQ=="])",
      R"({"ciphertext":"AA==","layers":[]})",
      R"({"ciphertext":"AA==","ciphertext":"AA==","outerParameters":"","layers":[]})",
      R"({"ciphertext":7,"outerParameters":"","layers":[]})",
      R"({"ciphertext":"","outerParameters":null,"layers":[]})",
      R"({"ciphertext":"","outerParameters":"","layers":[1]})",
      R"("text")",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // The tree has to stay alive until the comparisons are done, since the views in the second
    // record point into it.
    auto doc = support::parse_json(text).value();
    InnerPayload copied;
    texts::InnerTexts viewed;
    auto a = read_value(doc, copied);
    auto b = texts::read_inner_texts(doc, viewed);
    // Stops here on disagreement, because the branches below read the value or the error of both
    // results and that is valid only if they went the same way.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(viewed.ciphertext, copied.ciphertext);
      EXPECT_EQ(viewed.outer_parameters, copied.outer_parameters);
      EXPECT_EQ(viewed.layers, copied.layers);
    } else {
      // The full message is compared, not just the fact of failure, so the viewing reader must
      // also describe a wrong type in the same words.
      EXPECT_EQ(b.error().text(), a.error().text());
    }
  }
}

}  // namespace
}  // namespace crypto_cascade
