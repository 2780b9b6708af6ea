/*
 * Tests the ratchet tree from its stored form up to path encryption. Trees are decoded from
 * vectors, compared by hash and resolution, validated, tampered with and extended. The TreeKEM
 * part then runs both directions: published update paths are merged and decrypted by the other
 * members, and freshly prepared paths are encrypted and opened the same way. Merging always
 * precedes decryption, because the context that binds the ciphertexts holds the hash of the
 * updated tree.
 */
#include <gtest/gtest.h>

#include "key_schedule.hpp"
#include "ratchet_tree.hpp"
#include "tree_math.hpp"
#include "treekem.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

RatchetTree tree_from(const Bytes& bytes) {
  // A function that returns a value cannot use gtest's fatal assertions, so failures are recorded
  // with EXPECT and an empty tree is returned for the caller to go on with.
  auto nodes = wire::decode<wire::RatchetTree>(bytes, "ratchet tree");
  EXPECT_TRUE(nodes);
  if (!nodes) return {};
  auto tree = RatchetTree::from_wire(*nodes);
  EXPECT_TRUE(tree) << tree.error().message;
  return tree ? std::move(*tree) : RatchetTree{};
}

TEST(Vectors, TreeValidation) {
  auto cases = test::load_vectors("tree-validation.json");
  test::CaseCount count{"tree-validation.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    const RatchetTree tree = tree_from(v["tree"].bytes());
    const auto hashes = v["tree_hashes"].items();
    const auto resolutions = v["resolutions"].items();
    // Guards the loop below, which indexes the published lists by node number up to the tree's
    // width.
    ASSERT_EQ(hashes.size(), tree.width());
    for (std::uint32_t i = 0; i < tree.width(); ++i) {
      EXPECT_EQ(tree.tree_hash(i), hashes[i].bytes()) << "node " << i;
      std::vector<std::uint32_t> expected;
      for (const auto& r : resolutions[i].items()) expected.push_back(r.u32());
      // The vectors are compared element by element, so the order of a resolution matters as well
      // as its members; path ciphertexts are matched to nodes by that order.
      EXPECT_EQ(tree.resolution(i), expected) << "node " << i;
    }
    auto valid = tree.validate(v["group_id"].bytes());
    EXPECT_TRUE(valid) << valid.error().message;
    auto wire_form = wire::encode(tree.to_wire());
    ASSERT_TRUE(wire_form);
    EXPECT_EQ(*wire_form, v["tree"].bytes());
    ++count.ran;
  }
}

TEST(TreeValidation, CatchesTamperedTrees) {
  auto cases = test::load_vectors("tree-validation.json");
  int checked = 0;
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) continue;
    const RatchetTree tree = tree_from(v["tree"].bytes());
    const Bytes group_id = v["group_id"].bytes();
    // A parent node's key changed: the parent hash chain through it breaks.
    for (std::uint32_t i = 1; i < tree.width(); i += 2) {
      if (!tree.parent_node(i)) continue;
      RatchetTree t = tree;
      t.parent_node(i)->encryption_key[0] ^= 1;
      EXPECT_FALSE(t.validate(group_id)) << "parent " << i;
      ++checked;
      break;
    }
    // An unmerged leaf outside the tree, or one that is blank, is refused.
    for (std::uint32_t i = 1; i < tree.width(); i += 2) {
      if (!tree.parent_node(i)) continue;
      // The first stray index is just past the last leaf. The large ones probe overflow: a leaf's
      // node index is twice its leaf index, and doubling 0x80000000 in 32 bits wraps to 0, which
      // is a real node.
      for (std::uint32_t stray : {tree.leaf_count(), 0xffffffffu, 0x80000000u}) {
        RatchetTree t = tree;
        t.parent_node(i)->unmerged_leaves.push_back(stray);
        EXPECT_FALSE(t.validate(group_id)) << stray;
      }
      ++checked;
      break;
    }
    // A leaf validated under another group id fails its signature when it
    // came from an update or a commit.
    for (std::uint32_t l = 0; l < tree.leaf_count(); ++l) {
      const auto* leaf = tree.leaf(l);
      // A leaf taken from a key package is signed without a group id, so changing the id would not
      // break its signature.
      if (!leaf || leaf->source == wire::LeafNodeSource::KeyPackage) continue;
      Bytes other = group_id;
      other[0] ^= 1;
      EXPECT_FALSE(tree.validate(other));
      ++checked;
      break;
    }
  }
  // Cases may lack filled parents or suitable leaves, so this makes sure the tampering was
  // exercised at least once.
  EXPECT_GT(checked, 0);
}

TEST(Vectors, TreeOperations) {
  auto cases = test::load_vectors("tree-operations.json");
  test::CaseCount count{"tree-operations.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    auto proposal = wire::decode<wire::Proposal>(v["proposal"].bytes(), "proposal");
    ASSERT_TRUE(proposal);
    const auto* add = std::get_if<wire::Add>(&*proposal);
    if (!add) {  // only additions are carried as proposals here
      ++count.skipped;
      continue;
    }
    RatchetTree tree = tree_from(v["tree_before"].bytes());
    // The hash is taken before and after the addition on the same object, so a hash left over from
    // the old tree would show up in the second comparison.
    EXPECT_EQ(tree.root_hash(), v["tree_hash_before"].bytes());
    tree.add_leaf(add->key_package.leaf_node);
    EXPECT_EQ(tree.root_hash(), v["tree_hash_after"].bytes());
    auto after = wire::encode(tree.to_wire());
    ASSERT_TRUE(after);
    // Comparing the encoded tree as well pins down where the new leaf was placed and how far the
    // tree grew.
    EXPECT_EQ(*after, v["tree_after"].bytes());
    ++count.ran;
  }
}

