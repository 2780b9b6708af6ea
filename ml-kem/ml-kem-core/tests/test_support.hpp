/*
 * Turns vector files on disk into values the tests can compare. A relative name is joined to the
 * configured directory, read whole and parsed as JSON; for_each_test then walks the groups while
 * str, hex and has_flag pick fields out of each test. Text that fails to decode or parse is
 * recorded as a test failure and replaced by an empty value, so the caller keeps running.
 */
#pragma once
// Reading the published vector files in place.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/encoding.hpp"
#include "support/json.hpp"

namespace ml_kem_test {

using Bytes = std::vector<std::uint8_t>;

inline std::string vector_path(const std::string& relative) {
  return std::string(QUARN_VECTORS_DIR) + "/" + relative;
}

// A file that cannot be opened gives an empty string, not an error, so callers check for empty
// text.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Bytes hex(std::string_view text) {
  auto b = support::hex_decode(text);
  EXPECT_TRUE(b.has_value()) << "bad hex in vector: " << text.substr(0, 40);
  return b ? *b : Bytes{};
}

inline support::Json load_json(const std::string& relative) {
  const std::string text = read_text(vector_path(relative));
  EXPECT_FALSE(text.empty()) << relative << " is missing or empty";
  auto parsed = support::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << relative << ": " << (parsed ? "" : parsed.error().text());
  return parsed ? std::move(*parsed) : support::Json();
}

// A missing key and a value that is not a string both give "", so a caller that must tell absence
// apart has to ask the object itself.
inline std::string str(const support::Json& obj, std::string_view key) {
  const auto* v = obj.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

inline bool has_flag(const support::Json& test, std::string_view flag) {
  const auto* flags = test.find("flags");
  if (!flags || !flags->is_array()) return false;
  for (const auto& f : flags->items())
    if (f.is_string() && f.as_string() == flag) return true;
  return false;
}

// Calls fn(group, test) for every test of every group.
template <typename Fn>
void for_each_test(const support::Json& doc, Fn fn) {
  const auto* groups = doc.find("testGroups");
  ASSERT_TRUE(groups && groups->is_array());
  for (const auto& g : groups->items()) {
    const auto* tests = g.find("tests");
    ASSERT_TRUE(tests && tests->is_array());
    for (const auto& t : tests->items()) fn(g, t);
  }
}

}  // namespace ml_kem_test
