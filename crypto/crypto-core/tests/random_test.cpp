#include "crypto_core/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

namespace random = crypto_core::random;

TEST(RandomAlphanumeric, LengthAndAlphabet) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  EXPECT_EQ(random::random_alphanumeric(0).value(), "");
  // 100 characters need more than one 64-byte draw.
  for (std::size_t n : {1u, 61u, 62u, 63u, 64u, 100u, 1000u}) {
    auto s = random::random_alphanumeric(n);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), n);
    for (char c : *s) EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
  }
  // Over many characters every one of the 62 shows up, and no other.
  std::set<char> seen;
  const std::string many = random::random_alphanumeric(20000).value();
  for (char c : many) seen.insert(c);
  EXPECT_EQ(seen.size(), 62u);
}

TEST(RandomBytes, FreshEachCall) {
  auto a = random::bytes(32).value();
  auto b = random::bytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(random::bytes(0).value().empty());
}

}  // namespace
