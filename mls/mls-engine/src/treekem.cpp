/*
 * Makes, sends and takes in the fresh keys that a commit puts on its sender's path to the root. A
 * chain of path secrets runs upwards: each gives one node's key pair under the label "node" and
 * the next secret under "path", and the value past the last node is the commit secret. The sender
 * calls `prepare_path` and then `encrypt_path`; a receiver calls `merge_path` for the public part
 * and then `decrypt_path` for the private one. A joiner enters the chain midway through
 * `learn_path_from`. Both sides must compute the same filtered path, so they need the same tree
 * and the same `excluded` list.
 */
#include "treekem.hpp"

#include <algorithm>

#include "tree_math.hpp"

namespace mls_engine {
namespace {

// Sets the parent hashes down the filtered path, top first; returns the one
// for the leaf.
Bytes chain_parent_hashes(RatchetTree& tree, std::uint32_t sender, const std::vector<std::uint32_t>& nodes) {
  Bytes above;  // the root's parent hash is empty
  // Runs from the top because a node's hash covers its own `parent_hash` field, which must be set
  // first. The nodes must already be placed in the tree, as the pointer is used unchecked.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    auto* p = tree.parent_node(nodes[i]);
    p->parent_hash = above;
    above = tree.parent_hash(nodes[i], tree.copath_child(nodes[i], sender));
  }
  return above;
}

void place_path_nodes(RatchetTree& tree, std::uint32_t sender, const std::vector<std::uint32_t>& filtered,
                      const std::vector<Bytes>& public_keys) {
  // The whole direct path is blanked, not just the filtered part, so nodes that get no new key do
  // not keep an old one. `public_keys[i]` belongs to `filtered[i]`.
  for (std::uint32_t p : tree.direct_path(sender)) tree.clear_node(p);
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    wire::ParentNode node;
    node.encryption_key = public_keys[i];
    tree.set_parent(filtered[i], std::move(node));
  }
}

}  // namespace

void TreePrivate::wipe() {
  for (auto& [_, k] : keys) crypto::wipe(k);
  keys.clear();
}

void PreparedPath::wipe() {
  for (auto& s : path_secrets) crypto::wipe(s);
  crypto::wipe(commit_secret);
  for (auto& [_, k] : new_keys) crypto::wipe(k);
}

Result<crypto::KeyPair> node_key_from_path_secret(crypto::View path_secret) {
  // The key pair comes from a separate "node" secret, so a node's private key does not reveal the
  // path secret that leads to the nodes above.
  auto node_secret = crypto::derive_secret(path_secret, "node");
  if (!node_secret) return std::unexpected(node_secret.error());
  auto kp = crypto::hpke_derive_key_pair(*node_secret);
  crypto::wipe(*node_secret);
  return kp;
}

Result<PreparedPath> prepare_path(RatchetTree& tree, std::uint32_t sender, wire::LeafNode leaf,
                                  crypto::View signature_private, const Bytes& group_id,
                                  const std::vector<std::uint32_t>& excluded) {
  PreparedPath out;
  out.nodes = tree.filtered_direct_path(sender, excluded);
  auto leaf_key = crypto::x25519_generate();
  auto first = crypto::random_bytes(crypto::kHashLen);
  if (!leaf_key || !first) return fail(ErrorKind::Crypto, "cannot draw fresh path keys");
  // The leaf key is drawn independently of the path secrets, so it cannot be derived from any of
  // them.
  out.new_keys[tree_math::leaf_to_node(sender)] = leaf_key->private_key;

  Bytes secret = std::move(*first);
  std::vector<Bytes> public_keys;
  for (std::uint32_t node : out.nodes) {
    auto kp = node_key_from_path_secret(secret);
    if (!kp) return std::unexpected(kp.error());
    out.new_keys[node] = std::move(kp->private_key);
    public_keys.push_back(kp->public_key);
    // Copied before the wipe below, because `encrypt_path` needs this secret later.
    out.path_secrets.push_back(secret);
    auto next = crypto::derive_secret(secret, "path");
    crypto::wipe(secret);
    if (!next) return std::unexpected(next.error());
    secret = std::move(*next);
  }
  // This is one "path" step past the topmost node's secret. With an empty filtered path the loop
  // does not run and it is the initial random value itself.
  out.commit_secret = std::move(secret);

  // The order matters from here: the parent hashes need the new public keys in the tree, the leaf
  // needs the resulting hash, and the signature covers the finished leaf. Changing a signed leaf
  // field afterwards would invalidate the signature.
  place_path_nodes(tree, sender, out.nodes, public_keys);
  leaf.encryption_key = leaf_key->public_key;
  leaf.source = wire::LeafNodeSource::Commit;
  leaf.lifetime = {};
  leaf.parent_hash = chain_parent_hashes(tree, sender, out.nodes);
  auto sig = crypto::sign_with_label(signature_private, "LeafNodeTBS", wire::leaf_node_tbs(leaf, group_id, sender));
  if (!sig) return std::unexpected(sig.error());
  leaf.signature = std::move(*sig);
  tree.set_leaf(sender, leaf);

  out.path.leaf_node = std::move(leaf);
  for (const Bytes& pk : public_keys) out.path.nodes.push_back(wire::UpdatePathNode{pk, {}});
  return out;
}

