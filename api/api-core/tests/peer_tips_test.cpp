// Finding a contact clone's tips: while its reference files read the same
// the reader knows them without running git; any change sends it to git.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "people/peer_reader.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

using namespace api_core;

// No git program can be started while this lives.
class NoGitOnPath {
 public:
  NoGitOnPath() {
    const char* path = std::getenv("PATH");
    if (path != nullptr) saved_ = path;
    ::setenv("PATH", "/nonexistent-quarn-bin", 1);
  }
  ~NoGitOnPath() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

class PeerTips : public ::testing::Test {
 protected:
  PeerTips() : bob_(home_.root(), "bob") {
    bob_.publish({{"profile-public.json", profile_text("bob-id", "AQID", "")}, {"outbound/a.json", R"({"id":"m1"})"}});
  }
  ~PeerTips() override {
    std::error_code ec;
    fs::remove_all(peer::peer_workdir(bob_.url()), ec);
  }
  peer::SnapshotResult snapshot() {
    auto r = peer::snapshot_peer(reader_, session_, "c1", bob_.url(), "", "");
    EXPECT_TRUE(r.has_value());
    return r ? *r : peer::SnapshotResult{};
  }

  HermeticHome home_;
  Mailbox bob_;
  Session session_;
  PeerReader reader_;
};

TEST_F(PeerTips, UnchangedReferencesAnswerWithoutGitAndMovedOnesAreResolvedAgain) {
  ASSERT_TRUE(peer::load_profile_public(reader_, session_, "c1", bob_.url(), "", "", true).has_value());
  const fs::path clone = peer::peer_workdir(bob_.url());
  ASSERT_EQ(sh("git -C " + q(clone) + " fetch -q origin"), 0);
  const peer::SnapshotResult first = snapshot();
  ASSERT_TRUE(peer::is_cache_token(first.snapshot.rev_token));
  ASSERT_EQ(first.snapshot.outbound.size(), 1u);
  {
    NoGitOnPath no_git;
    const peer::SnapshotResult again = snapshot();
    EXPECT_TRUE(again.unchanged);
    EXPECT_EQ(again.snapshot.rev_token, first.snapshot.rev_token);
    EXPECT_EQ(again.snapshot.outbound.size(), 1u);
  }

  // A fetch that brings a new commit moves the references.
  bob_.publish({{"outbound/b.json", R"({"id":"m2"})"}});
  ASSERT_EQ(sh("git -C " + q(clone) + " fetch -q origin"), 0);
  const peer::SnapshotResult moved = snapshot();
  EXPECT_FALSE(moved.unchanged);
  EXPECT_NE(moved.snapshot.rev_token, first.snapshot.rev_token);
  EXPECT_EQ(moved.snapshot.outbound.size(), 2u);

  // The same tips written another way (packed) are found by git again, and
  // they are still the same tips.
  ASSERT_EQ(sh("git -C " + q(clone) + " pack-refs --all"), 0);
  const peer::SnapshotResult packed = snapshot();
  EXPECT_TRUE(packed.unchanged);
  EXPECT_EQ(packed.snapshot.rev_token, moved.snapshot.rev_token);

  // Without git the reader cannot resolve a reference it has not seen, and
  // it does not pretend to.
  ASSERT_EQ(sh("git -C " + q(clone) + " update-ref refs/remotes/origin/main " + first.snapshot.rev_token.substr(0, 40)), 0);
  NoGitOnPath no_git;
  EXPECT_NE(snapshot().snapshot.rev_token, moved.snapshot.rev_token);
}

}  // namespace
}  // namespace people_test
