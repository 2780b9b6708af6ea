/*
 * Derives message keys for the leaves of a group from one encryption secret, in two stages.
 * `ratchets_for` splits node secrets downwards from the closest ancestor that still has one until
 * it reaches the leaf, then seeds that leaf's two ratchets. `step` advances one ratchet by a
 * generation, and both `next` and `get` go through these two. A secret leaves `nodes_` when it is
 * expanded, so a leaf's ratchets must live on in `leaves_`, and `write` and `read` carry both
 * maps.
 */
#include "secret_tree.hpp"

#include "tree_math.hpp"

namespace mls_engine {

SecretTree::SecretTree(crypto::View encryption_secret, std::uint32_t n_leaves) : n_leaves_(n_leaves) {
  nodes_[tree_math::root(n_leaves)] = Bytes(encryption_secret.begin(), encryption_secret.end());
}

SecretTree::~SecretTree() {
  for (auto& [_, s] : nodes_) crypto::wipe(s);
  for (auto& [_, pair] : leaves_)
    for (auto& r : pair) {
      crypto::wipe(r.secret);
      for (auto& [__, kn] : r.kept) crypto::wipe(kn.key);
    }
}

Result<std::array<SecretTree::Ratchet, 2>*> SecretTree::ratchets_for(std::uint32_t leaf) {
  if (leaf >= n_leaves_) return fail(ErrorKind::Invalid, "leaf index outside the tree");
  if (auto it = leaves_.find(leaf); it != leaves_.end()) return &it->second;

  const std::uint32_t target = tree_math::leaf_to_node(leaf);
  // The path from the leaf up to the root; the lowest node still holding a
  // secret is where derivation starts.
  std::vector<std::uint32_t> path = {target};
  while (auto p = tree_math::parent(path.back(), n_leaves_)) path.push_back(*p);
  std::size_t start = 0;
  while (start < path.size() && !nodes_.contains(path[start])) ++start;
  if (start == path.size()) return fail(ErrorKind::State, "secret tree node already consumed");

  // With 4 leaves and leaf 2, the path is 4, 5, 3. On first use only root 3 has a secret, so it is
  // replaced by 1 and 5, then 5 by 4 and 6. Nodes 1 and 6 stay behind for the other leaves, and
  // leaf 3 later starts directly at 6.
  for (std::size_t i = start; i > 0; --i) {
    const std::uint32_t node = path[i];
    Bytes secret = std::move(nodes_[node]);
    nodes_.erase(node);
    auto l = crypto::expand_with_label(secret, "tree", Bytes{'l', 'e', 'f', 't'}, crypto::kHashLen);
    auto r = crypto::expand_with_label(secret, "tree", Bytes{'r', 'i', 'g', 'h', 't'}, crypto::kHashLen);
    crypto::wipe(secret);
    if (!l || !r) return fail(ErrorKind::Crypto, "secret tree derivation failed");
    nodes_[*tree_math::left(node)] = std::move(*l);
    nodes_[*tree_math::right(node)] = std::move(*r);
  }
  Bytes leaf_secret = std::move(nodes_[target]);
  nodes_.erase(target);
  auto hs = crypto::derive_secret(leaf_secret, "handshake");
  auto app = crypto::derive_secret(leaf_secret, "application");
  crypto::wipe(leaf_secret);
  if (!hs || !app) return fail(ErrorKind::Crypto, "secret tree derivation failed");
  auto& pair = leaves_[leaf];
  // Slot order follows the RatchetType values, which `next` and `get` use as indices. Both slots
  // are filled together because the leaf secret is gone after this call.
  pair[0].secret = std::move(*hs);
  pair[1].secret = std::move(*app);
  return &pair;
}

Result<KeyNonce> SecretTree::step(Ratchet& r) {
  const std::uint32_t g = r.next_generation;
  if (g == UINT32_MAX) return fail(ErrorKind::State, "ratchet exhausted");
  auto key = crypto::derive_tree_secret(r.secret, "key", g, crypto::kAeadKeyLen);
  auto nonce = crypto::derive_tree_secret(r.secret, "nonce", g, crypto::kAeadNonceLen);
  auto next = crypto::derive_tree_secret(r.secret, "secret", g, crypto::kHashLen);
  if (!key || !nonce || !next) return fail(ErrorKind::Crypto, "ratchet derivation failed");
  // The old secret is replaced only once all three derivations have succeeded, so a failure leaves
  // the ratchet at generation g.
  crypto::wipe(r.secret);
  r.secret = std::move(*next);
  r.next_generation = g + 1;
  return KeyNonce{g, std::move(*key), std::move(*nonce)};
}

Result<KeyNonce> SecretTree::next(std::uint32_t leaf, RatchetType type) {
  auto pair = ratchets_for(leaf);
  if (!pair) return std::unexpected(pair.error());
  return step((**pair)[static_cast<std::size_t>(type)]);
}

Result<KeyNonce> SecretTree::get(std::uint32_t leaf, RatchetType type, std::uint32_t generation) {
  auto pair = ratchets_for(leaf);
  if (!pair) return std::unexpected(pair.error());
  Ratchet& r = (**pair)[static_cast<std::size_t>(type)];
  if (generation < r.next_generation) {
    auto it = r.kept.find(generation);
    if (it == r.kept.end()) return fail(ErrorKind::State, "message generation already used or too old");
    KeyNonce out = std::move(it->second);
    r.kept.erase(it);
    return out;
  }
  // The subtraction cannot wrap, since `generation` is at least `next_generation` here. The limit
  // bounds how many derivations one message can cause: with next at 0, generation 65536 passes and
  // 65537 is refused.
  if (generation - r.next_generation > kMaxForward) return fail(ErrorKind::Invalid, "message generation too far ahead");
  while (r.next_generation < generation) {
    auto kn = step(r);
    if (!kn) return std::unexpected(kn.error());
    // Skipping from 0 to 1500 keeps 500 to 1499; lower ones are already outside the window.
    if (kn->generation + kMaxBack >= generation) r.kept.emplace(kn->generation, std::move(*kn));
  }
  auto out = step(r);
  if (!out) return out;
  // Drops kept keys more than kMaxBack behind the one just taken; the map is ordered, so they form
  // a prefix. The guard keeps the subtraction from wrapping below zero.
  if (generation >= kMaxBack) {
    auto end = r.kept.lower_bound(generation - kMaxBack);
    for (auto it = r.kept.begin(); it != end; ++it) crypto::wipe(it->second.key);
    r.kept.erase(r.kept.begin(), end);
  }
  return out;
}

void SecretTree::write(codec::Writer& w) const {
  w.u32(n_leaves_);
  w.vector([&](codec::Writer& v) {
    for (const auto& [node, secret] : nodes_) {
      v.u32(node);
      v.opaque(secret);
    }
  });
  w.vector([&](codec::Writer& v) {
    for (const auto& [leaf, pair] : leaves_) {
      v.u32(leaf);
      // The two ratchets go out without a count, so `read` must loop over the same pair in the
      // same order.
      for (const auto& r : pair) {
        v.u32(r.next_generation);
        v.opaque(r.secret);
        v.vector([&](codec::Writer& k) {
          for (const auto& [g, kn] : r.kept) {
            k.u32(g);
            k.opaque(kn.key);
            k.opaque(kn.nonce);
          }
        });
      }
    }
  });
}

void SecretTree::read(codec::Reader& r) {
  n_leaves_ = r.u32();
  nodes_.clear();
  leaves_.clear();
  r.each([&](codec::Reader& e) {
    const std::uint32_t node = e.u32();
    nodes_[node] = e.opaque();
  });
  r.each([&](codec::Reader& e) {
    auto& pair = leaves_[e.u32()];
    for (auto& rat : pair) {
      rat.next_generation = e.u32();
      rat.secret = e.opaque();
      e.each([&](codec::Reader& k) {
        KeyNonce kn;
        kn.generation = k.u32();
        kn.key = k.opaque();
        kn.nonce = k.opaque();
        rat.kept[kn.generation] = std::move(kn);
      });
    }
  });
}

Result<std::pair<Bytes, Bytes>> sender_data_key_nonce(crypto::View sender_data_secret, crypto::View ciphertext) {
  // A ciphertext shorter than kHashLen is used whole, since `subspan` must not reach past its end.
  const auto sample = ciphertext.subspan(0, std::min(ciphertext.size(), crypto::kHashLen));
  auto key = crypto::expand_with_label(sender_data_secret, "key", sample, crypto::kAeadKeyLen);
  auto nonce = crypto::expand_with_label(sender_data_secret, "nonce", sample, crypto::kAeadNonceLen);
  if (!key || !nonce) return fail(ErrorKind::Crypto, "sender data key derivation failed");
  return std::pair{std::move(*key), std::move(*nonce)};
}

}  // namespace mls_engine
