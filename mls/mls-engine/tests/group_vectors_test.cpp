/*
 * Replays published JSON vectors through the Welcome and group paths. A Welcome is opened directly
 * with a key package's reference and init key. The passive client goes through Group::join and
 * then feeds the same group one commit per epoch, comparing the authenticator after each. Epochs
 * have to be taken in file order, because every commit is processed on the state its predecessor
 * left.
 */
#include <gtest/gtest.h>

#include "crypto.hpp"
#include "mls_engine/engine.hpp"
#include "vectors.hpp"
#include "welcome.hpp"

namespace mls_engine {
namespace {

TEST(Vectors, Welcome) {
  auto cases = test::load_vectors("welcome.json");
  test::CaseCount count{"welcome.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    auto msg = wire::decode<wire::MlsMessage>(v["welcome"].bytes(), "welcome");
    ASSERT_TRUE(msg);
    ASSERT_EQ(msg->wire_format(), wire::WireFormat::Welcome);
    // The Welcome addresses its recipients by key package reference, so this value is what selects
    // the encrypted secrets that init_priv can open.
    auto ref = key_package_reference(v["key_package"].bytes());
    ASSERT_TRUE(ref);
    auto opened = open_welcome(std::get<wire::Welcome>(msg->body), *ref, v["init_priv"].bytes());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(crypto::verify_with_label(v["signer_pub"].bytes(), "GroupInfoTBS",
                                          group_info_tbs(opened->group_info), opened->group_info.signature));
    // Another key package's reference finds nothing to open.
    Bytes other = *ref;
    // One changed bit is enough to name a different recipient, while the init key stays correct;
    // the refusal therefore comes from the lookup.
    other[0] ^= 1;
    EXPECT_FALSE(open_welcome(std::get<wire::Welcome>(msg->body), other, v["init_priv"].bytes()));
    ++count.ran;
  }
}

// A member that only joins and follows: the join and each epoch's commit must
// bring it to the published epoch authenticator. What is counted as run is
// each such step checked; a case that comes to what this engine does not
// carry (proposals sent apart from commits, removals, resumption keys,
// external commits) stops there and is counted as skipped.
void run_passive_client(const char* file) {
  auto cases = test::load_vectors(file);
  test::CaseCount count{file};
  int complete = 0;
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    const Bytes sig_priv = v["signature_priv"].bytes();
    auto sig_pub = crypto::ed25519_public(sig_priv);
    ASSERT_TRUE(sig_pub);
    auto signer = make_signer({}, sig_priv, *sig_pub);
    ASSERT_TRUE(signer);
    KeyPackageStore store;
    KeyPackageEntry entry;
    entry.key_package = v["key_package"].bytes();
    entry.reference = *key_package_reference(entry.key_package);
    entry.init_private = v["init_priv"].bytes();
    entry.leaf_private = v["encryption_priv"].bytes();
    store.insert(entry);
    std::optional<Bytes> tree;
    // A null tree leaves the optional empty, which tells join that no ratchet tree was delivered
    // beside the Welcome.
    if (!v["ratchet_tree"].is_null()) tree = v["ratchet_tree"].bytes();

    std::vector<ExternalPsk> psks;
    for (const auto& p : v["external_psks"].items()) psks.push_back({p["psk_id"].bytes(), p["psk"].bytes()});
    auto group = Group::join(*signer, store, v["welcome"].bytes(), tree, psks);
    // Only Unsupported counts as a skip; an error of another kind falls through to the assertion
    // and fails.
    if (!group && group.error().kind == ErrorKind::Unsupported) {
      std::cout << "  skip: " << group.error().message << "\n";
      ++count.skipped;
      continue;
    }
    ASSERT_TRUE(group) << group.error().message;
    EXPECT_EQ(group->epoch_authenticator(), v["initial_epoch_authenticator"].bytes());
    ++count.ran;

    bool skipped = false;
    for (const auto& e : v["epochs"].items()) {
      // Tested before process is called, so the commit that would refer to these proposals is
      // never handed to the group.
      if (e["proposals"].size() > 0) {
        std::cout << "  skip: separate proposals\n";
        skipped = true;
        break;
      }
      auto r = group->process(e["commit"].bytes());
      if (!r && r.error().kind == ErrorKind::Unsupported) {
        std::cout << "  skip: " << r.error().message << "\n";
        skipped = true;
        break;
      }
      ASSERT_TRUE(r) << r.error().message << " at epoch " << group->epoch();
      EXPECT_EQ(r->kind, ReceivedKind::Commit);
      EXPECT_EQ(group->epoch_authenticator(), e["epoch_authenticator"].bytes()) << "epoch " << group->epoch();
      ++count.ran;
    }
    // A case that joins, follows two commits and stops at the third epoch adds 3 to ran and 1 to
    // skipped, and leaves complete as it was.
    if (skipped)
      ++count.skipped;
    else
      ++complete;
  }
  std::cout << "[ vectors  ] " << file << ": " << complete << " cases followed to the end\n";
}

TEST(Vectors, PassiveClientWelcome) { run_passive_client("passive-client-welcome.json"); }
TEST(Vectors, PassiveClientHandlingCommit) { run_passive_client("passive-client-handling-commit.json"); }
TEST(Vectors, PassiveClientRandom) { run_passive_client("passive-client-random.json"); }

}  // namespace
}  // namespace mls_engine
