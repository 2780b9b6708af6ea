#pragma once
// Reading the published MLS interoperability vectors in place.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mls_engine/error.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace mls_engine::test {

// A read-only view of one vector value; a missing key or a wrong kind is a
// test failure and reads as null, zero or empty.
class V {
 public:
  V() = default;
  explicit V(const support::Json* j) : j_(j) {}

  V operator[](std::string_view key) const {
    const support::Json* found = j_ && j_->is_object() ? j_->find(key) : nullptr;
    if (!found) ADD_FAILURE() << "vector has no key " << key;
    return V(found);
  }
  V operator[](std::size_t i) const {
    if (!j_ || !j_->is_array() || i >= j_->items().size()) {
      ADD_FAILURE() << "vector has no element " << i;
      return V();
    }
    return V(&j_->items()[i]);
  }
  bool has(std::string_view key) const { return j_ && j_->is_object() && j_->find(key); }
  bool is_null() const { return !j_ || j_->is_null(); }
  std::size_t size() const { return j_ ? j_->size() : 0; }
  std::vector<V> items() const {
    std::vector<V> out;
    if (j_ && j_->is_array())
      for (const auto& e : j_->items()) out.emplace_back(&e);
    return out;
  }
  std::uint64_t u() const {
    if (!j_ || !j_->is_uint()) {
      ADD_FAILURE() << "vector value is not an unsigned integer";
      return 0;
    }
    return j_->as_uint();
  }
  std::uint32_t u32() const { return static_cast<std::uint32_t>(u()); }
  std::string str() const {
    if (!j_ || !j_->is_string()) {
      ADD_FAILURE() << "vector value is not a string";
      return {};
    }
    return j_->as_string();
  }
  Bytes bytes() const {
    auto b = support::hex_decode(str());
    if (!b) ADD_FAILURE() << "vector value is not hex";
    return b ? std::move(*b) : Bytes{};
  }

 private:
  const support::Json* j_ = nullptr;
};

// Owns one parsed vector file.
struct VectorFile {
  support::Json root;
  V view() const { return V(&root); }
  std::vector<V> items() const { return view().items(); }
};

inline VectorFile load_vectors(const std::string& name) {
  const std::string path = std::string(QUARN_VECTORS_DIR) + "/mls/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = support::parse_json(ss.str());
  if (!parsed) {
    ADD_FAILURE() << path << ": " << parsed.error().text();
    return {};
  }
  return {std::move(*parsed)};
}

inline Bytes hex(std::string_view s) {
  auto b = support::hex_decode(s);
  EXPECT_TRUE(b) << s;
  return b ? std::move(*b) : Bytes{};
}

// Counts the cases a vector test ran and skipped; a test that ran none fails.
struct CaseCount {
  std::string file;
  int ran = 0;
  int skipped = 0;
  ~CaseCount() {
    EXPECT_GT(ran, 0) << file << ": no case ran";
    std::cout << "[ vectors  ] " << file << ": " << ran << " ran, " << skipped << " skipped\n";
  }
};

}  // namespace mls_engine::test
