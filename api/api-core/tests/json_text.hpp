#pragma once
// JSON texts the tests write inline, read strictly.
#include <gtest/gtest.h>

#include <string_view>

#include "support/json.hpp"

namespace api_core::testing {

inline support::Json parse(std::string_view text) {
  auto v = support::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : support::Json();
}

}  // namespace api_core::testing
