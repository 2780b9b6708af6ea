#include "support/secret_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

// The allocation functions of this program, so a test can look at a buffer's
// bytes at the moment it goes back to the allocator, while it is still ours.
namespace {

struct Watch {
  const void* block = nullptr;
  std::size_t size = 0;
  bool released = false;
  std::size_t nonzero = 0;
};
Watch* watch = nullptr;

void look_at(void* p) noexcept {
  if (watch == nullptr || watch->released || p != watch->block) return;
  const auto* bytes = static_cast<const unsigned char*>(p);
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < watch->size; ++i) nonzero += bytes[i] != 0 ? 1 : 0;
  watch->nonzero = nonzero;
  watch->released = true;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  look_at(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  look_at(p);
  std::free(p);
}

namespace {

using support::SecretBytes;
using Bytes = std::vector<std::uint8_t>;

// Watches the buffer `bytes` holds now, over its whole capacity, until the
// object goes out of scope.
class WatchBuffer {
 public:
  explicit WatchBuffer(const Bytes& bytes) {
    state_.block = bytes.data();
    state_.size = bytes.capacity();
    watch = &state_;
  }
  WatchBuffer(const WatchBuffer&) = delete;
  WatchBuffer& operator=(const WatchBuffer&) = delete;
  ~WatchBuffer() { watch = nullptr; }
  const Watch& seen() const { return state_; }

