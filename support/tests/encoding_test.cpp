#include "support/encoding.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using support::base64_decode;
using support::base64_encode;

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(support::as_bytes(c.plain)), c.encoded);
    auto d = base64_decode(c.encoded);
    ASSERT_TRUE(d) << c.encoded;
    EXPECT_EQ(support::to_string(*d), c.plain);
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto back = base64_decode(base64_encode(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

TEST(Base64, RefusesNonCanonicalText) {
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zh==",      // unused bits not zero
      "Zm9=",      // unused bits not zero (one pad)
      "Z===",      // too much padding
      "Zg==Zg==",  // padding before the end
      "Zm9v\n",    // white space
      "Zm 9",      // white space inside
      "Zm9-",      // URL-safe alphabet
      "Zm9_",
      "Zm9*",
      "Zm9\xff",  // outside ASCII
      "====",
  };
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Hex, RoundTripAndRefusals) {
  std::vector<std::uint8_t> b{0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(support::hex_encode(b), "00abff10");
  EXPECT_EQ(*support::hex_decode("00ABff10"), b);
  EXPECT_FALSE(support::hex_decode("abc"));
  EXPECT_FALSE(support::hex_decode("zz"));
}

TEST(Clock, NowIsAfterTheEpoch) {
  // 2020-01-01 in milliseconds: any sane clock is past it.
  EXPECT_GT(support::now_ms(), 1577836800000ull);
}

// The encoder takes whole blocks at a time where the processor allows; its
// text must be the one a plain six-bits-at-a-time reading gives, for every
// length (blocks, the tail after them, padding) and every byte value.
TEST(Base64, EncoderAgreesWithABitByBitReading) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto reference = [](std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t bit = 0; bit < bytes.size() * 8; bit += 6) {
      unsigned v = 0;
      for (std::size_t k = bit; k < bit + 6; ++k) {
        const unsigned b = k < bytes.size() * 8 ? (bytes[k / 8] >> (7 - k % 8)) & 1u : 0u;
        v = v << 1 | b;
      }
      out.push_back(alphabet[v]);
    }
    while (out.size() % 4) out.push_back('=');
    return out;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t n = 0; n <= 400; ++n) {
    ASSERT_EQ(base64_encode(bytes), reference(bytes)) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 151 + 3));
  }
  for (std::size_t pos = 0; pos < 60; ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::vector<std::uint8_t> changed(bytes.begin(), bytes.begin() + 60);
      changed[pos] = static_cast<std::uint8_t>(c);
      ASSERT_EQ(base64_encode(changed), reference(changed)) << pos << " " << c;
    }
  }
}

// The long-text decoder must agree with the plain one on every text: the
// same bytes, or the same error text.
TEST(Base64, LongDecoderAgreesWithThePlainOne) {
  auto same = [](std::string_view text) {
    auto plain = base64_decode(text);
    auto fast = support::base64_decode_long(text);
    if (plain.has_value() != fast.has_value()) return false;
    return plain ? *plain == *fast : plain.error() == fast.error();
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t n = 0; n < 400; ++n) {
    const std::string text = base64_encode(bytes);
    ASSERT_TRUE(same(text)) << n;
    ASSERT_TRUE(support::base64_decode_long(text)) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 131 + 7));
  }
  // Every byte value at every position of a few blocks, the padded last
  // group included, and text left over after the last whole block.
  for (std::size_t n : {150u, 151u, 152u}) {
    const std::string text = base64_encode(std::span(bytes).first(n));
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      for (int c = 0; c < 256; ++c) {
        std::string changed = text;
        changed[pos] = static_cast<char>(c);
        ASSERT_TRUE(same(changed)) << n << " " << pos << " " << c;
      }
    }
  }
  // Two faults: the first one in the text is the one named.
  std::string two = base64_encode(std::span(bytes).first(300));
  two[10] = '=';
  two[200] = '*';
  EXPECT_EQ(support::base64_decode_long(two).error(), "invalid base64 padding");
  EXPECT_EQ(support::base64_decode_long(two.substr(1)).error(), "invalid base64 length");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},  // 2-, 3- and 4-byte forms
      {"\xf4\x8f\xbf\xbf", true},                           // U+10FFFF
      {"\xc3", false},                                      // cut short
      {"abcdefgh\xe2\x82", false},                          // cut after an ASCII run
      {"\xc0\xaf", false},                                  // overlong "/"
      {"\xe0\x80\xaf", false},                              // overlong, three bytes
      {"\xed\xa0\x80", false},                              // a surrogate
      {"\xf4\x90\x80\x80", false},                          // above U+10FFFF
      {"\x80", false},                                      // a lone continuation byte
      {"\xff", false},
      {std::string("a\0b", 3), true},                       // NUL is a character
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(support::is_valid_utf8(text), valid) << text.size();
  // Long ASCII runs are checked in wide steps: a bad or a good multi-byte
  // character at every offset of a 100-byte run is still seen.
  for (std::size_t at = 0; at < 100; ++at) {
    std::string bad(100, 'a'), good(100, 'a');
    bad[at] = '\xff';
    good.replace(at, 1, "\xc3\xa9");
    EXPECT_FALSE(support::is_valid_utf8(bad)) << at;
    EXPECT_TRUE(support::is_valid_utf8(good)) << at;
  }
  // A view that ends where a wide step ends is read to its end only: the
  // byte past it (here a lead byte) is not part of the text.
  const std::string longer = std::string(96, 'a') + "\xf0\x9f";
  for (std::size_t n : {32u, 64u, 96u, 8u, 40u}) {
    EXPECT_TRUE(support::is_valid_utf8(std::string_view(longer).substr(longer.size() - 2 - n, n))) << n;
  }
}

