// The GGUF reader: every value type and nested arrays come back as written,
// tensors are found in place at the alignment, and hostile files of every
// kind are refused with an error, never read past their end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "inference/gguf.hpp"
#include "quarn_test_skip.hpp"

namespace inference {
namespace {

// Each element's value follows from its index, which lets a test name the float it expects:
// f32_bytes(5, 100) holds 100 to 104, with 102 in bytes 8 to 11.
std::vector<std::uint8_t> f32_bytes(std::size_t n, float start = 0) {
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    float f = start + static_cast<float>(i);
    std::memcpy(out.data() + 4 * i, &f, 4);
  }
  return out;
}

// Writes a value of every metadata type and two tensors. The integers sit where a wrong width or
// sign would show: 200 read as a signed byte is -56, and 4000000000 read as a signed 32-bit number
// is negative. The patching test finds fields by these keys and by distances from them, so a
// renamed key or a reshaped nested array here must be followed there.
std::vector<std::uint8_t> sample_file(std::uint32_t alignment = 32) {
  GgufWriter w;
  w.set("general.alignment", Value::of_u32(alignment));
  Value v;
  v.type = ValueType::U8;
  v.u = 200;
  w.set("t.u8", v);
  v.type = ValueType::I8;
  v.i = -100;
  w.set("t.i8", v);
  v.type = ValueType::U16;
  v.u = 65000;
  w.set("t.u16", v);
  v.type = ValueType::I16;
  v.i = -30000;
  w.set("t.i16", v);
  w.set("t.u32", Value::of_u32(4000000000u));
  w.set("t.i32", Value::of_i32(-2000000000));
  w.set("t.u64", Value::of_u64(1ull << 60));
  v.type = ValueType::I64;
  v.i = -(1ll << 60);
  w.set("t.i64", v);
  w.set("t.f32", Value::of_f32(1.5f));
  v.type = ValueType::F64;
  // 0.1 has no exact form in 32 bits, so a detour through float would change it, while the 1.5
  // above is exact in both widths.
  v.f = 0.1;
  w.set("t.f64", v);
  w.set("t.bool", Value::of_bool(true));
  w.set("t.str", Value::of_string("h\xc3\xa9llo"));
  // One inner array is empty, so the reader must take an element type and a count from the bytes
  // for each inner array and accept a count of zero.
  w.set("t.nested", Value::of_array(ValueType::Array, {Value::of_strings({"a", "b"}), Value::of_strings({})}));
  // This tensor takes 48 bytes, which is no multiple of 32, so the next one can start no earlier
  // than 64 bytes into the tensor data and padding must lie between them.
  w.add_tensor("wa", {4, 3}, TensorType::F32, f32_bytes(12));
  w.add_tensor("b", {5}, TensorType::F32, f32_bytes(5, 100));
  return w.finish();
}

TEST(Gguf, EveryValueTypeAndNestedArraysRoundTrip) {
  auto g = Gguf::read(Bytes::own(sample_file()));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->version(), 3u);
  EXPECT_EQ(g->find("t.u8")->u, 200u);
  EXPECT_EQ(g->find("t.i8")->i, -100);
  EXPECT_EQ(g->find("t.u16")->u, 65000u);
  EXPECT_EQ(g->find("t.i16")->i, -30000);
  EXPECT_EQ(g->find("t.u32")->u, 4000000000u);
  EXPECT_EQ(g->find("t.i32")->i, -2000000000);
  EXPECT_EQ(g->find("t.u64")->u, 1ull << 60);
  EXPECT_EQ(g->find("t.i64")->i, -(1ll << 60));
  EXPECT_EQ(g->find("t.f32")->f, 1.5);
  EXPECT_EQ(g->find("t.f64")->f, 0.1);
  EXPECT_TRUE(g->find("t.bool")->b);
  EXPECT_EQ(g->find("t.str")->s, "h\xc3\xa9llo");
  const Value* nested = g->find("t.nested");
  ASSERT_EQ(nested->size(), 2u);
  EXPECT_EQ(nested->items[0].string_at(1), "b");
  EXPECT_EQ(nested->items[1].size(), 0u);
  // get_uint widens a U8, but a signed value, a string and an absent key come back empty from the
  // typed getters instead of being converted.
  EXPECT_EQ(*g->get_uint("t.u8"), 200u);
  EXPECT_FALSE(g->get_uint("t.i8"));
  EXPECT_FALSE(g->get_uint("t.str"));
  EXPECT_FALSE(g->get_string("t.u32"));
  EXPECT_FALSE(g->get_float("missing"));

