#include <gtest/gtest.h>

#include <algorithm>

#include "messaging_fixture.hpp"

namespace api_core::testing {
namespace {

TEST(Poll, SelectsActiveVerifiedContactsWithAMailbox) {
  User u("me");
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
