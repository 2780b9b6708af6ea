/*
 * Pins the JSON text that carries a cascade ciphertext between two sides: what is written, which
 * texts are recognised, and what the reader takes or refuses. A sealed payload becomes a
 * CascadeWire, then text, and the reader turns that text back into the record with its base64
 * strings still encoded. Two shortcuts are held to the same results: outer_to_json writes without
 * the intermediate record, and read_cascade_texts reads from a parsed document. The last test runs
 * the whole path with real cipher layers on both ends.
 */
#include "crypto_cascade/wire.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "crypto_core/layers.hpp"
#include "support/encoding.hpp"
#include "../src/texts.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::cascade::CascadedPayload;
using crypto_core::cascade::LayerMetadata;
using namespace crypto_cascade::wire;

TEST(CascadeWire, SystemWritesExactlyFourMembers) {
  CascadedPayload p;
  p.final_ciphertext = {0x00};
  // The payload has a layer record and sizes on purpose: from_outer must leave them behind, so
  // they never reach the text.
  p.layers = {LayerMetadata{"aes", "1", 5, 21}};
  p.plaintext_size = 5;
  p.final_size = 1;
  CascadeWire w = CascadeWire::from_outer(p);
  EXPECT_TRUE(w.layers.empty());
  EXPECT_EQ(w.original_size, 0u);
  EXPECT_EQ(w.final_size, 0u);
  auto text = cascade_to_json(w);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"v":4,"scheme":"cascade","finalCiphertext":"AA==","outerParameters":""})");
  auto back = read_cascade_wire(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, w);
  EXPECT_TRUE(is_cascade_wire(*text));

  // The outermost per-peer layer leaves 1608 bytes of parameters.
  p.outer_parameters.assign(1608, 0xEE);
  // Base64 turns 3 bytes into 4 characters: 1608 / 3 = 536 groups, and 536 * 4 = 2144 with no
  // padding.
  EXPECT_EQ(CascadeWire::from_outer(p).outer_parameters.size(), 2144u);

  // The sealing road writes the same text without the intermediate record.
  for (std::size_t n : {0u, 1u, 2u, 3u, 28u, 29u, 30u, 5000u}) {
    // The lengths cover the three padding cases, with 28, 29 and 30 leaving remainders 1, 2 and 0
    // when divided by 3. Zero covers an empty ciphertext and 5000 a longer one.
    p.final_ciphertext.resize(n);
    for (std::size_t i = 0; i < n; ++i) p.final_ciphertext[i] = static_cast<std::uint8_t>(i * 29 + 5);
    EXPECT_EQ(outer_to_json(p), cascade_to_json(CascadeWire::from_outer(p)).value()) << n;
  }
}

TEST(CascadeWire, OptionalMembersFollowInOrderWhenSet) {
  CascadeWire w;
  w.final_ciphertext = "AQI=";
  w.outer_parameters = "Aw==";
  w.layers = {LayerMetadata{"rsa", "1", 10, 26}, LayerMetadata{"ml-kem", "1", 26, 42}};
  // final_size stays 0, and a zero size or an empty layer list is left out of the text. Reading
  // fills the same defaults back in, so the record compares equal.
  w.original_size = 10;
  auto text = cascade_to_json(w);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"v":4,"scheme":"cascade","finalCiphertext":"AQI=","outerParameters":"Aw==",)"
            R"("layers":[{"algorithm":"rsa","version":"1","inputSize":10,"outputSize":26},)"
            R"({"algorithm":"ml-kem","version":"1","inputSize":26,"outputSize":42}],)"
            R"("originalSize":10})");
  EXPECT_EQ(read_cascade_wire(*text).value(), w);
  w.original_size = 0;
  w.final_size = 7;
  // finalSize directly after the layer list shows that originalSize, now 0, is gone.
  EXPECT_TRUE(cascade_to_json(w)->ends_with(R"(}],"finalSize":7})")) << *cascade_to_json(w);
  // Text that JSON cannot carry is the writer's only failure.
  w.layers[0].algorithm = "\xff";
  // A lone 0xFF byte is not valid UTF-8, so the string can't be written as JSON.
  EXPECT_EQ(cascade_to_json(w).error(), crypto_core::error::Error::CryptoFailure);
}

TEST(CascadeWire, Recognition) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Recognition looks for an object with the integer 4 and the exact scheme name, in either order.
  // It is no promise that reading succeeds: the first text is recognised but lacks the ciphertext
  // members the reader requires. The array form is the reverse case, readable but not recognised.
  const Case cases[] = {
      {R"({"v":4,"scheme":"cascade"})", true},
      {R"({"scheme":"cascade","note":[],"v":4})", true},
      {R"({"v":3,"scheme":"cascade"})", false},
      {R"({"v":4.0,"scheme":"cascade"})", false},
      {R"({"v":"4","scheme":"cascade"})", false},
      {R"({"v":-4,"scheme":"cascade"})", false},
      {R"({"v":4,"scheme":"Cascade"})", false},
      {R"({"v":4})", false},
      {R"({"scheme":"cascade"})", false},
      {R"([4,"cascade","",""])", false},
      {R"({"v":4,"scheme":"cascade"} x)", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cascade_wire(c.text), c.expected) << c.text;
}

