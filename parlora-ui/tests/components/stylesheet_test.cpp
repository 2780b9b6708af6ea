// Runs after every other test of the program: each class token that the
// suite rendered must be a selector of the compiled stylesheet.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kit.hpp"

namespace {

// Class names of the stylesheet's selectors, with CSS escapes undone.
std::set<std::string> stylesheet_classes(const std::string& css) {
  std::set<std::string> out;
  int depth = 0;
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
      ++depth;
    } else if (c == '}') {
      prelude.clear();
      --depth;
    } else if (c == ';' && prelude.starts_with("@")) {
      prelude.clear();
    } else {
      prelude += c;
    }
  }
  return out;
}

class StylesheetCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    std::ifstream in(PARLORA_UI_CSS_PATH);
    ASSERT_TRUE(in) << "the compiled stylesheet is missing: " << PARLORA_UI_CSS_PATH;
    std::stringstream css;
    css << in.rdbuf();
    const std::set<std::string> selectors = stylesheet_classes(css.str());
    ASSERT_GT(selectors.size(), 100u);
    // A run of only some tests checks only what those rendered.
    const auto& rendered = parlora_ui::test::rendered_classes();
    for (const std::string& token : rendered) {
      EXPECT_TRUE(selectors.contains(token)) << "no rule for the class " << token;
    }
  }
};

const auto* const kCheck = ::testing::AddGlobalTestEnvironment(new StylesheetCheck);

}  // namespace