 private:
  Watch state_;
};

// 16 bytes of 0xA5 in a 64-byte buffer whose spare capacity still holds 0xA5
// as well, as a key that was cut short leaves it.
void fill(Bytes& bytes) {
  bytes.assign(64, 0xA5);
  bytes.resize(16);
}

TEST(SecretBytes, AllocatorSeesWhatAPlainVectorLeaves) {
  // Without this the checks below could pass on a hook that reads nothing.
  std::optional<Bytes> plain(std::in_place);
  fill(*plain);
  ASSERT_EQ(plain->capacity(), 64u);
  WatchBuffer w(*plain);
  plain.reset();
  EXPECT_TRUE(w.seen().released);
  EXPECT_EQ(w.seen().nonzero, 64u);
}

TEST(SecretBytes, BufferIsZeroedBeforeItIsReleased) {
  struct Case {
    const char* what;
    std::function<void(std::optional<SecretBytes>&)> run;
  };
  const SecretBytes other(8, 0x11);
  const Bytes plain(8, 0x22);
  const Case cases[] = {
      {"destroyed", [](auto& s) { s.reset(); }},
      {"copy-assigned", [&](auto& s) { *s = other; }},
      {"assigned a plain vector", [&](auto& s) { *s = plain; }},
      {"move-assigned", [](auto& s) { *s = SecretBytes(8, 0x33); }},
      {"move-assigned a plain vector", [](auto& s) { *s = Bytes(8, 0x44); }},
      {"assigned a list", [](auto& s) { *s = {1, 2, 3}; }},
      {"assign(n, value)", [](auto& s) { s->assign(3, 0x55); }},
      {"assign(first, last)", [&](auto& s) { s->assign(plain.begin(), plain.end()); }},
      {"assign(list)", [](auto& s) { s->assign({4, 5}); }},
      {"reserve", [](auto& s) { s->reserve(65); }},
      {"shrink_to_fit", [](auto& s) { s->shrink_to_fit(); }},
      {"resize", [](auto& s) { s->resize(65); }},
      {"resize with a value", [](auto& s) { s->resize(100, 0x66); }},
      {"push_back",
       [](auto& s) {
         while (s->size() < s->capacity()) s->push_back(0x77);
         s->push_back(0x77);
       }},
      {"emplace_back",
       [](auto& s) {
         while (s->size() < s->capacity()) s->emplace_back(0x77);
         s->emplace_back(0x77);
       }},
      {"emplace",
       [](auto& s) {
         while (s->size() < s->capacity()) s->emplace(s->begin(), 0x77);
         s->emplace(s->begin(), 0x77);
       }},
      {"insert(n, value)", [](auto& s) { s->insert(s->begin() + 3, 49, 0x88); }},
      {"insert(first, last)",
       [](auto& s) {
         const Bytes more(49, 0x99);
         s->insert(s->end(), more.begin(), more.end());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SecretBytes> s(std::in_place);
    fill(*s);
    ASSERT_EQ(s->capacity(), 64u);
    WatchBuffer w(*s);
    c.run(s);
    EXPECT_TRUE(w.seen().released);
    EXPECT_EQ(w.seen().nonzero, 0u);
  }
}

TEST(SecretBytes, ClearZeroesAtOnceAndKeepsTheBuffer) {
  SecretBytes s;
  fill(s);
  const std::uint8_t* before = s.data();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 64u);
  EXPECT_EQ(s.data(), before);
  // A plain vector's shrink_to_fit hands the buffer back without wiping, so
  // what the allocator sees is what clear() left.
  WatchBuffer w(s);
  static_cast<Bytes&>(s).shrink_to_fit();
  EXPECT_TRUE(w.seen().released);
  EXPECT_EQ(w.seen().nonzero, 0u);
}

TEST(SecretBytes, PlainVectorWipeReachesTheSpareCapacity) {
  Bytes plain;
  fill(plain);
  support::secure_wipe(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(plain.capacity(), 64u);
  WatchBuffer w(plain);
  plain.shrink_to_fit();
  EXPECT_TRUE(w.seen().released);
  EXPECT_EQ(w.seen().nonzero, 0u);
}

// One change of each kind, made the same way to a plain vector and to a
// secret one.
template <typename V>
void change(int which, V& b) {
  static const Bytes more = {9, 8, 7};
  switch (which) {
    case 0: b.reserve(200); break;
    case 1: b.shrink_to_fit(); break;
    case 2: b.resize(70); break;
    case 3: b.resize(5); break;
    case 4: b.resize(80, 3); break;
    case 5:
      for (int i = 0; i < 60; ++i) b.push_back(static_cast<std::uint8_t>(i));
      break;
    case 6: b.insert(b.begin() + 4, 60, 1); break;
    case 7: b.insert(b.begin(), more.begin(), more.end()); break;
    case 8: b.insert(b.begin() + 1, {5, 6}); break;
    case 9: b.insert(b.end(), 42); break;
    case 10: b.assign(more.begin(), more.end()); break;
    case 11: b.assign(3, 4); break;
    case 12:
      for (int i = 0; i < 60; ++i) b.emplace(b.begin() + i / 2, static_cast<std::uint8_t>(i));
      break;
  }
}

TEST(SecretBytes, ChangesGiveTheBytesAVectorWould) {
  for (int which = 0; which <= 12; ++which) {
    SCOPED_TRACE(which);
    Bytes expected(16);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(0xC0 + i);
    SecretBytes s = expected;
    change(which, expected);
    change(which, s);
    EXPECT_EQ(static_cast<const Bytes&>(s), expected);
  }
}

TEST(SecretBytes, PassesWhereAByteStringIsRead) {
  const Bytes key = {0xDE, 0xAD, 0xBE, 0xEF};
  SecretBytes s = key;
  auto by_ref = [](const Bytes& b) { return b.size(); };
  auto by_span = [](std::span<const std::uint8_t> b) { return b.size(); };
  EXPECT_EQ(by_ref(s), 4u);
  EXPECT_EQ(by_span(s), 4u);
  EXPECT_TRUE(s == key);
  EXPECT_TRUE(key == s);
  EXPECT_EQ(support::base64_encode(s), "3q2+7w==");
  EXPECT_EQ(support::hex_encode(s), "deadbeef");
  EXPECT_EQ(support::Json::byte_array(s).dump(), "[222,173,190,239]");

  // Copies are deep and moves leave the source empty.
  SecretBytes copy = s;
  copy[0] = 0;
  EXPECT_EQ(s[0], 0xDE);
  SecretBytes moved = std::move(copy);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(moved.size(), 4u);
  Bytes out = std::move(moved);
  EXPECT_EQ(out[1], 0xAD);
}

TEST(SecretBytes, ReadFromJsonWipesWhatItReplaced) {
  SecretBytes s = Bytes(32, 0xA5);
  {
    WatchBuffer w(s);
    auto r = support::read_value(*support::parse_json("[1,2,3]"), s);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(w.seen().released);
    EXPECT_EQ(w.seen().nonzero, 0u);
  }
  EXPECT_EQ(s, (Bytes{1, 2, 3}));

  // A bad value fails with the reader's text and leaves the string as it was.
  auto bad = support::read_value(*support::parse_json("[1,256]"), s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(s, (Bytes{1, 2, 3}));

  // Inside records, through the optional form as well.
  std::optional<SecretBytes> maybe;
  SecretBytes key;
  auto rec = support::read_record(*support::parse_json(R"({"key":[7],"spare":[8,9]})"),
                                  "struct Sample",
                                  {support::required("key", key), support::optional("spare", maybe)});
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(key, (Bytes{7}));
  ASSERT_TRUE(maybe.has_value());
  EXPECT_EQ(*maybe, (Bytes{8, 9}));
}

}  // namespace
