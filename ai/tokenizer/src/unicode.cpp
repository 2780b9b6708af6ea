#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <array>
#include <unordered_map>

#include "tokenizer/tokenizer.hpp"

namespace tokenizer {

namespace {

// The continuation bytes that may follow a lead byte, as the Unicode
// standard's table of well-formed sequences gives them.
bool tokenizer_second_ok(unsigned char lead, unsigned char b) {
  if (lead == 0xe0) return b >= 0xa0 && b <= 0xbf;
  if (lead == 0xed) return b >= 0x80 && b <= 0x9f;
  if (lead == 0xf0) return b >= 0x90 && b <= 0xbf;
  if (lead == 0xf4) return b >= 0x80 && b <= 0x8f;
  return b >= 0x80 && b <= 0xbf;
}

std::size_t tokenizer_seq_len(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// How many bytes from i form the longest prefix of a well-formed sequence,
// and whether it is whole.
std::size_t tokenizer_valid_prefix(std::string_view s, std::size_t i, bool& whole) {
  auto lead = static_cast<unsigned char>(s[i]);
  whole = false;
  if (lead < 0x80) {
    whole = true;
    return 1;
  }
  std::size_t need = tokenizer_seq_len(lead);
  if (need == 0) return 0;
  std::size_t k = 1;
  if (i + k < s.size() && tokenizer_second_ok(lead, static_cast<unsigned char>(s[i + k]))) {
    ++k;
    while (k < need && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80) ++k;
  }
  whole = k == need;
  return k;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool whole;
    std::size_t k = tokenizer_valid_prefix(s, i, whole);
    if (whole) {
      out.append(s.substr(i, k));
      i += k;
    } else {
      out.append("\xef\xbf\xbd");
      i += std::max<std::size_t>(k, 1);
    }
  }
  return out;
}

std::size_t incomplete_utf8_tail(std::string_view s) {
  // A character takes at most four bytes: look at the last three starts.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    std::size_t i = s.size() - back;
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) == 0x80) continue;
    bool whole;
    std::size_t k = tokenizer_valid_prefix(s, i, whole);
    return (!whole && k == back && tokenizer_seq_len(b) > back) ? back : 0;
  }
  return 0;
}

namespace unicode {

std::size_t char_len(std::string_view text, std::size_t i) {
  bool whole;
  std::size_t k = tokenizer_valid_prefix(text, i, whole);
  return whole ? k : 1;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  len = char_len(text, i);
  auto b0 = static_cast<unsigned char>(text[i]);
  if (len == 1) return b0 < 0x80 ? b0 : 0xfffd;
  char32_t cp = b0 & (0xff >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

namespace {
bool to_utf16(std::string_view in, std::u16string& out) {
  UErrorCode st = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8WithSub(nullptr, 0, &n, in.data(), static_cast<int32_t>(in.size()), 0xfffd, nullptr, &st);
  if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
  out.resize(static_cast<std::size_t>(n));
  st = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), n, &n, in.data(), static_cast<int32_t>(in.size()), 0xfffd, nullptr, &st);
  return U_SUCCESS(st);
}
bool from_utf16(const std::u16string& in, std::string& out) {
  UErrorCode st = U_ZERO_ERROR;
  int32_t n = 0;
  u_strToUTF8(nullptr, 0, &n, in.data(), static_cast<int32_t>(in.size()), &st);
  if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
  out.resize(static_cast<std::size_t>(n));
  st = U_ZERO_ERROR;
  u_strToUTF8(out.data(), n, &n, in.data(), static_cast<int32_t>(in.size()), &st);
  return U_SUCCESS(st);
}
bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

bool normalize(Form form, std::string_view in, std::string& out) {
  if (all_ascii(in)) {
    out.assign(in);  // ASCII is in every normal form
    return true;
  }
  UErrorCode st = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (form) {
    case Form::NFC: n = unorm2_getNFCInstance(&st); break;
    case Form::NFD: n = unorm2_getNFDInstance(&st); break;
    case Form::NFKC: n = unorm2_getNFKCInstance(&st); break;
    case Form::NFKD: n = unorm2_getNFKDInstance(&st); break;
  }
  if (U_FAILURE(st)) return false;
  std::u16string src, dst;
  if (!to_utf16(in, src)) return false;
  int32_t len = unorm2_normalize(n, src.data(), static_cast<int32_t>(src.size()), nullptr, 0, &st);
  if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
  dst.resize(static_cast<std::size_t>(len));
  st = U_ZERO_ERROR;
  unorm2_normalize(n, src.data(), static_cast<int32_t>(src.size()), dst.data(), len, &st);
  if (U_FAILURE(st)) return false;
  return from_utf16(dst, out);
}

bool lowercase(std::string_view in, std::string& out) {
  if (all_ascii(in)) {
    out.assign(in);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return true;
  }
  std::u16string src, dst;
  if (!to_utf16(in, src)) return false;
  UErrorCode st = U_ZERO_ERROR;
  int32_t len = u_strToLower(nullptr, 0, src.data(), static_cast<int32_t>(src.size()), "", &st);
  if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
  dst.resize(static_cast<std::size_t>(len));
  st = U_ZERO_ERROR;
  u_strToLower(dst.data(), len, src.data(), static_cast<int32_t>(src.size()), "", &st);
  if (U_FAILURE(st)) return false;
  return from_utf16(dst, out);
}

bool is_numeric(char32_t cp) {
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_whitespace(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

namespace {
struct ByteAlphabet {
  std::array<std::string, 256> to_char;
  std::unordered_map<char32_t, int> to_byte;
  ByteAlphabet() {
    // Printable bytes stand for themselves; the others take the code points
    // from U+0100 on, in byte order.
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
      char32_t cp = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(next++);
      append(to_char[static_cast<std::size_t>(b)], cp);
      to_byte[cp] = b;
    }
  }
};
const ByteAlphabet& alphabet() {
  static const ByteAlphabet a;
  return a;
}
}  // namespace

const std::string& byte_to_char(std::uint8_t b) { return alphabet().to_char[b]; }
int char_to_byte(char32_t cp) {
  auto it = alphabet().to_byte.find(cp);
  return it == alphabet().to_byte.end() ? -1 : it->second;
}

}  // namespace unicode
}  // namespace tokenizer
