// Every class the Markdown view renders has its rule in the compiled
// stylesheet: utility classes from the sources, the view's own rules and the
// code colours.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "parlora_ui/components/markdown_view.hpp"
#include "tree.hpp"

namespace {

// A class name as a selector writes it.
std::string selector(const std::string& cls) {
  std::string out = ".";
  for (char c : cls) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

TEST(MarkdownStylesheet, HasARuleForEveryRenderedClass) {
  std::ifstream in(PARLORA_UI_CSS_PATH);
  ASSERT_TRUE(in.good()) << PARLORA_UI_CSS_PATH;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string css = ss.str();
  const std::string sample =
      "# a\n## b\n### c\n#### d\n\n*e* **f** ~~g~~ `h` [i](https://x.org) ![j](data:image/png;base64,AA) ![k](x.png)\n\n"
      "> l\n\n1. m\n- [x] n\n\n---\n\n| o | p | q |\n|:-:|--:|---|\n| 1 | 2 | 3 |\n\n"
      "```rust\n#[a] fn r<'a>(x: u8) -> &'a str { let s = \"t\"; 1 + x.y; MAX } // c\n```\n\n"
      "```html\n<p class=\"a\">&amp;</p>\n```\n\n```css\n.a > b { color: #fff; }\n```\n\n"
      "```yaml\nk: v\n- &a 1\n```\n\n```sh\nX=$HOME echo -n\n```\n";
  auto view = parlora_ui::components::MarkdownView(parlora_ui::components::MarkdownViewProps{sample});
  std::set<std::string> classes;
  markdown_test::each_element({view}, [&](const ui_runtime::Element& e) {
    std::istringstream words(markdown_test::attr(e, "class"));
    std::string w;
    while (words >> w) classes.insert(w);
  });
  EXPECT_GT(classes.size(), 40u);
  for (const auto& c : classes) EXPECT_NE(css.find(selector(c)), std::string::npos) << c;
  for (const char* kind : {"keyword", "string", "comment", "number", "type", "function", "attribute", "property",
                           "tag", "operator", "punctuation", "constant", "variable"}) {
    EXPECT_NE(css.find(std::string(".dark .hl-") + kind), std::string::npos) << kind;
  }
}

}  // namespace
