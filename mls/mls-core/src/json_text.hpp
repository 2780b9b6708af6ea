#pragma once
// Direct writers for the large records: group states are tens of kilobytes
// of integer arrays, too many values to build as a JSON tree on every send.
// The text is what support::Json::dump() writes for the same values.
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>
#include <string>

#include "mls_core/error.hpp"

namespace mls_core::detail {

inline void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

inline void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    const unsigned v = bytes[i];
    if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
    if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
  }
  out.push_back(']');
}

}  // namespace mls_core::detail

namespace mls_core::detail {

// Reads exactly the compact text the writers above produce and nothing
// else; any other spelling (white space, other keys or key orders, the
// positional form, escapes) makes it give up, and the caller then reads the
// text with the general record reader. On the canonical text both readers
// give the same values, so the rules of the records are those of the
// general reader.
class CanonicalScanner {
 public:
  explicit CanonicalScanner(std::string_view text) : s_(text) {}

  bool literal(std::string_view lit) {
    if (s_.substr(i_, lit.size()) != lit) return false;
    i_ += lit.size();
    return true;
  }
  bool at_end() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // A decimal integer without sign or leading zeros.
  bool uint(std::uint64_t& out) {
    const std::size_t start = i_;
    std::uint64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const unsigned d = static_cast<unsigned>(s_[i_] - '0');
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
      ++i_;
    }
    if (i_ == start || (i_ - start > 1 && s_[start] == '0')) return false;
    out = v;
    return true;
  }

  bool byte_array(Bytes& out) {
    if (!literal("[")) return false;
    out.clear();
    if (literal("]")) return true;
    while (true) {
      std::uint64_t v;
      if (!uint(v) || v > 255) return false;
      out.push_back(static_cast<std::uint8_t>(v));
      if (literal("]")) return true;
      if (!literal(",")) return false;
    }
  }

  // A string of printable ASCII without escapes.
  bool plain_string(std::string& out) {
    if (!literal("\"")) return false;
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++i_;
    }
    if (i_ == s_.size()) return false;
    out.assign(s_.substr(start, i_ - start));
    ++i_;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace mls_core::detail
