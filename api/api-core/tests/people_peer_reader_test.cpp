// The reader of contacts' cloned mailboxes, on repositories on the local disk.
#include <gtest/gtest.h>

#include "people/peer_reader.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

using namespace api_core;

class PeerReaderClones : public ::testing::Test {
 protected:
  PeerReaderClones() : bob_(home_.root(), "bob") {
    bob_.publish({{"profile-public.json", profile_text("bob-id", "AQID", "")},
                  {"outbound/a.json", R"({"id":"m1","v":1})"},
                  {"outbound/b.json", R"({"id":"m1","v":2})"},
                  {"outbound/c.json", R"({"v":3})"},
                  {"outbound/c.txt", R"({"id":"x"})"},
                  {"outboundx.json", R"({"id":"y"})"},
                  {"readreceipts/r.json", R"({"id":"m1"})"},
                  {"signaling/s.json", "not json"}});
  }
  HermeticHome home_;
  Mailbox bob_;
  Session session_;
  PeerReader reader_;
};

TEST_F(PeerReaderClones, OpenClonesOnceAndRecoversAVanishedFolder) {
  const std::string url = bob_.url();
  EXPECT_FALSE(peer::open(reader_, session_, "c1", url, "", "", false).value().has_value());
  ASSERT_TRUE(peer::open(reader_, session_, "tmp", url, "", "", true).value().has_value());
  // Another contact naming the same address shares the folder.
  auto again = peer::open(reader_, session_, "c1", url, "", "", false);
  ASSERT_TRUE(again.value().has_value());
  EXPECT_EQ(reader_.peers.at("c1:" + url).workdir, peer::peer_workdir(url));

  fs::remove_all(peer::peer_workdir(url));
  EXPECT_FALSE(peer::open(reader_, session_, "c1", url, "", "", false).value().has_value());
  EXPECT_FALSE(reader_.peers.contains("c1:" + url));
  EXPECT_TRUE(peer::open(reader_, session_, "c1", url, "", "", true).value().has_value());

  auto failed = peer::open(reader_, session_, "c2", (home_.root() / "missing.git").native(), "", "", true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ApiErrorKind::Storage);
}

TEST_F(PeerReaderClones, SnapshotTakesEachRecordOnceAndCachesByTips) {
  const std::string url = bob_.url();
  auto none = peer::snapshot_peer(reader_, session_, "c1", url, "", "");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->unchanged);
  EXPECT_TRUE(none->snapshot.outbound.empty());

  ASSERT_TRUE(peer::load_profile_public(reader_, session_, "c1", url, "", "", true).has_value());
  auto first = peer::snapshot_peer(reader_, session_, "c1", url, "", "");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->unchanged);
  EXPECT_TRUE(peer::is_cache_token(first->snapshot.rev_token));
  EXPECT_EQ(support::Json::array(first->snapshot.outbound).dump(), R"([{"id":"m1","v":1},{"v":3}])");
  EXPECT_EQ(first->snapshot.read_receipts.size(), 1u);
  EXPECT_TRUE(first->snapshot.signaling.empty());
  auto second = peer::snapshot_peer(reader_, session_, "c1", url, "", "");
  EXPECT_TRUE(second->unchanged);
  EXPECT_EQ(second->snapshot.rev_token, first->snapshot.rev_token);

  // A profile once read answers without the repository.
  fs::remove_all(peer::peer_workdir(url));
  EXPECT_EQ(str(peer::load_profile_public(reader_, session_, "c9", url, "", "", false).value(), "id"), "bob-id");
}

TEST_F(PeerReaderClones, ALinkedWorkTreeCountsAsAClone) {
  const std::string url = "file://" + bob_.url();
  const fs::path dir = peer::peer_workdir(url);
  ASSERT_EQ(sh("git clone -q " + q(bob_.url()) + " " + q(home_.root() / "main-clone") + " && git -C " +
               q(home_.root() / "main-clone") + " worktree add -q " + q(dir) + " 2>/dev/null"),
            0);
  ASSERT_TRUE(fs::is_regular_file(dir / ".git"));
  EXPECT_TRUE(peer::open(reader_, session_, "c1", url, "", "", false).value().has_value());
}

}  // namespace
}  // namespace people_test