// Private state of one member as the vectors give it.
TreePrivate private_of(const test::V& lp, const RatchetTree& tree) {
  TreePrivate keys;
  keys.own_leaf = lp["index"].u32();
  // Private keys are stored by node index, not leaf index: leaf 3 is stored under node 6.
  keys.keys[tree_math::leaf_to_node(keys.own_leaf)] = lp["encryption_priv"].bytes();
  for (const auto& ps : lp["path_secrets"].items()) {
    // A path secret is not itself a key. The key pair is derived from it, and its public half must
    // match the tree's node before the private half is kept.
    auto kp = node_key_from_path_secret(ps["path_secret"].bytes());
    EXPECT_TRUE(kp);
    const auto* node = tree.parent_node(ps["node"].u32());
    EXPECT_TRUE(node && kp && node->encryption_key == kp->public_key) << "node " << ps["node"].u32();
    if (kp) keys.keys[ps["node"].u32()] = kp->private_key;
  }
  return keys;
}

TEST(Vectors, TreeKem) {
  auto cases = test::load_vectors("treekem.json");
  test::CaseCount count{"treekem.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    const RatchetTree tree = tree_from(v["ratchet_tree"].bytes());
    const Bytes group_id = v["group_id"].bytes();
    ASSERT_TRUE(tree.validate(group_id));
    const auto privates = v["leaves_private"].items();
    for (const auto& lp : privates) {
      // Confirms that the given private keys belong to this tree, so a later decryption failure
      // points at the path code.
      auto pub = crypto::x25519_public(lp["encryption_priv"].bytes());
      ASSERT_TRUE(pub);
      ASSERT_NE(tree.leaf(lp["index"].u32()), nullptr);
      EXPECT_EQ(*pub, tree.leaf(lp["index"].u32())->encryption_key);
    }
    // Only the tree hash varies between the paths of a case. It must be the hash after the path is
    // merged, since sender and receiver have to build identical context bytes.
    auto context_for = [&](const Bytes& tree_hash) {
      wire::GroupContext gc;
      gc.group_id = group_id;
      gc.epoch = v["epoch"].u();
      gc.tree_hash = tree_hash;
      gc.confirmed_transcript_hash = v["confirmed_transcript_hash"].bytes();
      return *wire::encode(gc);
    };

    // Published paths: every other member decrypts the expected secret.
    for (const auto& up : v["update_paths"].items()) {
      const std::uint32_t sender = up["sender"].u32();
      auto path = wire::decode<wire::UpdatePath>(up["update_path"].bytes(), "update path");
      ASSERT_TRUE(path);
      // Every published path starts from the case's original tree, so the merge works on a copy.
      RatchetTree after = tree;
      auto merged = merge_path(after, sender, *path, group_id, {});
      ASSERT_TRUE(merged) << merged.error().message;
      EXPECT_EQ(after.root_hash(), up["tree_hash_after"].bytes());
      EXPECT_TRUE(after.parent_hashes_valid());
      const Bytes ctx = context_for(after.root_hash());
      // One entry per leaf of the tree, by leaf index.
      const auto expected = up["path_secrets"].items();
      ASSERT_EQ(expected.size(), tree.leaf_count());
      for (std::size_t i = 0; i < privates.size(); ++i) {
        // privates is indexed by position and expected by leaf index, and blank leaves make the
        // two differ. If only leaves 0 and 2 have members, privates[1] is leaf 2 and its secret is
        // expected[2].
        const std::uint32_t receiver = privates[i]["index"].u32();
        if (receiver == sender) continue;
        // The receiver's keys come from the tree before the path, because the sender encrypted to
        // the nodes as they stood outside its own new path.
        TreePrivate keys = private_of(privates[i], tree);
        auto got = decrypt_path(after, sender, *path, keys, ctx, {});
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->path_secret, expected[receiver].bytes());
        EXPECT_EQ(got->commit_secret, up["commit_secret"].bytes());
      }
    }

    // Paths of our own making from each member reach every other one.
    for (const auto& lp : privates) {
      const std::uint32_t sender = lp["index"].u32();
      RatchetTree after = tree;
      auto sig = crypto::ed25519_public(lp["signature_priv"].bytes());
      ASSERT_TRUE(sig);
      ASSERT_EQ(*sig, tree.leaf(sender)->signature_key);
      // Preparing changes the tree in place and encrypting comes second: the new root hash must
      // exist before the context can be built, and the context is needed to encrypt.
      auto prepared = prepare_path(after, sender, *tree.leaf(sender), lp["signature_priv"].bytes(), group_id, {});
      ASSERT_TRUE(prepared);
      const Bytes ctx = context_for(after.root_hash());
      ASSERT_TRUE(encrypt_path(after, sender, *prepared, ctx, {}));
      EXPECT_TRUE(after.validate(group_id));
      for (const auto& other : privates) {
        if (other["index"].u32() == sender) continue;
        // The receiver starts from the old tree and sees only the path, yet must arrive at the
        // same tree as the sender.
        RatchetTree theirs = tree;
        ASSERT_TRUE(merge_path(theirs, sender, prepared->path, group_id, {}));
        EXPECT_EQ(theirs, after);
        TreePrivate keys = private_of(other, tree);
        auto got = decrypt_path(theirs, sender, prepared->path, keys, ctx, {});
        ASSERT_TRUE(got) << got.error().message;
        // Agreement on the commit secret is what lets both sides enter the same next epoch.
        EXPECT_EQ(got->commit_secret, prepared->commit_secret);
      }
    }
    ++count.ran;
  }
}

}  // namespace
}  // namespace mls_engine