  const TensorInfo* a = g->tensor("wa");
  ASSERT_NE(a, nullptr);
  // The row length comes first in the dimensions, so {4, 3} is 3 rows of 4 floats, 3 * 4 * 4 = 48
  // bytes.
  EXPECT_EQ(a->rows(), 3u);
  EXPECT_EQ(a->byte_size, 48u);
  // Alignment is counted from the start of the file, not from address zero, because the buffer
  // itself may lie at any address.
  EXPECT_EQ((a->data - g->bytes().data()) % 32, 0);
  float f;
  std::memcpy(&f, g->tensor("b")->data + 8, 4);
  EXPECT_EQ(f, 102.0f);
}

TEST(Gguf, LargerAlignmentPlacesTensorsThere) {
  auto g = Gguf::read(Bytes::own(sample_file(256)));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->alignment(), 256u);
  // Tensors packed at 32 would sit 64 bytes apart and could not both pass this.
  for (const auto& t : g->tensors()) EXPECT_EQ((t.data - g->bytes().data()) % 256, 0) << t.name;
}

TEST(Gguf, VersionTwoReads) {
  auto bytes = sample_file();
  // Byte 4 is the low byte of the little-endian version number after the four magic bytes, so this
  // turns 3 into 2 and leaves everything else as written.
  bytes[4] = 2;
  EXPECT_TRUE(Gguf::read(Bytes::own(bytes)));
  bytes[4] = 1;
  EXPECT_FALSE(Gguf::read(Bytes::own(bytes)));
}

TEST(Gguf, EveryTruncationIsRefused) {
  const auto whole = sample_file();
  // Only the padding after the last tensor may go.
  auto g = Gguf::read(Bytes::own(whole));
  ASSERT_TRUE(g);
  const TensorInfo* last = g->tensor("b");
  // One past the last byte of the last tensor, counted from the start of the file: the shortest
  // prefix that still holds everything.
  const auto end = static_cast<std::size_t>(last->data - g->bytes().data()) + last->byte_size;
  EXPECT_TRUE(Gguf::read(Bytes::own(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(end)))));
  for (std::size_t n = 0; n < end; ++n) {
    // Each cut gets a buffer of its own with exactly n bytes, so a read beyond the cut leaves the
    // buffer instead of quietly finding the rest of the file.
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(Gguf::read(Bytes::own(cut))) << "cut at " << n;
  }
}

// Patches a little-endian value at the place where `marker` (a key or tensor
// name) ends, plus `skip` bytes.
template <class T>
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, const std::string& marker, std::size_t skip, T value) {
  // The first occurrence counts, so a marker must not turn up earlier in the file, and it must be
  // followed by at least skip plus sizeof(T) bytes. The bytes came in by value, so the caller's
  // sample stays whole for the next case.
  auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  EXPECT_NE(it, bytes.end()) << marker;
  std::size_t at = static_cast<std::size_t>(it - bytes.begin()) + marker.size() + skip;
  std::memcpy(bytes.data() + at, &value, sizeof(T));
  return bytes;
}

std::vector<std::uint8_t> header_patched(std::vector<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
  // Eight bytes are written whatever the field's width: at 8 and 16 that is exactly one count, and
  // at 0 it covers both the magic and the version.
  std::memcpy(bytes.data() + at, &value, 8);
  return bytes;
}

// Where tensor "wa"'s description begins: its name's length and text.
const std::string kTensorA("\x02\0\0\0\0\0\0\0wa", 10);

