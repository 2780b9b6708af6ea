#pragma once
// The class names a compiled stylesheet has selectors for, with CSS escapes
// undone, for the tests that check every class a screen renders compiled.
#include <cctype>
#include <set>
#include <string>
#include <string_view>

namespace parlora_ui::test {

inline std::set<std::string> stylesheet_classes(const std::string& css) {
  std::set<std::string> out;
  std::string prelude;
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '{') {
      if (!prelude.empty() && prelude[0] != '@') {
        for (std::size_t j = 0; j < prelude.size(); ++j) {
          if (prelude[j] != '.') continue;
          std::string name;
          std::size_t k = j + 1;
          while (k < prelude.size()) {
            const char d = prelude[k];
            if (d == '\\' && k + 1 < prelude.size()) {
              if (std::isxdigit(static_cast<unsigned char>(prelude[k + 1]))) {
                std::size_t end = k + 1;
                while (end < prelude.size() && end < k + 7 && std::isxdigit(static_cast<unsigned char>(prelude[end]))) ++end;
                name += static_cast<char>(std::stoi(prelude.substr(k + 1, end - k - 1), nullptr, 16));
                k = end < prelude.size() && prelude[end] == ' ' ? end + 1 : end;
              } else {
                name += prelude[k + 1];
                k += 2;
              }
              continue;
            }
            if (std::string_view(" .:,>+~[)(*").find(d) != std::string_view::npos) break;
            name += d;
            ++k;
          }
          if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]))) out.insert(name);
          j = k - 1;
        }
      }
      prelude.clear();
    } else if (c == '}') {
      prelude.clear();
    } else if (c == ';' && prelude.starts_with("@")) {
      prelude.clear();
    } else {
      prelude += c;
    }
  }
  return out;
}

}  // namespace parlora_ui::test