Result<void> encrypt_path(const RatchetTree& tree, std::uint32_t sender, PreparedPath& prepared,
                          crypto::View group_context, const std::vector<std::uint32_t>& excluded) {
  for (std::size_t i = 0; i < prepared.nodes.size(); ++i) {
    auto& node = prepared.path.nodes[i];
    // Starting from an empty list lets a repeated call replace the ciphertexts instead of adding
    // to them.
    node.encrypted_path_secret.clear();
    // Writes one ciphertext per node in the resolution, in its order. `decrypt_path` picks its
    // ciphertext by position in the same list, so the order is part of the protocol.
    for (std::uint32_t r : tree.resolution(tree.copath_child(prepared.nodes[i], sender), excluded)) {
      const Bytes& pub = tree_math::is_leaf(r) ? std::get<wire::LeafNode>(*tree.node(r)).encryption_key
                                               : std::get<wire::ParentNode>(*tree.node(r)).encryption_key;
      auto ct = crypto::encrypt_with_label(pub, "UpdatePathNode", group_context, prepared.path_secrets[i]);
      if (!ct) return std::unexpected(ct.error());
      node.encrypted_path_secret.push_back({std::move(ct->kem_output), std::move(ct->ciphertext)});
    }
  }
  return {};
}

Result<void> merge_path(RatchetTree& tree, std::uint32_t sender, const wire::UpdatePath& path, const Bytes& group_id,
                        const std::vector<std::uint32_t>& excluded) {
  if (!tree.leaf(sender)) return fail(ErrorKind::Invalid, "update path from a blank leaf");
  const auto filtered = tree.filtered_direct_path(sender, excluded);
  if (path.nodes.size() != filtered.size()) return fail(ErrorKind::Invalid, "update path has the wrong length");
  const wire::LeafNode& leaf = path.leaf_node;
  if (leaf.source != wire::LeafNodeSource::Commit) return fail(ErrorKind::Invalid, "update path leaf is not from a commit");
  if (!verify_leaf_signature(leaf, group_id, sender))
    return fail(ErrorKind::Invalid, "update path leaf signature does not verify");
  // Compares against the old leaf, so this has to come before `set_leaf` below. The blank-leaf
  // check at the top makes the dereference valid.
  if (leaf.signature_key != tree.leaf(sender)->signature_key)
    return fail(ErrorKind::Invalid, "update path changes the sender's signature key");
  std::vector<Bytes> public_keys;
  for (const auto& n : path.nodes) public_keys.push_back(n.encryption_key);
  place_path_nodes(tree, sender, filtered, public_keys);
  // The hashes can only be computed with the new parents in place, so when this check fails `tree`
  // has already been changed, though the leaf has not.
  if (chain_parent_hashes(tree, sender, filtered) != leaf.parent_hash)
    return fail(ErrorKind::Invalid, "update path parent hash does not verify");
  tree.set_leaf(sender, leaf);
  return {};
}