// Some values are chosen to slip past a careless check. An offset of ~0 - 31 is a multiple of 32,
// yet adding the tensor's 48 bytes wraps it round to 16. A second dimension of 2^63 times the
// first, 4, wraps to 0 in 64 bits and would look tiny.
TEST(Gguf, HostileFieldsAreRefused) {
  const auto good = sample_file();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Skips count from the marker's end. After a metadata key come the type at 0 and the value at 4;
  // for the nested array the element type is at 4, the count at 8, and the first inner array's
  // element type and count at 16 and 20. After a tensor's name come the number of dimensions at 0,
  // the two dimensions at 4 and 12, the type at 20 and the offset at 24.
  const Case cases[] = {
      {"tensor count past the bytes", header_patched(good, 8, 1ull << 40)},
      {"metadata count past the bytes", header_patched(good, 16, 1ull << 40)},
      {"huge metadata count", header_patched(good, 16, ~0ull)},
      {"alignment 0", patched<std::uint32_t>(good, "general.alignment", 4, 0)},
      {"alignment not a power of two", patched<std::uint32_t>(good, "general.alignment", 4, 48)},
      {"alignment of another type", patched<std::uint32_t>(good, "general.alignment", 0, 8)},
      {"string length past the end", patched<std::uint64_t>(good, "t.str", 4, 1ull << 62)},
      {"array count past the end", patched<std::uint64_t>(good, "t.nested", 8, 1ull << 50)},
      {"inner array count past the end", patched<std::uint64_t>(good, "t.nested", 20, 1ull << 50)},
      {"unknown metadata type", patched<std::uint32_t>(good, "t.u32", 0, 77)},
      {"unknown array element type", patched<std::uint32_t>(good, "t.nested", 4, 99)},
      {"boolean neither 0 nor 1", patched<std::uint8_t>(good, "t.bool", 4, 2)},
      {"zero dimensions", patched<std::uint32_t>(good, kTensorA, 0, 0)},
      {"five dimensions", patched<std::uint32_t>(good, kTensorA, 0, 5)},
      {"dimension 0", patched<std::uint64_t>(good, kTensorA, 4, 0)},
      {"dimension product overflows", patched<std::uint64_t>(good, kTensorA, 12, 1ull << 63)},
      {"tensor larger than the file", patched<std::uint64_t>(good, kTensorA, 12, 1ull << 30)},
      {"unknown tensor type", patched<std::uint32_t>(good, kTensorA, 20, 99)},
      {"offset not aligned", patched<std::uint64_t>(good, kTensorA, 24, 4)},
      {"offset past the end", patched<std::uint64_t>(good, kTensorA, 24, 1ull << 20)},
      {"offset that overflows", patched<std::uint64_t>(good, kTensorA, 24, ~0ull - 31)},
      {"rows not whole blocks", patched<std::uint32_t>(good, kTensorA, 20, 2)},
      {"bad magic", header_patched(good, 0, 0x12345678)},
  };
  for (const auto& c : cases) {
    auto g = Gguf::read(Bytes::own(c.bytes));
    EXPECT_FALSE(g) << c.what;
  }
  // The untouched sample must still read, otherwise the refusals above would say nothing about the
  // patched fields.
  EXPECT_TRUE(Gguf::read(Bytes::own(good)));
}

TEST(Gguf, DeepNestingAndDuplicatesAreRefused) {
  Value v = Value::of_strings({"x"});
  // Twelve wraps around the string array make 13 arrays inside one another, which must be beyond
  // the depth the reader follows.
  for (int i = 0; i < 12; ++i) v = Value::of_array(ValueType::Array, {v});
  GgufWriter w;
  w.set("deep", v);
  EXPECT_FALSE(Gguf::read(Bytes::own(w.finish())));

  GgufWriter d;
  d.add_tensor("same", {4}, TensorType::F32, f32_bytes(4));
  d.add_tensor("same", {4}, TensorType::F32, f32_bytes(4));
  EXPECT_FALSE(Gguf::read(Bytes::own(d.finish())));
}

TEST(Gguf, MappedFileReadsInPlace) {
  char path[] = "/tmp/quarn-gguf-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  auto bytes = sample_file();
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  auto mapped = Bytes::map_file(path);
  ::unlink(path);
  ASSERT_TRUE(mapped);
  auto g = Gguf::read(*mapped);
  ASSERT_TRUE(g);
  // Equal pointers show that the reader works on the mapping itself and made no copy. The mapping
  // outlives the file's name, which is already unlinked.
  EXPECT_EQ(g->bytes().data(), mapped->data());
  EXPECT_FALSE(Bytes::map_file("/nonexistent/file.gguf"));
}

