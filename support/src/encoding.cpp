#include "support/encoding.hpp"

#include <array>
#include <chrono>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace support {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_index(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

namespace {
// The alphabet's values by character, -1 for every other byte.
constexpr auto kBase64Values = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();
}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Every group but the last holds no padding: decode those with one check
  // per group. A group that fails is left to the careful loop below, which
  // names the fault.
  std::size_t i = 0;
  const std::size_t body = text.empty() ? 0 : text.size() - 4;
  for (; i < body; i += 4) {
    const std::int32_t a = kBase64Values[in[i]], b = kBase64Values[in[i + 1]];
    const std::int32_t c = kBase64Values[in[i + 2]], d = kBase64Values[in[i + 3]];
    if ((a | b | c | d) < 0) break;
    const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) |
                            std::uint32_t(d);
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
    o += 3;
  }
  for (; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = (text[i + 2] == '=') ? 2 : 1;
    }
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = kBase64Values[static_cast<unsigned char>(text[i + k])];
      if (v[k] < 0) {
        if (text[i + k] == '=') return std::unexpected(std::string("invalid base64 padding"));
        return std::unexpected(std::string("invalid base64 character"));
      }
    }
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                      (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    *o++ = static_cast<std::uint8_t>(n >> 16);
    if (pad < 2) *o++ = static_cast<std::uint8_t>(n >> 8);
    if (pad < 1) *o++ = static_cast<std::uint8_t>(n);
    // The bits the padding stands for must be zero, or two texts decode alike.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
      return std::unexpected(std::string("invalid base64 trailing bits"));
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Decodes whole 32-character blocks of alphabet characters into 24 bytes each,
// from the start of `in`, while a block and the 32 bytes its store touches fit.
// Stops at the first block holding any other character and returns the count
// of characters decoded; the caller decodes what is left the careful way.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t size,
                                                               std::uint8_t* out, std::size_t out_size) {
  // A character's low and high nibble each pick a class mask; the two masks
  // share a bit exactly when the character is outside the alphabet.
  const __m256i lo_classes = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                              0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i hi_classes = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                              0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a valid character to get its value, by high nibble ('/'
  // is told apart from '+' by one less).
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                           -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i merge_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

  std::size_t i = 0;
  std::size_t o = 0;
  while (i + 32 <= size && o + 32 <= out_size) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i lo = _mm256_and_si256(text, nibble);
    // Bytes from 0x80 up have their high bit kept out of the shuffles by the
    // nibble masks; their high-nibble class (0x10) meets every low one.
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(lo_classes, lo), _mm256_shuffle_epi8(hi_classes, hi));
    if (!_mm256_testz_si256(classes, classes)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(text, slash);
    const __m256i values =
        _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(is_slash, hi)));
    // Four 6-bit values to one 24-bit number per 32-bit lane, then its three
    // bytes high first, then the 12 bytes of each half side by side.
    const __m256i pairs = _mm256_maddubs_epi16(values, merge_pairs);
    const __m256i quads = _mm256_madd_epi16(pairs, merge_quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), pack);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
    i += 32;
    o += 24;
  }
  return i;
}

// Encodes whole 24-byte blocks from the start of `in` into 32 characters
// each, while a block and the 28 bytes its two loads touch fit; returns the
// count of bytes encoded (a multiple of 3). The rest is left to the caller.
__attribute__((target("avx2"))) std::size_t encode_blocks_avx2(const std::uint8_t* in, std::size_t size,
                                                               char* out) {
  // Each 32-bit lane gets its three bytes a, b, c as b a c b, so that the
  // four 6-bit values sit in the four 16-bit halves' reach of one multiply.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5,
                                          4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i mask_02 = _mm256_set1_epi32(0x0fc0fc00);
  const __m256i shift_02 = _mm256_set1_epi32(0x04000040);
  const __m256i mask_13 = _mm256_set1_epi32(0x003f03f0);
  const __m256i shift_13 = _mm256_set1_epi32(0x01000010);
  // From a value's class to what to add to it: 'A'.., 'a'.., '0'.., '+', '/'.
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0, 71,
                                           -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  const __m256i fifty_one = _mm256_set1_epi8(51);
  const __m256i twenty_six = _mm256_set1_epi8(26);
  const __m256i thirteen = _mm256_set1_epi8(13);
  std::size_t i = 0;
  std::size_t o = 0;
  while (i + 28 <= size) {
    const __m256i raw = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    const __m256i lanes = _mm256_shuffle_epi8(raw, spread);
    const __m256i v02 = _mm256_mulhi_epu16(_mm256_and_si256(lanes, mask_02), shift_02);
    const __m256i v13 = _mm256_mullo_epi16(_mm256_and_si256(lanes, mask_13), shift_13);
    const __m256i values = _mm256_or_si256(v02, v13);
    __m256i cls = _mm256_subs_epu8(values, fifty_one);
    cls = _mm256_or_si256(cls, _mm256_and_si256(_mm256_cmpgt_epi8(twenty_six, values), thirteen));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, cls));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), text);
    i += 24;
    o += 32;
  }
  return i;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace
