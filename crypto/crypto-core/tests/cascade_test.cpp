/*
 * Tests how cipher layers are stacked, using transparent layers whose output can be written out by
 * hand. Encrypting runs the layers in the order they were added, and each later one receives the
 * parameters and ciphertext of the one before, framed as two chunks. Decrypting runs them
 * backwards and checks the record of a layer before calling it. The shared log shows which layers
 * ran, and so how far a refused payload got. The chunk codec and the JSON form of the layer
 * records are tested on their own.
 */
#include "crypto_core/cascade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crypto_core/layers.hpp"
#include "support/encoding.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::Result;
using crypto_core::error::Error;
using namespace crypto_core::cascade;

// A transparent layer: its ciphertext is the data with one byte of its own
// after it, its parameters name it. Every call is logged.
class TraceLayer final : public CipherLayer {
 public:
  // The layer only borrows the log, so the log has to outlive it.
  TraceLayer(std::string name, std::vector<std::string>& log, std::uint8_t mark)
      : name_(std::move(name)), log_(log), mark_(mark) {}
  std::string_view name() const override { return name_; }

  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override {
    // The call is logged before the failure switch is looked at, so a layer told to fail still
    // shows up in the log.
    log_.push_back("enc " + name_);
    if (fail_encrypt) return std::unexpected(*fail_encrypt);
    EncryptedPayload out;
    out.ciphertext.assign(data.begin(), data.end());
    out.ciphertext.push_back(mark_);
    out.parameters = support::to_bytes("p-" + name_);
    out.metadata = {name_, "1", data.size(), out.ciphertext.size()};
    // Keeps the exact bytes the manager handed over, so a test can compare them with a framing
    // built by hand. A failed call leaves no entry.
    inputs.emplace_back(data.begin(), data.end());
    return out;
  }

  Result<Bytes> decrypt(const EncryptedPayload& payload) const override {
    log_.push_back("dec " + name_);
    // Three bytes cannot hold even the four-byte length of a chunk, so the manager's decoder has
    // to refuse them.
    if (garbage_on_decrypt) return Bytes{0, 0, 0};
    // The emptiness test has to come before back(), which is undefined on an empty vector.
    if (payload.parameters != support::to_bytes("p-" + name_) || payload.ciphertext.empty() ||
        payload.ciphertext.back() != mark_)
      return std::unexpected(Error::DecryptionFailed);
    return Bytes(payload.ciphertext.begin(), payload.ciphertext.end() - 1);
  }

  // Tests set these two switches through the raw pointers in Stack, after the manager has taken
  // the layer.
  std::optional<Error> fail_encrypt;
  bool garbage_on_decrypt = false;
  // Mutable because encrypt is const in the interface but has to record its input.
  mutable std::vector<Bytes> inputs;

 private:
  std::string name_;
  std::vector<std::string>& log_;
  std::uint8_t mark_;
};

// The log is declared before the manager and so destroyed after it, which keeps the layers'
// references valid. The pointers in layers own nothing and are good only while the manager lives.
struct Stack {
  std::vector<std::string> log;
  CascadingCipherManager manager;
  std::vector<TraceLayer*> layers;