// Each maximal ill-formed subsequence is one U+FFFD, as TextDecoder counts
// them: a cut-short sequence is one, a byte no sequence may hold is one each.
TEST(Utf8, LossyFormReplacesWhatABrowserReplaces) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xe2\x82", r},                    // a three-byte form cut short: one
      {"\xe2\x82z", r + "z"},
      {"\xf0\x9f\x98", r},               // four bytes cut short: one
      {"\xc0\xaf", r + r},                // an overlong lead takes nothing
      {"\xe0\x80\xaf", r + r + r},       // nor an overlong three-byte one
      {"\xed\xa0\x80", r + r + r},       // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      {"\xc3\xa9\xc3", "\xc3\xa9" + r},
      {std::string(70, 'a') + "\xff", std::string(70, 'a') + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(support::lossy_utf8(in), out) << in.size();
    EXPECT_TRUE(support::is_valid_utf8(support::lossy_utf8(in)));
  }
}

namespace {
// A byte-at-a-time checker written straight from the table of well-formed
// sequences, to hold the fast check against.
bool simple_utf8(std::string_view text) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else return false;
    if (i + len > text.size() || at(i + 1) < lo || at(i + 1) > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
    i += len;
  }
  return true;
}

struct AsciiPass {
  const char* name;
  std::size_t (*run)(std::string_view) noexcept;
  std::size_t step;  // how far short of a non-ASCII byte it may stop
};

std::vector<AsciiPass> ascii_passes() {
  std::vector<AsciiPass> passes = {{"chosen", &support::ascii_run, 32},
                                   {"plain", &support::detail::ascii_run_plain, 8}};
  if (support::detail::has_avx2()) passes.push_back({"avx2", &support::detail::ascii_run_avx2, 32});
  return passes;
}
}  // namespace

TEST(Utf8, WideAsciiPassesStopAtEveryNonAsciiByte) {
  // Several 256-byte steps long, so that a byte at every position falls at
  // the start, inside and at the end of steps of each width.
  constexpr std::size_t kSize = 1100;
  const std::pair<const char*, std::string> inserts[] = {
      {"bad byte", "\xff"},          {"lone continuation", "\x80"},       {"cut short", "\xe2\x82"},
      {"two-byte form", "\xc3\xa9"}, {"four-byte form", "\xf0\x9f\x98\x80"}, {"surrogate", "\xed\xa0\x80"},
      {"overlong", "\xc0\xaf"},
  };
  const auto passes = ascii_passes();
  for (const auto& [name, insert] : inserts) {
    for (std::size_t at = 0; at + insert.size() <= kSize; ++at) {
      std::string text(kSize, 'a');
      text.replace(at, insert.size(), insert);
      ASSERT_EQ(support::is_valid_utf8(text), simple_utf8(text)) << name << " at " << at;
      for (const auto& pass : passes) {
        const std::size_t run = pass.run(text);
        ASSERT_LE(run, at) << pass.name << ": " << name << " at " << at;
        ASSERT_GT(run + pass.step, at) << pass.name << ": " << name << " at " << at;
      }
    }
  }
  // All ASCII: every pass gets within a step of the view's end and no
  // further, whatever follows the view.
  const std::string longer = std::string(600, 'a') + "\xff\xff";
  for (std::size_t n = 0; n <= 600; ++n) {
    const std::string_view view = std::string_view(longer).substr(600 - n, n);
    EXPECT_TRUE(support::is_valid_utf8(view)) << n;
    for (const auto& pass : passes) {
      const std::size_t run = pass.run(view);
      EXPECT_LE(run, n) << pass.name << ": " << n;
      EXPECT_GT(run + pass.step, n) << pass.name << ": " << n;
    }
  }
}

// A name's direction controls are shown as their codes, so a name cannot
// pass for another whose extension reads differently.
TEST(VisibleDirectionControls, EachControlIsWrittenOut) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"\u202Etxt.exe", "<U+202E>txt.exe"},
      {"report.pdf", "report.pdf"},
      {"a\u2066b\u2069c", "a<U+2066>b<U+2069>c"},
      {"\u200Fx\u200E", "<U+200F>x<U+200E>"},
      {"\u061Cy", "<U+061C>y"},
      {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},  // right-to-left letters themselves stay
      {"\u2028", "\u2028"},
      {"\xE2\x80", "\xE2\x80"},  // a cut sequence is left to the caller's own check
  };
  for (const Case& c : cases) EXPECT_EQ(support::visible_direction_controls(c.name), c.shown) << c.shown;
}
