// Runs after every other test of the program: each class token that the
// suite rendered must be a selector of the compiled stylesheet.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../stylesheet_classes.hpp"
#include "kit.hpp"

namespace {


class StylesheetCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    std::ifstream in(PARLORA_UI_CSS_PATH);
    ASSERT_TRUE(in) << "the compiled stylesheet is missing: " << PARLORA_UI_CSS_PATH;
    std::stringstream css;
    css << in.rdbuf();
    const std::set<std::string> selectors = parlora_ui::test::stylesheet_classes(css.str());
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
