/*
 * Finds tree relations by bit operations on node indices, with no stored links. `left`, `right`,
 * `parent` and `sibling` return nullopt where there is no such node. The tree is treated as filled
 * out to a power of two, so `parent` can return an index past the width: with 5 leaves the width
 * is 9, yet node 9 has parent 11.
 */
#pragma once
// Array positions of a left-balanced binary tree: leaves at even indices,
// parents at odd ones, a node's level being its count of trailing one bits.
#include <bit>
#include <cstdint>
#include <optional>

namespace mls_engine::tree_math {

inline std::uint32_t level(std::uint32_t x) { return static_cast<std::uint32_t>(std::countr_one(x)); }
inline bool is_leaf(std::uint32_t x) { return (x & 1) == 0; }
inline std::uint32_t leaf_to_node(std::uint32_t leaf) { return 2 * leaf; }
inline std::uint32_t node_to_leaf(std::uint32_t node) { return node / 2; }

inline std::uint32_t node_width(std::uint32_t n_leaves) { return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1; }

inline std::uint32_t root(std::uint32_t n_leaves) {
  const std::uint32_t w = node_width(n_leaves);
  return w == 0 ? 0 : std::bit_floor(w) - 1;
}

inline std::optional<std::uint32_t> left(std::uint32_t x) {
  const std::uint32_t k = level(x);
  if (k == 0) return std::nullopt;
  return x ^ (1u << (k - 1));
}

inline std::optional<std::uint32_t> right(std::uint32_t x) {
  const std::uint32_t k = level(x);
  if (k == 0) return std::nullopt;
  return x ^ (3u << (k - 1));
}

inline std::optional<std::uint32_t> parent(std::uint32_t x, std::uint32_t n_leaves) {
  if (x == root(n_leaves)) return std::nullopt;
  const std::uint32_t k = level(x);
  const std::uint32_t b = (x >> (k + 1)) & 1;
  // Sets the lowest zero bit and clears the one above it. With 4 leaves, node 5 (binary 101) has
  // level 1 and b = 1, giving 7 ^ 4 = 3.
  return (x | (1u << k)) ^ (b << (k + 1));
}

inline std::optional<std::uint32_t> sibling(std::uint32_t x, std::uint32_t n_leaves) {
  const auto p = parent(x, n_leaves);
  if (!p) return std::nullopt;
  return x < *p ? right(*p) : left(*p);
}

}  // namespace mls_engine::tree_math
