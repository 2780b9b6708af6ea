#pragma once
// A small "{}" formatter for the runtime's messages.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ui_runtime::detail {

inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const char* s) { return s; }
template <typename T>
  requires std::is_arithmetic_v<T>
std::string to_text(T v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(v);
  }
}

template <typename... A>
std::string format(std::string_view pattern, const A&... args) {
  std::array<std::string, sizeof...(A)> texts{to_text(args)...};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next < texts.size()) out += texts[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace ui_runtime::detail