Result<void> learn_path_from(const RatchetTree& tree, std::uint32_t sender, std::uint32_t node,
                             crypto::View path_secret, TreePrivate& keys) {
  // After a commit the committer's filtered path is exactly the non-blank
  // part of its direct path, which a joiner can see without knowing who else
  // was added.
  std::vector<std::uint32_t> filtered;
  for (std::uint32_t p : tree.direct_path(sender))
    if (!tree.blank(p)) filtered.push_back(p);
  auto it = std::find(filtered.begin(), filtered.end(), node);
  if (it == filtered.end()) return fail(ErrorKind::Invalid, "path secret for a node off the sender's path");
  Bytes secret(path_secret.begin(), path_secret.end());
  // Every derived public key must match the tree before its private key is stored. Storing goes
  // node by node, so an error higher up leaves the lower keys in `keys`.
  for (; it != filtered.end(); ++it) {
    auto kp = node_key_from_path_secret(secret);
    if (!kp) return std::unexpected(kp.error());
    const auto* p = tree.parent_node(*it);
    if (!p || p->encryption_key != kp->public_key) {
      crypto::wipe(secret);
      return fail(ErrorKind::Invalid, "path secret does not give the node's public key");
    }
    keys.keys[*it] = std::move(kp->private_key);
    auto next = crypto::derive_secret(secret, "path");
    crypto::wipe(secret);
    if (!next) return std::unexpected(next.error());
    secret = std::move(*next);
  }
  crypto::wipe(secret);
  return {};
}

Result<ReceivedPath> decrypt_path(const RatchetTree& tree, std::uint32_t sender, const wire::UpdatePath& path,
                                  TreePrivate& keys, crypto::View group_context,
                                  const std::vector<std::uint32_t>& excluded) {
  const auto filtered = tree.filtered_direct_path(sender, excluded);
  if (path.nodes.size() != filtered.size()) return fail(ErrorKind::Invalid, "update path has the wrong length");
  std::size_t at = filtered.size();
  // Finds the lowest path node that also lies above our leaf. With 4 leaves, none blank, sender 0
  // and our leaf 3, the path is 1, 3. The copath child of 1 is leaf 1, which is not ours; that of
  // 3 is node 5, which covers us, so `at` is 1.
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    if (tree.in_subtree(tree.copath_child(filtered[i], sender), keys.own_leaf)) {
      at = i;
      break;
    }
  }
  if (at == filtered.size()) return fail(ErrorKind::Invalid, "update path does not reach this member");
  const auto res = tree.resolution(tree.copath_child(filtered[at], sender), excluded);
  if (res.size() != path.nodes[at].encrypted_path_secret.size())
    return fail(ErrorKind::Invalid, "update path node has the wrong number of ciphertexts");
  std::optional<std::size_t> slot;
  // The usable entry is a node above our leaf, or the leaf itself, whose private key we hold. In
  // the example above, the resolution of 5 is just 5 if it is filled, giving slot 0; if 5 is blank
  // it is 4, 6 and our slot is 1.
  for (std::size_t j = 0; j < res.size() && !slot; ++j)
    if (keys.keys.contains(res[j]) && tree.in_subtree(res[j], keys.own_leaf)) slot = j;
  if (!slot) return fail(ErrorKind::State, "no private key for this update path");

  const auto& ct = path.nodes[at].encrypted_path_secret[*slot];
  auto secret = crypto::decrypt_with_label(keys.keys.at(res[*slot]), "UpdatePathNode", group_context, ct.kem_output,
                                           ct.ciphertext);
  if (!secret) return fail(ErrorKind::Crypto, "path secret does not decrypt");

  ReceivedPath out;
  out.path_secret = *secret;
  // Work goes on in a copy, so `keys` stays as it was on every error return and is replaced only
  // at the end.
  TreePrivate renewed = keys;
  // Old keys on the sender's path match nodes that the commit replaced or blanked. They all go,
  // including those on nodes for which the loop below stores nothing.
  for (std::uint32_t p : tree.direct_path(sender)) {
    if (auto it = renewed.keys.find(p); it != renewed.keys.end()) {
      crypto::wipe(it->second);
      renewed.keys.erase(it);
    }
  }
  Bytes s = std::move(*secret);
  // Starts at the common ancestor: the path nodes below it are not above our leaf, and the secrets
  // cannot be run backwards to reach them.
  for (std::size_t i = at; i < filtered.size(); ++i) {
    auto kp = node_key_from_path_secret(s);
    if (!kp) return std::unexpected(kp.error());
    if (kp->public_key != path.nodes[i].encryption_key) {
      crypto::wipe(s);
      renewed.wipe();
      return fail(ErrorKind::Invalid, "path secret does not give the path's public key");
    }
    renewed.keys[filtered[i]] = std::move(kp->private_key);
    auto next = crypto::derive_secret(s, "path");
    crypto::wipe(s);
    if (!next) return std::unexpected(next.error());
    s = std::move(*next);
  }
  out.commit_secret = std::move(s);
  keys.wipe();
  keys = std::move(renewed);
  return out;
}

}  // namespace mls_engine
