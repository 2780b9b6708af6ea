#pragma once
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace signal_protocol_core::testing {

inline Bytes hex(std::string_view text) {
  auto b = support::hex_decode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b ? *b : Bytes{};
}

inline Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

inline support::Json load_vectors(const std::string& name) {
  const std::string path = std::string(QUARN_VECTORS_DIR) + "/wycheproof/" + name;
  std::ifstream in(path, std::ios::binary);
  if (in.good()) {
    std::stringstream text;
    text << in.rdbuf();
    auto json = support::parse_json(text.str());
    if (json && json->is_object() && json->find("testGroups") != nullptr) return *json;
  }
  // Every vector test walks the file's groups: without them it has nothing
  // to check, so the program stops and names the file.
  std::fprintf(stderr, "cannot read the published vectors %s\n", path.c_str());
  std::exit(1);
}

// Expects an error of this kind and exactly this message.
template <typename T>
void expect_error(const Result<T>& r, SignalErrorKind kind, std::string_view message) {
  ASSERT_FALSE(r.has_value()) << "expected: " << message;
  EXPECT_EQ(r.error().kind, kind) << r.error().message;
  EXPECT_EQ(r.error().message, message);
}

// Expects an error of this kind whose message starts with `prefix`.
template <typename T>
void expect_error_prefix(const Result<T>& r, SignalErrorKind kind, std::string_view prefix) {
  ASSERT_FALSE(r.has_value()) << "expected: " << prefix;
  EXPECT_EQ(r.error().kind, kind) << r.error().message;
  EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
}

}  // namespace signal_protocol_core::testing
