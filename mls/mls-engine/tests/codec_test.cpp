/*
 * Checks the wire codec in both directions: variable-length integer headers against a vector file,
 * headers that must be refused, and vectors and optionals through a write and read back. Reads
 * return plain values, so a failure shows only in the reader's `ok()`, which the tests query after
 * reading. `empty()` additionally confirms that no input is left over.
 */
#include <gtest/gtest.h>

#include "codec.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

using test::hex;

TEST(Codec, VarintHeadersMatchPublishedLengths) {
  auto cases = test::load_vectors("deserialization.json");
  test::CaseCount count{"deserialization.json"};
  for (const auto& c : cases.items()) {
    const Bytes header = c["vlbytes_header"].bytes();
    const std::uint64_t length = c["length"].u();
    codec::Writer w;
    w.varint(length);
    EXPECT_EQ(w.bytes(), header) << length;
    codec::Reader r(header);
    EXPECT_EQ(r.varint(), length);
    EXPECT_TRUE(r.ok() && r.empty());
    ++count.ran;
  }
}

TEST(Codec, RejectsMalformedHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The non-minimal rows hold values that fit a shorter form: 0x403f is 63, which fits one byte,
  // and 0x80003fff is 16383, which fits two. A lone 0x40 announces a second byte that is not
  // there.
  const Case cases[] = {
      {"reserved prefix", {0xc0, 0, 0, 0, 0, 0, 0, 0}},
      {"non-minimal two-byte", {0x40, 0x3f}},
      {"non-minimal four-byte", {0x80, 0x00, 0x3f, 0xff}},
      {"truncated header", {0x40}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    codec::Reader r(c.bytes);
    r.varint();
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

TEST(Codec, VectorsOptionalsAndFaultsPropagate) {
  codec::Writer w;
  w.u16(0x0102);
  w.vector([](codec::Writer& v) {
    v.opaque(Bytes{1, 2, 3});
    v.opaque(Bytes{});
  });
  w.optional(std::optional<std::uint32_t>(7), [](codec::Writer& o, std::uint32_t x) { o.u32(x); });
  w.optional(std::optional<std::uint32_t>(), [](codec::Writer& o, std::uint32_t x) { o.u32(x); });
  // The 0x05 counts bytes, not elements: one length byte plus three data bytes, plus one length
  // byte for the empty item. An optional is a presence byte, followed by the value only when it is
  // 1.
  EXPECT_EQ(w.bytes(), (Bytes{0x01, 0x02, 0x05, 0x03, 1, 2, 3, 0x00, 0x01, 0, 0, 0, 7, 0x00}));

  codec::Reader r(w.bytes());
  EXPECT_EQ(r.u16(), 0x0102);
  std::vector<Bytes> items;
  r.each([&](codec::Reader& e) { items.push_back(e.opaque()); });
  EXPECT_EQ(items, (std::vector<Bytes>{{1, 2, 3}, {}}));
  EXPECT_TRUE(r.present());
  EXPECT_EQ(r.u32(), 7u);
  EXPECT_FALSE(r.present());
  EXPECT_TRUE(r.ok() && r.empty());

  // A vector element that overruns its vector faults the outer reader too.
  const Bytes overrun = {0x02, 0x05, 0x01};
  // The vector holds two bytes, and its element claims five where only one remains.
  codec::Reader bad(overrun);
  bad.each([](codec::Reader& e) { e.opaque(); });
  EXPECT_FALSE(bad.ok());

  const Bytes bad_optional = {0x02};
  codec::Reader o(bad_optional);
  o.present();
  EXPECT_FALSE(o.ok());
}

}  // namespace
}  // namespace mls_engine