TEST(CascadeWire, ReaderRules) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: accepted
  };
  // The reader leaves the values of v and scheme unchecked, so version 9 of "other" is accepted;
  // telling formats apart is left to is_cascade_wire. It does check types and ranges: 4294967296
  // is one more than 32 bits hold. Absent layers are fine, but null is not.
  const Case cases[] = {
      {R"({"v":4,"scheme":"cascade","finalCiphertext":"","outerParameters":"","note":1})", nullptr},
      {R"({"v":9,"scheme":"other","finalCiphertext":"","outerParameters":""})", nullptr},
      {R"([4,"cascade","AA==","",[],5])", nullptr},
      {R"({"v":4,"scheme":"cascade","finalCiphertext":""})", "missing field `outerParameters`"},
      {R"({"v":4,"scheme":"cascade","finalCiphertext":"","outerParameters":"","layers":null})",
       "invalid type: null"},
      {R"({"v":4,"scheme":"cascade","finalCiphertext":"","outerParameters":"","layers":[{"algorithm":"aes"}]})",
       "missing field `version`"},
      {R"({"v":4,"v":4,"scheme":"cascade","finalCiphertext":"","outerParameters":""})",
       "duplicate field `v`"},
      {R"({"v":4294967296,"scheme":"cascade","finalCiphertext":"","outerParameters":""})",
       "invalid value: integer `4294967296`"},
      {R"({"v":4,"scheme":"cascade","finalCiphertext":5,"outerParameters":""})",
       "invalid type: integer `5`"},
      {R"({"v":4,"scheme":"cascade","finalCiphertext":"","outerParameters":"","originalSize":-1})",
       "invalid value: integer `-1`"},
      {R"([4,"cascade","AA=="])", "invalid length 3"},
      {R"({"v":4,"scheme":"cascade","finalCiphertext":"","outerParameters":""}{})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_cascade_wire(c.text);
    if (!c.message) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      // The expected message is compared as a prefix, because the full text may go on after it. An
      // empty one matches whatever the error says and only demands a failure.
      EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
    }
    // Opening reads the long texts in place; it must take and refuse what
    // the copying reader does, with the same error.
    auto doc = support::parse_json(c.text);
    // Text that the JSON parser itself refuses gives no document to view, so the comparison ends
    // here for it.
    if (!doc) continue;
    crypto_cascade::texts::CascadeTexts t;
    auto viewed = crypto_cascade::texts::read_cascade_texts(*doc, t);
    ASSERT_EQ(viewed.has_value(), r.has_value());
    if (r) {
      EXPECT_EQ(t.final_ciphertext, r->final_ciphertext);
      EXPECT_EQ(t.outer_parameters, r->outer_parameters);
    } else {
      EXPECT_EQ(viewed.error().text(), r.error().text());
    }
  }
  // Array items are taken in member order, so the sixth, 5, is originalSize. The missing seventh
  // leaves finalSize at 0, while an array of three is refused above.
  auto positional = read_cascade_wire(R"([4,"cascade","AA==","",[],5])").value();
  EXPECT_EQ(positional.original_size, 5u);
  EXPECT_EQ(positional.final_size, 0u);
  EXPECT_EQ(positional.final_ciphertext, "AA==");
}

TEST(CascadeWire, CarriesARealCascadeToTheOpeningSide) {
  crypto_core::cascade::CascadingCipherManager seal, open;
  // Both managers get the same layer names in the same order. They share no key material here, so
  // what opening needs must travel in the text.
  for (auto* m : {&seal, &open}) {
    ASSERT_TRUE(m->add(std::make_unique<crypto_core::cascade::EphemeralAesLayer>("aes")).has_value());
    ASSERT_TRUE(m->add(std::make_unique<crypto_core::cascade::EphemeralAesLayer>("outer")).has_value());
  }
  Bytes msg = support::to_bytes("over the wire");
  auto sealed = seal.encrypt(msg).value();
  std::string text = cascade_to_json(CascadeWire::from_outer(sealed)).value();
  ASSERT_TRUE(is_cascade_wire(text));
  auto wire = read_cascade_wire(text).value();
  // The opening side rebuilds the records it expects from the layer names.
  CascadedPayload received;
  received.final_ciphertext = support::base64_decode(wire.final_ciphertext).value();
  received.outer_parameters = support::base64_decode(wire.outer_parameters).value();
  // The sizes are zero because the text doesn't carry them, and decryption still succeeds; names
  // and versions are filled in from what the opening side already knows.
  received.layers = {LayerMetadata{"aes", "1", 0, 0}, LayerMetadata{"outer", "1", 0, 0}};
  EXPECT_EQ(open.decrypt(received).value(), msg);
}

}  // namespace
