// Two users whose mailboxes are git repositories on the local disk: one sets
// up a profile and publishes it, the other adds it by the repository's address.
#include <gtest/gtest.h>

#include "db_core/git/database_git.hpp"
#include "people/peer_reader.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

TEST(PeopleMailboxes, AddAContactFromItsPublishedMailbox) {
  HermeticHome home;
  const fs::path bob_work = home.root() / "bob-mailbox";
  const fs::path bob_bare = home.root() / "bob.git";
  api_core::ApiApp bob;
  auto login = call(bob, "POST", "/auth/login",
                    support::Json::object({{"password", "pw"}, {"localOnly", true}, {"workdir", bob_work.string()}}));
  ASSERT_EQ(login.status, 200) << login.body.dump();
  auto setup = call(bob, "POST", "/profile/setup", support::Json::object({{"displayName", "Bob"}}));
  ASSERT_EQ(setup.status, 200) << setup.body.dump();
  // What the mailbox's sync worker does for a remote: publish the commits.
  ASSERT_EQ(sh("git init -q --bare " + q(bob_bare) + " && git -C " + q(bob_work) + " push -q " + q(bob_bare) +
               " HEAD:main 2>/dev/null"),
            0);

  api_core::ApiApp alice;
  const fs::path alice_work = home.root() / "alice-mailbox";
  ASSERT_EQ(call(alice, "POST", "/auth/login",
                 support::Json::object({{"password", "pw"}, {"localOnly", true}, {"workdir", alice_work.string()}}))
                .status,
            200);
  ASSERT_EQ(call(alice, "POST", "/profile/setup").status, 200);
  auto added = call(alice, "POST", "/contacts", support::Json::object({{"gitUrl", bob_bare.string()}}));
  ASSERT_EQ(added.status, 200) << added.body.dump();
  EXPECT_EQ(str(added.body, "peerProfileId"), str(setup.body, "id"));
  EXPECT_EQ(str(added.body, "connectionStatus"), "active");
  // The contact's clone is kept fetched by a worker of its own.
  auto supervisor = db_core::git_supervisor(alice.database().store());
  ASSERT_TRUE(supervisor.has_value());
  EXPECT_TRUE(supervisor->get(api_core::peer::peer_workdir(bob_bare.string())).has_value());

  // The hello of Bob's device with his published identity matches the keys
  // his mailbox publishes, taken from there at the first hello.
  const std::string id = str(added.body, "id");
  const support::Json hello = support::Json::object({{"contactId", id},
                                                     {"publicKey", str(setup.body, "publicKey")},
                                                     {"protocolBundles", bob.session().protocol_bundles}});
  EXPECT_EQ(str(call(alice, "POST", "/peer/hello", hello).body, "trust"), "match");
  EXPECT_EQ(str(call(alice, "POST", "/peer/hello", hello).body, "trust"), "match");
  auto verified = call(alice, "POST", "/contacts/" + id + "/verify");
  EXPECT_EQ(str(verified.body, "connectionStatus"), "active");
  auto synced = call(alice, "POST", "/contacts/" + id + "/sync");
  EXPECT_EQ(synced.status, 200) << synced.body.dump();
  EXPECT_EQ(synced.body.find("outboundTotal")->as_uint(), 0u);
}

}  // namespace
}  // namespace people_test
