#include <gtest/gtest.h>

#include "people/safety.hpp"

namespace api_core::people {
namespace {

TEST(SafetyNumber, WorkedExamplesInBothOrders) {
  struct Case {
    Identity a, b;
    const char* expected;
  };
  const Case cases[] = {
      {{"abc", ""}, {"", ""}, "28434 37001 28392 06659 18711 19737"},
      {{"ab", "c"}, {"", "abc"}, "15223 07337 32316 05993 35583 08482"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safety_number(c.a, c.b), c.expected);
    EXPECT_EQ(safety_number(c.b, c.a), c.expected);
  }
}

TEST(SafetyNumber, OnlyTheConcatenationCounts) {
  EXPECT_EQ(identity_digest("ab", "c"), identity_digest("", "abc"));
  EXPECT_NE(identity_digest("ab", "c"), identity_digest("abc", " "));
}

TEST(SafetyNumber, FormattingOfBundlesChangesTheNumber) {
  const std::string a = safety_number({"key", R"({"a":1,"b":2})"}, {"peer", ""});
  EXPECT_NE(a, safety_number({"key", R"({"b":2,"a":1})"}, {"peer", ""}));
  EXPECT_NE(a, safety_number({"key", R"({"a": 1,"b":2})"}, {"peer", ""}));
}

TEST(SafetyNumber, ShapeHoldsForEqualAndEmptyIdentities) {
  for (const auto& n : {safety_number({"", ""}, {"", ""}), safety_number({"k", "b"}, {"k", "b"})}) {
    ASSERT_EQ(n.size(), 35u);
    for (std::size_t i = 0; i < n.size(); ++i) {
      if (i % 6 == 5) EXPECT_EQ(n[i], ' ');
      else EXPECT_TRUE(n[i] >= '0' && n[i] <= '9');
    }
    for (std::size_t g = 0; g < 6; ++g) EXPECT_LE(std::stoul(n.substr(g * 6, 5)), 65535u);
  }
}

}  // namespace
}  // namespace api_core::people
