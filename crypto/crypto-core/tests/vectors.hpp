#pragma once
// Loading a published vector file in place.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/encoding.hpp"
#include "support/json.hpp"

namespace crypto_core_test {

inline support::Json load_vectors(const std::string& relative) {
  const std::string path = std::string(QUARN_VECTORS_DIR) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  auto doc = support::parse_json(text.str());
  EXPECT_TRUE(doc.has_value()) << path << ": " << (doc ? "" : doc.error().text());
  return doc ? *doc : support::Json();
}

inline const std::string& str(const support::Json& obj, std::string_view key) {
  return obj.find(key)->as_string();
}

inline support::Bytes hex(const support::Json& obj, std::string_view key) {
  return support::hex_decode(str(obj, key)).value();
}

}  // namespace crypto_core_test
