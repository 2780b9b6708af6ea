/*
 * Stores the tree as a flat array with leaves at even and parents at odd indices, and computes
 * paths, resolutions and hashes from index arithmetic. A received tree passes through from_wire,
 * which checks shape and node kinds only, and then needs validate for signatures, keys and hashes.
 * resolution underlies both path filtering and the parent hash check, and tree_hash can leave out
 * leaves to reproduce an earlier state. Hashes are not cached, so a change to a node needs no
 * invalidation but each call walks its whole subtree again.
 */
#include "ratchet_tree.hpp"

#include <algorithm>
#include <bit>
#include <set>

#include "crypto.hpp"
#include "tree_math.hpp"

namespace mls_engine {
namespace {

// A linear scan, so the list need not be sorted.
bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// The only leaf is node 0 and also the root, so its direct path is empty.
RatchetTree::RatchetTree(wire::LeafNode first) { nodes_.emplace_back(std::move(first)); }

Result<RatchetTree> RatchetTree::from_wire(const wire::RatchetTree& nodes) {
  // A tree of n leaves has 2n - 1 nodes, so an even count cannot be one. A blank last node is
  // refused because the sender must have trimmed it.
  if (nodes.empty() || nodes.size() % 2 == 0 || !nodes.back())
    return fail(ErrorKind::Invalid, "ratchet tree has a malformed shape");
  RatchetTree t;
  t.nodes_ = nodes;
  // Five nodes mean 3 leaves, rounded up to 4, so the array grows to 7 with nodes 5 and 6 blank.
  const std::uint32_t leaves = std::bit_ceil(static_cast<std::uint32_t>((nodes.size() + 1) / 2));
  t.nodes_.resize(tree_math::node_width(leaves));
  for (std::uint32_t i = 0; i < t.nodes_.size(); ++i) {
    if (!t.nodes_[i]) continue;
    const bool is_leaf = std::holds_alternative<wire::LeafNode>(*t.nodes_[i]);
    // Later std::get calls pick the node kind from the parity of the index alone and would throw
    // if this did not hold.
    if (is_leaf != tree_math::is_leaf(i)) return fail(ErrorKind::Invalid, "ratchet tree node of the wrong kind");
  }
  return t;
}

// Trims a copy, leaving the padding in place here. A wholly blank tree gives an empty list, which
// from_wire rejects.
wire::RatchetTree RatchetTree::to_wire() const {
  wire::RatchetTree out = nodes_;
  while (!out.empty() && !out.back()) out.pop_back();
  return out;
}

// Null means out of range or blank. The pointer refers into nodes_, so an add_leaf that grows the
// array invalidates it.
const wire::LeafNode* RatchetTree::leaf(std::uint32_t leaf_index) const {
  if (leaf_index >= leaf_count()) return nullptr;
  const std::uint32_t i = tree_math::leaf_to_node(leaf_index);
  if (i >= nodes_.size() || !nodes_[i]) return nullptr;
  return std::get_if<wire::LeafNode>(&*nodes_[i]);
}

// Null covers out of range, blank and leaf nodes alike, so a caller may probe any index.
const wire::ParentNode* RatchetTree::parent_node(std::uint32_t index) const {
  if (index >= nodes_.size() || !nodes_[index]) return nullptr;
  return std::get_if<wire::ParentNode>(&*nodes_[index]);
}

wire::ParentNode* RatchetTree::parent_node(std::uint32_t index) {
  if (index >= nodes_.size() || !nodes_[index]) return nullptr;
  return std::get_if<wire::ParentNode>(&*nodes_[index]);
}

// Climbs until parent() has no value at the root; the leaf's own node is left out. With 4 leaves,
// leaf 1 is node 2 and its path is 1, 3.
std::vector<std::uint32_t> RatchetTree::direct_path(std::uint32_t leaf_index) const {
  std::vector<std::uint32_t> path;
  std::uint32_t x = tree_math::leaf_to_node(leaf_index);
  while (auto p = tree_math::parent(x, leaf_count())) {
    path.push_back(*p);
    x = *p;
  }
  return path;
}

bool RatchetTree::in_subtree(std::uint32_t node, std::uint32_t leaf_index) const {
  const std::uint32_t x = tree_math::leaf_to_node(leaf_index);
  const std::uint32_t k = tree_math::level(node);
  // A subtree at level k spans the 2^(k+1) - 1 indices centred on its root.
  const std::uint32_t half = (1u << k) - 1;
  // Node 5 is at level 1, so half is 1 and it covers 4 to 6: leaf 3 (node 6) is inside, leaf 1
  // (node 2) is not.
  return x + half >= node && x <= node + half;
}

// Needs a parent index with the leaf below it: a leaf node has no children to dereference, and for
// a leaf elsewhere the left child comes back.
std::uint32_t RatchetTree::copath_child(std::uint32_t parent, std::uint32_t leaf_index) const {
  const std::uint32_t l = *tree_math::left(parent);
  return in_subtree(l, leaf_index) ? *tree_math::right(parent) : l;
}

// A dropped node has nobody on its other side to send a secret to. With leaves 0 and 2 filled out
// of 4 and all else blank, leaf 0 has path 1, 3; node 1 goes, as leaf 1 is blank, and 3 stays.
std::vector<std::uint32_t> RatchetTree::filtered_direct_path(std::uint32_t leaf_index,
                                                             const std::vector<std::uint32_t>& excluded) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t p : direct_path(leaf_index))
    if (!resolution(copath_child(p, leaf_index), excluded).empty()) out.push_back(p);
  return out;
}

