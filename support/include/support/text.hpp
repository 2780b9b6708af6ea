#pragma once
// Small text helpers shared by the readers of typed-in and stored values.
#include <string>
#include <string_view>

namespace support {

// `s` without the ASCII white space (space, tab, line feed, carriage return,
// form feed, vertical tab) at either end.
constexpr std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// `s` with the ASCII capitals made small; every other byte as it is.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A file name as it is shown: each character that changes the direction of
// the text around it (the embeddings, overrides and isolates, their ends, the
// direction marks) written out as "<U+202E>", so that "\u202Etxt.exe" reads
// "<U+202E>txt.exe" and never passes for "exe.txt". Everything else stays.
std::string visible_direction_controls(std::string_view name);

}  // namespace support