  explicit Stack(std::vector<std::string> names) {
    // Marks count up from 0xA0, so in a stack of a, b and c the last bytes are 0xA0, 0xA1 and
    // 0xA2.
    std::uint8_t mark = 0xA0;
    for (auto& n : names) {
      auto layer = std::make_unique<TraceLayer>(n, log, mark++);
      // The pointer is saved first, because the move on the next line leaves the unique_ptr empty.
      layers.push_back(layer.get());
      EXPECT_TRUE(manager.add(std::move(layer)).has_value());
    }
  }
};

Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A chunk is a four-byte length, highest byte first, and then its bytes. A length of 300 is 0x012C
// and is written 0, 0, 1, 0x2C.
TEST(ChunkCodec, KnownEncodingsAndDecodings) {
  EXPECT_EQ(encode_chunks({Bytes{}, support::to_bytes("ab")}),
            bytes({0, 0, 0, 0, 0, 0, 0, 2, 0x61, 0x62}));
  // No chunks at all give no bytes, while one empty chunk gives four zeros, so the decoder can
  // tell the two apart.
  EXPECT_TRUE(encode_chunks(std::vector<Bytes>{}).empty());
  EXPECT_EQ(encode_chunks({Bytes{}}), bytes({0, 0, 0, 0}));
  Bytes long_chunk(300, 7);
  Bytes framed = encode_chunks({long_chunk});
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4), bytes({0, 0, 1, 0x2C}));

  struct Case {
    const char* what;
    Bytes input;
    std::optional<std::vector<Bytes>> expected;  // empty optional: "invalid ciphertext"
  };
  // The refused inputs end inside a length, promise more bytes than remain, or leave a rest too
  // short for another length. The stray byte case reads a whole five-byte chunk first and must
  // still be refused as a whole.
  const Case cases[] = {
      {"two chunks", bytes({0, 0, 0, 0, 0, 0, 0, 2, 0x61, 0x62}),
       std::vector<Bytes>{Bytes{}, support::to_bytes("ab")}},
      {"no bytes", Bytes{}, std::vector<Bytes>{}},
      {"one empty chunk", bytes({0, 0, 0, 0}), std::vector<Bytes>{Bytes{}}},
      {"three-byte length", bytes({0, 0, 0}), std::nullopt},
      {"length past the end", bytes({0, 0, 0, 5, 0x61, 0x62}), std::nullopt},
      {"whole chunk then a stray byte", bytes({0, 0, 0, 1, 0x61, 0}), std::nullopt},
      {"huge length", bytes({0xFF, 0xFF, 0xFF, 0xFF, 1}), std::nullopt},
      {"300-byte chunk", framed, std::vector<Bytes>{long_chunk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_chunks(c.input);
    // Both decoders must accept and refuse the same inputs, so each case is run through the two of
    // them.
    auto views = crypto_core::cascade::decode_chunk_views(c.input);
    ASSERT_EQ(views.has_value(), r.has_value());
    if (c.expected) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.expected);
      ASSERT_EQ(views->size(), r->size());
      for (std::size_t i = 0; i < r->size(); ++i) {
        EXPECT_TRUE(std::ranges::equal((*views)[i], (*r)[i]));
        // Views into the input, not copies.
        EXPECT_GE((*views)[i].data(), c.input.data());
        EXPECT_LE((*views)[i].data() + (*views)[i].size(), c.input.data() + c.input.size());
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), Error::InvalidCiphertext);
    }
  }
}

// With a single layer nothing is framed. Its ciphertext becomes the final one, and its parameters
// go into a field of their own.
TEST(Cascade, OneLayerPassesItsOutputStraightThrough) {
  Stack s({"only"});
  auto sealed = s.manager.encrypt(support::to_bytes("hi"));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->final_ciphertext, bytes({'h', 'i', 0xA0}));
  EXPECT_EQ(sealed->outer_parameters, support::to_bytes("p-only"));
  EXPECT_EQ(sealed->plaintext_size, 2u);
  EXPECT_EQ(sealed->final_size, 3u);
  ASSERT_EQ(sealed->layers.size(), 1u);
  EXPECT_EQ(sealed->layers[0], (LayerMetadata{"only", "1", 2, 3}));
  EXPECT_EQ(s.manager.decrypt(*sealed).value(), support::to_bytes("hi"));
}

TEST(Cascade, EachLayerSealsTheFramedOutputOfTheOneBefore) {
  Stack s({"a", "b", "c"});
  auto sealed = s.manager.encrypt(support::to_bytes("xy"));
  ASSERT_TRUE(sealed.has_value());
  // b's input: length of a's parameters, a's parameters, length of a's ciphertext, a's ciphertext.
  Bytes a_out = bytes({0, 0, 0, 3, 'p', '-', 'a', 0, 0, 0, 3, 'x', 'y', 0xA0});
  // The 14 expected bytes are 4 + 3 for the parameters "p-a" and 4 + 3 for "xy" with its mark.
  ASSERT_EQ(s.layers[1]->inputs.size(), 1u);
  EXPECT_EQ(s.layers[1]->inputs[0], a_out);
  // Adding b's mark turns its input into its ciphertext. Framed with "p-b", that is 4 + 3 + 4 + 15
  // = 26 bytes, the input of c.
  a_out.push_back(0xA1);
  Bytes b_out = encode_chunks({support::to_bytes("p-b"), a_out});
  EXPECT_EQ(s.layers[2]->inputs[0], b_out);
  EXPECT_EQ(sealed->outer_parameters, support::to_bytes("p-c"));
  EXPECT_EQ(s.log, (std::vector<std::string>{"enc a", "enc b", "enc c"}));
  // Cleared so that the log below holds only the calls of the decryption, in reverse order.
  s.log.clear();
  EXPECT_EQ(s.manager.decrypt(*sealed).value(), support::to_bytes("xy"));
  EXPECT_EQ(s.log, (std::vector<std::string>{"dec c", "dec b", "dec a"}));
}

