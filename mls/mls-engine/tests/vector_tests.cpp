#include <gtest/gtest.h>

#include "tree_math.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

using test::hex;

TEST(Vectors, TreeMath) {
  auto cases = test::load_vectors("tree-math.json");
  test::CaseCount count{"tree-math.json"};
  auto check = [](const test::V& expected, std::optional<std::uint32_t> got, const char* what,
                  std::uint32_t x) {
    if (expected.is_null())
      EXPECT_FALSE(got) << what << " of " << x;
    else
      EXPECT_EQ(got, std::optional<std::uint32_t>(expected.u32())) << what << " of " << x;
  };
  for (const auto& v : cases.items()) {
    const auto n = v["n_leaves"].u32();
    EXPECT_EQ(tree_math::node_width(n), v["n_nodes"].u32());
    EXPECT_EQ(tree_math::root(n), v["root"].u32());
    for (std::uint32_t x = 0; x < tree_math::node_width(n); ++x) {
      check(v["left"][x], tree_math::left(x), "left", x);
      check(v["right"][x], tree_math::right(x), "right", x);
      check(v["parent"][x], tree_math::parent(x, n), "parent", x);
      check(v["sibling"][x], tree_math::sibling(x, n), "sibling", x);
    }
    ++count.ran;
  }
}

}  // namespace
}  // namespace mls_engine