// The peak resident size of this process since the last reset, in bytes.
std::size_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line gives the peak in kB: stoull skips the blanks after the colon and stops at the unit.
  // Without such a line the result is 0.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Starts the peak afresh at the present size; false where the kernel cannot.
bool reset_peak_rss() {
  // Writing 5 to clear_refs is the kernel's command to set the peak resident size back to the
  // current one.
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// A file of one metadata array of `count` elements of `element`, every
// element zero bytes (an empty string, an empty nested U8 array), written
// without holding it in memory: the header, then a hole to the end.
std::string huge_array_file(ValueType element, std::uint64_t count, std::size_t width) {
  std::vector<std::uint8_t> head;
  // Writes as many bytes as the argument's type has, so each call below names its width, and the
  // calls must follow the order of the fields in the file.
  auto put = [&head](auto v) {
    std::uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    head.insert(head.end(), b, b + sizeof v);
  };
  put(std::uint32_t{0x46554747u});
  put(std::uint32_t{3});
  put(std::uint64_t{0});
  put(std::uint64_t{1});
  put(std::uint64_t{3});
  head.insert(head.end(), {'b', 'i', 'g'});
  put(static_cast<std::uint32_t>(ValueType::Array));
  put(static_cast<std::uint32_t>(element));
  put(count);
  char path[] = "/tmp/quarn-gguf-huge-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  // ftruncate extends the file with a hole that reads as zeros and takes no disk space, so every
  // element after the header is zero bytes.
  const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  ::ftruncate(fd, static_cast<off_t>(head.size() + count * width)) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path);
    return {};
  }
  return path;
}

// A file whose metadata is one huge array is read within bounded memory
// (its scalars stay in the mapped file) or refused with the reason, never
// turned into a value per element.
TEST(Gguf, HugeMetadataArraysStayInPlaceOrAreRefused) {
  if (!reset_peak_rss()) QUARN_SKIP_OR_FAIL() << "/proc/self/clear_refs cannot reset the peak resident size";
  // 200 MB is what 40 M elements would take at only 5 bytes each, so one Value per element goes
  // far over it, while touching all 40 MB of the mapped file stays well under.
  constexpr std::size_t kBound = std::size_t{200} << 20;
  struct Case {
    const char* what;
    ValueType element;
    std::uint64_t count;
    std::size_t width;
    bool reads;
  };
  // The width is what one zero element takes in the file: 8 bytes for a string's length, 12 for an
  // inner array's element type and count.
  const Case cases[] = {
      {"40 MB of U8", ValueType::U8, 40u << 20, 1, true},
      {"100 MB of U8", ValueType::U8, 100u << 20, 1, false},
      {"40 MB of empty strings", ValueType::String, 5u << 20, 8, false},
      {"40 MB of empty nested arrays", ValueType::Array, (40u << 20) / 12, 12, false},
  };
  for (const auto& c : cases) {
    const std::string path = huge_array_file(c.element, c.count, c.width);
    ASSERT_FALSE(path.empty()) << c.what;
    auto mapped = Bytes::map_file(path);
    ::unlink(path.c_str());
    ASSERT_TRUE(mapped) << c.what;
    // The peak only rises between resets, so without this an earlier case's peak could hide the
    // growth of the next.
    ASSERT_TRUE(reset_peak_rss());
    const std::size_t before = peak_rss();
    {
      auto g = Gguf::read(*mapped);
      EXPECT_EQ(bool(g), c.reads) << c.what;
      if (g) {
        const Value* big = g->find("big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->size(), c.count) << c.what;
        // The last element lies at the very end of the hole, so this also checks the indexing at
        // the far end.
        EXPECT_EQ(big->at(c.count - 1).u, 0u) << c.what;
      } else {
        EXPECT_NE(g.error().message.find("more than a model may carry"), std::string::npos)
            << c.what << ": " << g.error().message;
      }
    }
    // Read after the result is gone, which does no harm: the peak keeps the highest size reached,
    // and so the difference cannot go below zero.
    const std::size_t grew = peak_rss() - before;
    std::printf("%s: peak resident size grew by %zu KB\n", c.what, grew >> 10);
    EXPECT_LT(grew, kBound) << c.what;
  }
}

}  // namespace
}  // namespace inference