TEST(Cascade, RecordsComeOutInTheOrderTheLayersRan) {
  CascadingCipherManager m;
  for (const char* n : {"aes", "one", "two", "three"})
    ASSERT_TRUE(m.add(std::make_unique<EphemeralAesLayer>(n)).has_value());
  Bytes msg(100, 0x42);
  auto sealed = m.encrypt(msg);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->layers.size(), 4u);
  // Each layer's input is the previous one's 52 parameter bytes and its
  // ciphertext, framed: 8 + 52 + (input + 16) bytes.
  std::uint64_t in = 100;
  const char* names[] = {"aes", "one", "two", "three"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Starting from 100 bytes the inputs are 100, 176, 252 and 328, and the outputs 116, 192, 268
    // and 344. The second input, for example, is 8 + 52 + 116.
    EXPECT_EQ(sealed->layers[i], (LayerMetadata{names[i], "1", in, in + 16})) << i;
    in = 8 + 52 + in + 16;
  }
  EXPECT_EQ(sealed->final_size, sealed->final_ciphertext.size());
  EXPECT_EQ(sealed->plaintext_size, 100u);
  EXPECT_EQ(m.decrypt(*sealed).value(), msg);
}

TEST(Cascade, AddRefusesADuplicateName) {
  CascadingCipherManager m;
  ASSERT_TRUE(m.add(std::make_unique<EphemeralAesLayer>("aes")).has_value());
  auto r = m.add(std::make_unique<EphemeralAesLayer>("aes"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::InvalidInput);
  // The refused layer must not have been added.
  EXPECT_EQ(m.size(), 1u);
  // Names are compared byte for byte.
  EXPECT_TRUE(m.add(std::make_unique<EphemeralAesLayer>("AES")).has_value());
}

// Without a layer, encrypting would hand the plaintext back as it is, so an empty manager counts
// as a caller's mistake in both directions.
TEST(Cascade, EmptyManagerRefusesBothDirections) {
  CascadingCipherManager m;
  EXPECT_EQ(m.encrypt(Bytes{1}).error(), Error::InvalidInput);
  EXPECT_EQ(m.decrypt(CascadedPayload{}).error(), Error::InvalidInput);
}

TEST(Cascade, OpeningRefusesRecordsThatDoNotMatchTheLayers) {
  Stack s({"a", "b", "c", "d"});
  auto sealed = s.manager.encrypt(support::to_bytes("m")).value();
  s.log.clear();

  // Three records for four layers. The count is compared before any layer is called, hence the
  // empty log.
  auto fewer = sealed;
  fewer.layers.pop_back();
  EXPECT_EQ(s.manager.decrypt(fewer).error(), Error::InvalidCiphertext);
  EXPECT_TRUE(s.log.empty()) << "no layer may run";

  auto outer_renamed = sealed;
  // Index 3 is d, the outermost layer and the first one to open. Its name is checked before it
  // runs.
  outer_renamed.layers[3].algorithm = "x";
  EXPECT_EQ(s.manager.decrypt(outer_renamed).error(), Error::InvalidCiphertext);
  EXPECT_TRUE(s.log.empty());

  // A mismatch further in is found after the outer layers have run.
  auto inner_renamed = sealed;
  // Index 1 is b. By then d and c have been opened, and the log shows that b itself was not
  // called.
  inner_renamed.layers[1].algorithm = "x";
  EXPECT_EQ(s.manager.decrypt(inner_renamed).error(), Error::InvalidCiphertext);
  EXPECT_EQ(s.log, (std::vector<std::string>{"dec d", "dec c"}));

  // Versions and sizes are not examined.
  auto odd_records = sealed;
  // Only the algorithm name is kept from each record, and the payload must still open.
  for (auto& r : odd_records.layers) r = LayerMetadata{r.algorithm, "9", 12345, 0};
  EXPECT_EQ(s.manager.decrypt(odd_records).value(), support::to_bytes("m"));
}

// After the outer layer opens, its plaintext must split into parameters and ciphertext for the
// next one, with nothing missing and nothing left over.
TEST(Cascade, IntermediateResultMustBeExactlyTwoChunks) {
  Stack s({"a", "b"});
  auto sealed = s.manager.encrypt(support::to_bytes("m")).value();
  // Three bytes are not even a chunk.
  s.layers[1]->garbage_on_decrypt = true;
  EXPECT_EQ(s.manager.decrypt(sealed).error(), Error::InvalidCiphertext);
  s.layers[1]->garbage_on_decrypt = false;

  // An outer ciphertext that opens to one chunk, or to three.
  for (std::vector<Bytes> inner : {std::vector<Bytes>{Bytes{1}},
                                   std::vector<Bytes>{Bytes{1}, Bytes{2}, Bytes{3}}}) {
    Bytes framed = encode_chunks(inner);
    // 0xA1 is the mark of b, so the layer itself accepts the forged bytes. The refusal can then
    // only come from the number of chunks.
    framed.push_back(0xA1);
    auto forged = sealed;
    forged.final_ciphertext = framed;
    EXPECT_EQ(s.manager.decrypt(forged).error(), Error::InvalidCiphertext);
  }
}

TEST(Cascade, FirstFailingLayersErrorIsReturnedUnchanged) {
  Stack s({"a", "b", "c"});
  s.layers[1]->fail_encrypt = Error::RandomnessFailure;
  auto r = s.manager.encrypt(support::to_bytes("m"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::RandomnessFailure);
  // The log ends at b, so c was not called once b had failed.
  EXPECT_EQ(s.log, (std::vector<std::string>{"enc a", "enc b"}));

  s.layers[1]->fail_encrypt.reset();
  auto sealed = s.manager.encrypt(support::to_bytes("m")).value();
  // The last byte is c's mark, so 0xA2 becomes 0xA3 and c refuses it. Its DecryptionFailed must
  // arrive as it is, not turned into the InvalidCiphertext used for malformed payloads.
  sealed.final_ciphertext.back() ^= 1;
  EXPECT_EQ(s.manager.decrypt(sealed).error(), Error::DecryptionFailed);
}

}  // namespace

#include "crypto_core/cascade_json.hpp"

namespace {

// The output size is the largest 64-bit value. Passing through a double would round it to
// 18446744073709551616, so the round trip shows that it stays an integer.
TEST(LayerMetadataJson, WrittenCompactInFieldOrder) {
  LayerMetadata r{"ml-kem", "1", 10, 18446744073709551615ull};
  EXPECT_EQ(to_json(r).dump(),
            "{\"algorithm\":\"ml-kem\",\"version\":\"1\",\"inputSize\":10,"
            "\"outputSize\":18446744073709551615}");
  auto back = support::from_json_text<LayerMetadata>(to_json(r).dump());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);
}

// Fields may come in any order, unknown ones are ignored, and a plain array of the four values is
// read by position. Missing and repeated fields are refused, as are numbers and strings of the
// wrong type.
TEST(LayerMetadataJson, ReaderRules) {
  struct Case {
    const char* text;
    std::optional<LayerMetadata> expected;
    const char* message;  // beginning of the reader's message on refusal
  };
  // 18446744073709551616 is one more than a 64-bit field can hold. The parser reads it as floating
  // point, so the refusal names the type and not the range.
  const Case cases[] = {
      {R"({"outputSize":2,"inputSize":1,"version":"1","algorithm":"aes","extra":null})",
       LayerMetadata{"aes", "1", 1, 2}, ""},
      {R"(["rsa","1",3,4])", LayerMetadata{"rsa", "1", 3, 4}, ""},
      {R"({"algorithm":"aes","version":"1","inputSize":1})", std::nullopt,
       "missing field `outputSize`"},
      {R"({"algorithm":"aes","algorithm":"aes","version":"1","inputSize":1,"outputSize":2})",
       std::nullopt, "duplicate field `algorithm`"},
      {R"({"algorithm":"aes","version":"1","inputSize":-1,"outputSize":2})", std::nullopt,
       "invalid value: integer `-1`"},
      {R"({"algorithm":"aes","version":"1","inputSize":1.5,"outputSize":2})", std::nullopt,
       "invalid type: floating point `1.5`"},
      {R"({"algorithm":"aes","version":"1","inputSize":18446744073709551616,"outputSize":2})",
       std::nullopt, "invalid type: floating point"},
      {R"({"algorithm":"aes","version":1,"inputSize":1,"outputSize":2})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"(["rsa","1",3])", std::nullopt,
       "invalid length 3, expected struct LayerMetadata with 4 elements"},
      {R"("aes")", std::nullopt, "invalid type: string \"aes\", expected struct LayerMetadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = support::from_json_text<LayerMetadata>(c.text);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      // rfind with position 0 can match only at the start, so this tests for a prefix. Whatever
      // the reader adds after it is left open.
      EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
    }
  }
}

}  // namespace
