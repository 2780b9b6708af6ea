#pragma once
// The group's ratchet tree: a full array of optional leaf and parent nodes
// whose leaf count is a power of two.
#include <cstdint>
#include <optional>
#include <vector>

#include "messages.hpp"

namespace mls_engine {

class RatchetTree {
 public:
  RatchetTree() = default;
  // A tree of one member.
  explicit RatchetTree(wire::LeafNode first);

  // The extension form omits trailing blank nodes; it is padded back out here.
  static Result<RatchetTree> from_wire(const wire::RatchetTree& nodes);
  wire::RatchetTree to_wire() const;

  std::uint32_t leaf_count() const { return static_cast<std::uint32_t>((nodes_.size() + 1) / 2); }
  std::uint32_t width() const { return static_cast<std::uint32_t>(nodes_.size()); }
  const std::optional<wire::Node>& node(std::uint32_t index) const { return nodes_[index]; }
  bool blank(std::uint32_t index) const { return !nodes_[index].has_value(); }
  const wire::LeafNode* leaf(std::uint32_t leaf_index) const;
  const wire::ParentNode* parent_node(std::uint32_t index) const;
  wire::ParentNode* parent_node(std::uint32_t index);

  // Node indices, the root last.
  std::vector<std::uint32_t> direct_path(std::uint32_t leaf_index) const;
  // The direct path without the nodes whose copath child resolves to nothing
  // once the `excluded` leaves are left out.
  std::vector<std::uint32_t> filtered_direct_path(std::uint32_t leaf_index,
                                                  const std::vector<std::uint32_t>& excluded = {}) const;
  // The child of `parent` whose subtree does not hold `leaf_index`.
  std::uint32_t copath_child(std::uint32_t parent, std::uint32_t leaf_index) const;
  bool in_subtree(std::uint32_t node, std::uint32_t leaf_index) const;

  std::vector<std::uint32_t> resolution(std::uint32_t index, const std::vector<std::uint32_t>& excluded = {}) const;

  // Tree hash of a subtree, with the `excluded` leaves taken as blank.
  Bytes tree_hash(std::uint32_t index, const std::vector<std::uint32_t>& excluded = {}) const;
  Bytes root_hash() const;
  // The parent hash that a child of `parent` holds, `sibling` being the other child.
  Bytes parent_hash(std::uint32_t parent, std::uint32_t sibling) const;
  bool parent_hashes_valid() const;

  // Every check a joiner makes on a tree it is given.
  Result<void> validate(const Bytes& group_id) const;

  // Puts a new member at the leftmost blank leaf, doubling the tree when
  // there is none, and marks it unmerged on its direct path.
  std::uint32_t add_leaf(wire::LeafNode leaf);
  void set_leaf(std::uint32_t leaf_index, wire::LeafNode leaf);
  void set_parent(std::uint32_t index, wire::ParentNode node) {
    nodes_[index].emplace(std::in_place_type<wire::ParentNode>, std::move(node));
  }
  void clear_node(std::uint32_t index) { nodes_[index].reset(); }

  std::optional<std::uint32_t> find_leaf(const Bytes& signature_key, const Bytes& encryption_key) const;

  bool operator==(const RatchetTree&) const = default;

 private:
  std::vector<std::optional<wire::Node>> nodes_;
};

bool verify_leaf_signature(const wire::LeafNode& leaf, const Bytes& group_id, std::uint32_t leaf_index);

}  // namespace mls_engine