// Finds the smallest set of nodes whose keys reach the members below index. If node 5 is filled
// and lists leaf 3 as unmerged, it gives {5, 6}. Exclusion drops leaves only; a filled parent
// stays in. The index must lie within the array.
std::vector<std::uint32_t> RatchetTree::resolution(std::uint32_t index,
                                                   const std::vector<std::uint32_t>& excluded) const {
  if (tree_math::is_leaf(index)) {
    if (!nodes_[index] || contains(excluded, tree_math::node_to_leaf(index))) return {};
    return {index};
  }
  if (!nodes_[index]) {
    // Left before right is the order MLS fixes, and path ciphertexts are matched to it by
    // position.
    auto out = resolution(*tree_math::left(index), excluded);
    auto right = resolution(*tree_math::right(index), excluded);
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  std::vector<std::uint32_t> out = {index};
  for (std::uint32_t leaf : std::get<wire::ParentNode>(*nodes_[index]).unmerged_leaves)
    if (leaf < leaf_count() && !contains(excluded, leaf)) out.push_back(tree_math::leaf_to_node(leaf));
  return out;
}

// The leading 1 or 2 tells leaf from parent, and the next flag tells filled from blank. An
// excluded leaf hashes exactly as a blank one at the same index.
Bytes RatchetTree::tree_hash(std::uint32_t index, const std::vector<std::uint32_t>& excluded) const {
  codec::Writer w;
  if (tree_math::is_leaf(index)) {
    const std::uint32_t leaf_index = tree_math::node_to_leaf(index);
    w.u8(1);
    w.u32(leaf_index);
    if (nodes_[index] && !contains(excluded, leaf_index)) {
      w.u8(1);
      wire::write(w, std::get<wire::LeafNode>(*nodes_[index]));
    } else {
      w.u8(0);
    }
  } else {
    w.u8(2);
    if (nodes_[index]) {
      w.u8(1);
      // Works on a copy, so dropping the excluded leaves from the list does not alter the tree.
      wire::ParentNode p = std::get<wire::ParentNode>(*nodes_[index]);
      std::erase_if(p.unmerged_leaves, [&](std::uint32_t l) { return contains(excluded, l); });
      wire::write(w, p);
    } else {
      w.u8(0);
    }
    w.opaque(tree_hash(*tree_math::left(index), excluded));
    w.opaque(tree_hash(*tree_math::right(index), excluded));
  }
  return crypto::sha256(w.bytes());
}

Bytes RatchetTree::root_hash() const { return tree_hash(tree_math::root(leaf_count())); }

// The parent's unmerged leaves joined after its key was set, so the sibling is hashed without
// them; otherwise each add would break hashes already stored below. The parent must be filled.
Bytes RatchetTree::parent_hash(std::uint32_t parent, std::uint32_t sibling) const {
  const auto& p = std::get<wire::ParentNode>(*nodes_[parent]);
  codec::Writer w;
  w.opaque(p.encryption_key);
  w.opaque(p.parent_hash);
  w.opaque(tree_hash(sibling, p.unmerged_leaves));
  return crypto::sha256(w.bytes());
}

// Each filled parent must be vouched for by a node below that stores its hash. Unmerged leaves
// must already be known to be filled, as validate ensures, because the nodes in a resolution are
// dereferenced unchecked.
bool RatchetTree::parent_hashes_valid() const {
  for (std::uint32_t i = 1; i < nodes_.size(); i += 2) {
    const wire::ParentNode* p = parent_node(i);
    if (!p) continue;
    const std::uint32_t l = *tree_math::left(i), r = *tree_math::right(i);
    bool valid = false;
    // The committer may have been on either side, so both are tried and one match is enough.
    for (auto [child, sibling] : {std::pair{l, r}, std::pair{r, l}}) {
      const Bytes expected = parent_hash(i, sibling);
      for (std::uint32_t d : resolution(child)) {
        // This leaf came after the parent's key was set, so it cannot be the link.
        if (tree_math::is_leaf(d) && contains(p->unmerged_leaves, tree_math::node_to_leaf(d))) continue;
        const Bytes* ph = nullptr;
        if (const auto* leaf = std::get_if<wire::LeafNode>(&*nodes_[d])) {
          // Only a leaf from a commit carries a parent hash; others leave ph null and never match.
          if (leaf->source == wire::LeafNodeSource::Commit) ph = &leaf->parent_hash;
        } else {
          ph = &std::get<wire::ParentNode>(*nodes_[d]).parent_hash;
        }
        if (ph && *ph == expected) valid = true;
      }
    }
    if (!valid) return false;
  }
  return true;
}

// The label is bound into what is signed, so a signature the same key made over another kind of
// structure does not verify here.
bool verify_leaf_signature(const wire::LeafNode& leaf, const Bytes& group_id, std::uint32_t leaf_index) {
  return crypto::verify_with_label(leaf.signature_key, "LeafNodeTBS", wire::leaf_node_tbs(leaf, group_id, leaf_index),
                                   leaf.signature);
}

Result<void> RatchetTree::validate(const Bytes& group_id) const {
  // Encryption keys of leaves and parents share one set, so a parent may not reuse a leaf's key
  // either.
  std::set<Bytes> encryption_keys, signature_keys;
  for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i]) continue;
    if (const auto* leaf = std::get_if<wire::LeafNode>(&*nodes_[i])) {
      if (!verify_leaf_signature(*leaf, group_id, tree_math::node_to_leaf(i)))
        return fail(ErrorKind::Invalid, "ratchet tree leaf signature does not verify");
      if (!signature_keys.insert(leaf->signature_key).second)
        return fail(ErrorKind::Invalid, "ratchet tree repeats a signature key");
      if (!encryption_keys.insert(leaf->encryption_key).second)
        return fail(ErrorKind::Invalid, "ratchet tree repeats an encryption key");
    } else {
      const auto& p = std::get<wire::ParentNode>(*nodes_[i]);
      if (!encryption_keys.insert(p.encryption_key).second)
        return fail(ErrorKind::Invalid, "ratchet tree repeats an encryption key");
      for (std::uint32_t l : p.unmerged_leaves) {
        // The name leaf from the if condition is still in scope in this branch, hence this->leaf
        // for the method.
        if (l >= leaf_count() || !this->leaf(l) || !in_subtree(i, l))
          return fail(ErrorKind::Invalid, "ratchet tree has a stray unmerged leaf");
        // Every non-blank node between the leaf and this one lists it too.
        for (std::uint32_t a : direct_path(l)) {
          // The path runs upwards, so stopping here checks only nodes below this one. If node 3
          // lists leaf 3, whose path is 5, 3, a filled node 5 must list it too.
          if (a == i) break;
          const auto* mid = parent_node(a);
          if (mid && !contains(mid->unmerged_leaves, l))
            return fail(ErrorKind::Invalid, "ratchet tree unmerged leaves are inconsistent");
        }
      }
    }
  }
  // Comes last because it relies on the unmerged lists checked above.
  if (!parent_hashes_valid()) return fail(ErrorKind::Invalid, "ratchet tree parent hashes do not verify");
  return {};
}

