#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace db_core::unicode {

int decode(std::string_view s, std::size_t pos, std::size_t& len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need;
  int cp;
  int min;
  if ((c & 0xE0) == 0xC0) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (pos + need >= s.size()) return -1;
  for (std::size_t i = 1; i <= need; ++i) {
    unsigned char d = b(pos + i);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = need + 1;
  return cp;
}

bool is_white_space(int cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  // Plain ASCII ends, the usual case, need no decoding.
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 &&
      static_cast<unsigned char>(s.back()) < 0x80 && !ascii_space(s.front()) &&
      !ascii_space(s.back()))
    return s;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    int cp = decode(s, start, len);
    if (!is_white_space(cp)) break;
    start += len;
  }
  // Walk forward to find where trailing white space begins: UTF-8 is not
  // decodable backwards without extra care.
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < s.size()) {
    std::size_t len;
    int cp = decode(s, pos, len);
    pos += len;
    if (!is_white_space(cp)) end = pos;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lower(int cp) {
  std::string out;
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
    return out;
  }
  UChar src[2];
  int32_t n = 0;
  UBool err = false;
  U16_APPEND(src, n, 2, cp, err);
  if (err) return out;
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status) || m > 8) m = 0;
  for (int32_t i = 0; i < m;) {
    UChar32 c;
    U16_NEXT(dst, i, m, c);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string lower_all(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len;
    int cp = decode(s, pos, len);
    if (cp < 0) {
      out.push_back(s[pos]);
    } else {
      out += lower(cp);
    }
    pos += len;
  }
  return out;
}

}  // namespace db_core::unicode
