#pragma once
// Path secrets over the ratchet tree: making an update path for our own
// leaf and taking in one from another member.
#include <functional>
#include <map>

#include "crypto.hpp"
#include "ratchet_tree.hpp"

namespace mls_engine {

// The private keys a member holds: its leaf's and those of the parent nodes
// on its direct path it has learnt, by node index.
struct TreePrivate {
  std::uint32_t own_leaf = 0;
  std::map<std::uint32_t, Bytes> keys;
  void wipe();
};

Result<crypto::KeyPair> node_key_from_path_secret(crypto::View path_secret);

struct PreparedPath {
  wire::UpdatePath path;  // ciphertexts still empty
  std::vector<std::uint32_t> nodes;  // the filtered direct path
  std::vector<Bytes> path_secrets;   // one per filtered node
  Bytes commit_secret;
  std::map<std::uint32_t, Bytes> new_keys;  // node index -> private key, leaf included
  void wipe();
};

// Puts a fresh leaf and path into `tree` for leaf `sender`; `leaf_template`
// holds the credential, capabilities and extensions, `excluded` the members
// this commit adds. The leaf is signed after its parent hash is set.
Result<PreparedPath> prepare_path(RatchetTree& tree, std::uint32_t sender, wire::LeafNode leaf_template,
                                  crypto::View signature_private, const Bytes& group_id,
                                  const std::vector<std::uint32_t>& excluded);
// Encrypts each path secret to the copath resolution under the provisional context.
Result<void> encrypt_path(const RatchetTree& tree, std::uint32_t sender, PreparedPath& prepared,
                          crypto::View group_context, const std::vector<std::uint32_t>& excluded);

// Checks another member's path and merges its public part into `tree`.
Result<void> merge_path(RatchetTree& tree, std::uint32_t sender, const wire::UpdatePath& path, const Bytes& group_id,
                        const std::vector<std::uint32_t>& excluded);
struct ReceivedPath {
  Bytes path_secret;  // the one decrypted, at the lowest common ancestor
  Bytes commit_secret;
};
// After merge_path: decrypts our path secret, checks the derived public keys
// and renews our private keys on the sender's path.
Result<ReceivedPath> decrypt_path(const RatchetTree& tree, std::uint32_t sender, const wire::UpdatePath& path,
                                  TreePrivate& keys, crypto::View group_context,
                                  const std::vector<std::uint32_t>& excluded);

// The node keys from a known path secret at `node` upward along the
// committer's path, as a joiner takes them from its Welcome.
Result<void> learn_path_from(const RatchetTree& tree, std::uint32_t sender, std::uint32_t node,
                             crypto::View path_secret, TreePrivate& keys);

}  // namespace mls_engine
