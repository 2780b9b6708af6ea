#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "git_core/error.hpp"
#include "git_core/options.hpp"

namespace git_core::detail {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
std::size_t utf8_seq_len(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return n;
}

// Length of the longest prefix of an invalid sequence that a decoder drops
// as one replacement (the maximal-subpart rule).
std::size_t invalid_len(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
  else if (b0 == 0xE0) { n = 3; lo = 0xA0; }
  else if (b0 >= 0xE1 && b0 <= 0xEC) n = 3;
  else if (b0 == 0xED) { n = 3; hi = 0x9F; }
  else if (b0 >= 0xEE && b0 <= 0xEF) n = 3;
  else if (b0 == 0xF0) { n = 4; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) n = 4;
  else if (b0 == 0xF4) { n = 4; hi = 0x8F; }
  else return 1;
  std::size_t i = 1;
  for (; i < n && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return i;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (std::size_t n = utf8_seq_len(bytes)) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid_len(bytes));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = utf8_seq_len(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace git_core::detail

namespace git_core {
namespace {

// Decodes one code point at the front (valid sequences only) and its length.
bool decode_front(std::string_view s, std::uint32_t& cp, std::size_t& n) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) { cp = b0; n = 1; return true; }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || s.size() < len || !detail::is_valid_utf8(s.substr(0, len))) return false;
  cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  n = len;
  return true;
}

// Start of the last code point of `s` (valid text only), or npos.
std::size_t last_start(std::string_view s) {
  std::size_t i = s.size();
  for (int k = 0; k < 4 && i > 0; ++k) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return std::string_view::npos;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::uint32_t cp;
  std::size_t n;
  while (!text.empty() && decode_front(text, cp, n) && is_unicode_space(cp)) text.remove_prefix(n);
  while (!text.empty()) {
    std::size_t st = last_start(text);
    if (st == std::string_view::npos) break;
    if (!decode_front(text.substr(st), cp, n) || st + n != text.size() || !is_unicode_space(cp)) break;
    text.remove_suffix(text.size() - st);
  }
  return text;
}

namespace {

// Characters that end the part of a URL that may hold user information, and
// that end a bare "user:password@host" as well.
bool ends_authority(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  switch (c) {
    case '/': case '\\': case '?': case '#': case '\'': case '"': case '`':
    case '<': case '>': case '(': case ')': case ',': case ';':
      return true;
    default:
      return false;
  }
}

// Removes "user...@" after every "://".
std::string strip_after_schemes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = text.find("://", pos)) != std::string_view::npos) {
    const std::size_t start = pos + 3;
    std::size_t end = start;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    // The last '@' ends the user information: a password written with a bare
    // '@' in it is taken away whole.
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      out.append(text.substr(copied, start - copied));
      copied = start + at + 1;
    }
    pos = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Removes "user:password@" where git names a host without its scheme
// ("unable to look up user:password@host"). The colon before the first '@'
// tells it from an scp-like "user@host:path"; a run that follows a '/' is a
// path or a revision, not an address.
std::string strip_bare_user_password(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (ends_authority(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    const std::size_t first_at = run.find('@');
    const std::size_t last_at = run.rfind('@');
    const bool after_slash = i > 0 && (text[i - 1] == '/' || text[i - 1] == '\\');
    const bool host_follows =
        last_at != std::string_view::npos && last_at + 1 < run.size() &&
        (std::isalnum(static_cast<unsigned char>(run[last_at + 1])) || run[last_at + 1] == '[');
    if (!after_slash && host_follows && first_at > 0 && run.substr(0, first_at).find(':') != std::string_view::npos) {
      out.append(run.substr(last_at + 1));
    } else {
      out.append(run);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string strip_url_credentials(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::string(text);
  return strip_bare_user_password(strip_after_schemes(text));
}

namespace {

std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A host with its port, as an authority after user information has it.
bool looks_like_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' ||
                    c == '[' || c == ']' || c == '%';
    if (!ok) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

UrlCredentials split_url_credentials(std::string_view given) {
  UrlCredentials out{std::string(given), {}};
  const std::string_view url = trim(given);
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return out;
  const std::string scheme = detail::lower_ascii(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return out;
  const std::size_t start = scheme_end + 3;
  const std::string_view rest = url.substr(start);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    // A password typed with a bare '/', '?' or '#' ends the authority early:
    // "user:pa/ss@host". A colon not followed by a port, and a later '@'
    // that a host name follows, tell it from a path.
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos || all_digits(authority.substr(colon + 1))) return out;
    for (std::size_t p = rest.find('@', authority_end); p != std::string_view::npos; p = rest.find('@', p + 1)) {
      const std::size_t host_end = std::min(rest.find_first_of("/?#", p + 1), rest.size());
      if (looks_like_host(rest.substr(p + 1, host_end - p - 1))) {
        at = p;
        break;
      }
    }
    if (at == std::string_view::npos) return out;
  }
  const std::string_view info = rest.substr(0, at);
  const std::size_t colon = info.find(':');
  out.auth.username = percent_decoded(info.substr(0, colon));
  if (colon != std::string_view::npos) out.auth.password = percent_decoded(info.substr(colon + 1));
  out.url = std::string(url.substr(0, start)) + std::string(rest.substr(at + 1));
  return out;
}

}  // namespace git_core