#endif

std::size_t base64_encode_to(std::span<const std::uint8_t> bytes, char* o) {
  const std::uint8_t* in = bytes.data();
  std::size_t i = 0;
  char* const start = o;
#if defined(__x86_64__) && defined(__GNUC__)
  if (bytes.size() >= 28 && have_avx2()) {
    i = encode_blocks_avx2(in, bytes.size(), o);
    o += i / 3 * 4;
  }
#endif
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[(n >> 18) & 63];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = kAlphabet[(n >> 6) & 63];
    o[3] = kAlphabet[n & 63];
    o += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{in[i]} << 16;
    o[0] = kAlphabet[(n >> 18) & 63];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
    o += 4;
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    o[0] = kAlphabet[(n >> 18) & 63];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = kAlphabet[(n >> 6) & 63];
    o[3] = '=';
    o += 4;
  }
  return static_cast<std::size_t>(o - start);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Written through a pointer into a sized string: long ciphertexts are
  // encoded on every send, and a character at a time is the slow part.
  std::string out(base64_encoded_size(bytes.size()), '\0');
  base64_encode_to(bytes, out.data());
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_long(std::string_view text) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The last group may hold padding; it is always left to base64_decode.
  if (text.size() % 4 != 0 || text.size() < 68 || !have_avx2()) return base64_decode(text);
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const std::size_t done = decode_blocks_avx2(reinterpret_cast<const unsigned char*>(text.data()),
                                              text.size() - 4, out.data(), out.size());
  // Every block decoded held only alphabet characters, so the first fault of
  // the whole text, if any, is the first fault of the rest.
  auto rest = base64_decode(text.substr(done));
  if (!rest) return std::unexpected(std::move(rest.error()));
  const std::size_t head = done / 4 * 3;
  std::memcpy(out.data() + head, rest->data(), rest->size());
  out.resize(head + rest->size());
  return out;
#else
  return base64_decode(text);
#endif
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("odd hex length"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_index(text[i]);
    int lo = hex_index(text[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("invalid hex character"));
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

namespace detail {

std::size_t ascii_run_plain(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
#else
    std::uint64_t w[8];
    std::memcpy(w, p + i, 64);
    if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0x8080808080808080ull) != 0) break;
#endif
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
  }
  return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight loads OR-ed together per step keep the loop at the cache's speed;
// after a step that holds a non-ASCII byte, 32-byte steps find which part.
__attribute__((target("avx2"))) std::size_t ascii_run_avx2(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 256 <= n; i += 256) {
    const auto* v = reinterpret_cast<const __m256i*>(p + i);
    const __m256i a = _mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1));
    const __m256i b = _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
    const __m256i c = _mm256_or_si256(_mm256_loadu_si256(v + 4), _mm256_loadu_si256(v + 5));
    const __m256i d = _mm256_or_si256(_mm256_loadu_si256(v + 6), _mm256_loadu_si256(v + 7));
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) != 0) break;
  }
  for (; i + 32 <= n; i += 32)
    if (_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))) != 0) break;
  return i;
}

bool has_avx2() noexcept { return have_avx2(); }
#else
std::size_t ascii_run_avx2(std::string_view text) noexcept { return ascii_run_plain(text); }
bool has_avx2() noexcept { return false; }
#endif

}  // namespace detail

std::size_t ascii_run(std::string_view text) noexcept {
  // Chosen once: frames of a megabyte pass through here as they arrive.
  static const auto pass = detail::has_avx2() ? &detail::ascii_run_avx2 : &detail::ascii_run_plain;
  return pass(text);
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Most text starts with a long ASCII run (JSON, base64): the wide pass
  // skips it, and the byte-wise check below takes over where it stops.
  std::size_t i = n >= 64 ? ascii_run(text) : 0;
  while (i < n) {
    // ASCII runs, 32 bytes at a time, then eight.
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, p + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) break;
      i += 32;
    }
    if (i == n) break;
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n + 16);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // How many continuation bytes the lead byte takes, and the range its
    // first one must lie in (which rules out overlong forms, surrogates and
    // values past U+10FFFF).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1, got = 0;
    while (got < need && j < n && p[j] >= lo && p[j] <= hi) {
      ++j;
      ++got;
      lo = 0x80;
      hi = 0xBF;
    }
    if (need > 0 && got == need) out.append(text.substr(i, j - i));
    else out.append("\xEF\xBF\xBD");
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace support