std::uint32_t RatchetTree::add_leaf(wire::LeafNode leaf) {
  std::uint32_t index = 0;
  while (index < leaf_count() && !blank(tree_math::leaf_to_node(index))) ++index;
  // Doubling keeps old indices valid: 4 full leaves become 8, the array grows from 7 to 15, and
  // the new leaf 4 lands at node 8 under a blank root 7. The max turns an empty tree into one
  // leaf.
  if (index == leaf_count()) nodes_.resize(tree_math::node_width(std::max<std::uint32_t>(1, 2 * leaf_count())));
  nodes_[tree_math::leaf_to_node(index)] = std::move(leaf);
  // The newcomer lacks the private keys of filled ancestors. Blank ones need no mark, since their
  // resolution descends to the leaf anyway.
  for (std::uint32_t p : direct_path(index))
    if (auto* parent = parent_node(p)) parent->unmerged_leaves.push_back(index);
  return index;
}

// Replaces the leaf alone, without a bounds check; parents above keep their keys and unmerged
// lists, so blanking or renewing them is up to the caller.
void RatchetTree::set_leaf(std::uint32_t leaf_index, wire::LeafNode leaf) {
  nodes_[tree_math::leaf_to_node(leaf_index)] = std::move(leaf);
}

// Both keys must match on the same leaf, and the lowest index wins. A tree that passed validate
// has no repeated keys, so at most one leaf fits.
std::optional<std::uint32_t> RatchetTree::find_leaf(const Bytes& signature_key, const Bytes& encryption_key) const {
  for (std::uint32_t l = 0; l < leaf_count(); ++l)
    if (const auto* n = leaf(l); n && n->signature_key == signature_key && n->encryption_key == encryption_key)
      return l;
  return std::nullopt;
}

}  // namespace mls_engine
