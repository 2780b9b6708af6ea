/*
 * Drives "/messages/poll" against a fresh user's store and checks which contacts it picks and what
 * it reports of them. Both cases fill the store through add_contact, switch contacts to active
 * with a gql update, poll, and then read the totals in "metrics" and the entries in
 * "contacts_detail". The mailboxes that get polled are local paths under /nowhere; the second case
 * prepares a damaged clone in the work directory that peer_workdir gives for one of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "messaging_fixture.hpp"

namespace api_core::testing {
namespace {

TEST(Poll, SelectsActiveVerifiedContactsWithAMailbox) {
  User u("me");
  // With no contacts the poll still answers 200 with its full set of counters, so a caller can
  // read them without checking that they are there.
  Response empty = u.call("POST", "/messages/poll");
  ASSERT_EQ(empty.status, 200) << error_text(empty);
  EXPECT_EQ(*empty.body.find("newMessages"), Json(0ull));
  EXPECT_EQ(empty.body.find("signaling")->size(), 0u);
  const Json& m = *empty.body.find("metrics");
  EXPECT_EQ(*m.find("contacts"), Json(0ull));
  EXPECT_EQ(*m.find("own_sync"), Json(false));
  EXPECT_EQ(*m.find("own_sync_ms"), Json(0));
  EXPECT_TRUE(m.find("own_push")->is_null());

  const std::string polled = u.add_contact(Json::object({{"peerProfileId", "p1"}, {"gitUrl", "/nowhere/quarn-never-cloned-a.git"}}));
  const std::string direct_first =
      u.add_contact(Json::object({{"peerProfileId", "p2"}, {"connectionStatus", "active"},
                                  {"gitMailbox", "webrtc:abc"}, {"gitUrl", "/nowhere/quarn-never-cloned-b.git"}}));
  u.add_contact(Json::object({{"peerProfileId", "pending"}, {"gitUrl", "/nowhere/c.git"}}));
  // The status is compared with its case: "Active" leaves p3 out although its mailbox path is of
  // the same kind as those that count.
  u.add_contact(Json::object({{"peerProfileId", "p3"}, {"connectionStatus", "Active"}, {"gitUrl", "/nowhere/d.git"}}));
  u.add_contact(Json::object({{"peerProfileId", "p4"}, {"gitUrl", "onion:xyz"}}));
  // The store answers an unset status as the empty text, which is not active.
  u.gql("mutation($id: ID!) { updateContact(id: $id, connectionStatus: \"active\") { id } }", Json::object({{"id", polled}}));

  Response r = u.call("POST", "/messages/poll");
  ASSERT_EQ(r.status, 200) << error_text(r);
  const Json& metrics = *r.body.find("metrics");
  EXPECT_EQ(*metrics.find("contacts"), Json(2ull));
  std::vector<std::string> ids;
  for (const Json& d : metrics.find("contacts_detail")->items()) {
    ids.push_back(d.find("id")->as_string());
    // A mailbox with no clone on disk counts as unchanged with no outbound rows.
    EXPECT_EQ(*d.find("unchanged"), Json(true));
    EXPECT_EQ(*d.find("outbound"), Json(0ull));
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want{polled, direct_first};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  EXPECT_EQ(*metrics.find("peer_skipped_unchanged"), Json(2ull));
  EXPECT_EQ(*metrics.find("own_sync"), Json(false));
}

}  // namespace
}  // namespace api_core::testing

#include <cstdlib>
#include <filesystem>

#include "people/peer_reader.hpp"

namespace api_core::testing {
namespace {

// One contact's clone that git cannot read is that contact's trouble: the
// poll answers, tells it in that contact's entry, and polls the others.
TEST(Poll, AMailboxThatCannotBeReadIsReportedForItsContactOnly) {
  User u("me");
  const std::string url = "/nowhere/quarn-unreadable-mailbox.git";
  const std::string dir = peer::peer_workdir(url);
  // A run that stopped at one of the ASSERT lines below skips the cleanup at the end, so a
  // leftover clone is removed first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/outbound");
  const std::string git = "git -C '" + dir + "' ";
  // Commits one file under outbound/, then deletes the loose object of that directory's tree. The
  // sed puts a slash after the first two digits, as git lays out loose objects: ab12... becomes
  // ab/12.... The commit itself still resolves, so the damage shows only when outbound/ is listed.
  // The name and email are passed inline because the machine may have no git identity.
  const std::string make = git + "init -q && echo '{}' > '" + dir + "/outbound/x.json' && " + git + "add -A && " + git +
                           "-c user.name=t -c user.email=t@example.invalid commit -q -m x && rm -f '" + dir +
                           "/.git/objects/'$(" + git + "rev-parse HEAD:outbound | sed 's|^..|&/|')";
  ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0) << make;
  const std::string broken = u.add_contact(Json::object({{"peerProfileId", "p1"}, {"gitUrl", url}}));
  const std::string fine =
      u.add_contact(Json::object({{"peerProfileId", "p2"}, {"gitUrl", "/nowhere/quarn-never-cloned-c.git"}}));
  for (const std::string& id : {broken, fine}) {
    u.gql("mutation($id: ID!) { updateContact(id: $id, connectionStatus: \"active\") { id } }", Json::object({{"id", id}}));
  }

  Response r = u.call("POST", "/messages/poll");
  ASSERT_EQ(r.status, 200) << error_text(r);
  const Json& metrics = *r.body.find("metrics");
  EXPECT_EQ(*metrics.find("contacts"), Json(2ull));
  std::map<std::string, Json> details;
  for (const Json& d : metrics.find("contacts_detail")->items()) details[d.find("id")->as_string()] = d;
  // Checked before the lookups below, since operator[] on the map would add an empty entry for an
  // id that is missing.
  ASSERT_EQ(details.size(), 2u) << metrics.dump();
  const Json* error = details[broken].find("error");
  ASSERT_TRUE(error != nullptr && error->is_string()) << details[broken].dump();
  EXPECT_TRUE(error->as_string().starts_with("storage: ")) << error->as_string();
  EXPECT_TRUE(details[fine].find("error")->is_null()) << details[fine].dump();
  EXPECT_EQ(*details[fine].find("unchanged"), Json(true));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace api_core::testing
