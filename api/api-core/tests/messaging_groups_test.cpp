#include <gtest/gtest.h>

#include "messaging_fixture.hpp"

namespace api_core::testing {
namespace {

Json group_of(const Response& r) {
  const Json* g = r.body.find("group");
  return g != nullptr ? *g : Json();
}

std::string members_of(const Response& r) {
  const Json group = group_of(r);
  const Json* m = group.find("memberProfileIds");
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

TEST(Groups, CreateResolvesVerifiedContactsOnce) {
  User u("me");
  const std::string a = u.add_contact(Json::object({{"peerProfileId", "pa"}, {"connectionStatus", "blocked"}}));
  const std::string a2 = u.add_contact(Json::object({{"peerProfileId", "pa"}}));
  const std::string b = u.add_contact(Json::object({{"peerProfileId", "pb"}}));
  const std::string pending = u.add_contact(Json::object({{"peerProfileId", "pending"}}));

  Response alone = u.call("POST", "/groups", Json::object({{"title", "  Solo \n"}}));
  ASSERT_EQ(alone.status, 200) << error_text(alone);
  EXPECT_EQ(*group_of(alone).find("title"), Json("Solo"));
  EXPECT_EQ(members_of(alone), "[\"me\"]");
  EXPECT_TRUE(group_of(alone).find("createdAt")->is_integer());

  Response team = u.call("POST", "/groups",
                         Json::object({{"title", "Team"}, {"memberContactIds", Json::array({a, a2, b, a})}}));
  ASSERT_EQ(team.status, 200) << error_text(team);
  EXPECT_EQ(members_of(team), "[\"me\",\"pa\",\"pb\"]");

  struct Case {
    Json body;
    std::string error;
  };
  const Case refused[] = {
      {Json::object({{"title", "   "}}), "bad request: title required"},
      {Json::object({{"title", 5}}), "bad request: title: invalid type: integer `5`, expected a string"},
      {Json::object({{"title", "T"}, {"memberContactIds", Json::array({a, 7})}}),
       "bad request: memberContactIds: invalid type: integer `7`, expected a string"},
      {Json::object({{"title", "T"}, {"memberContactIds", Json::array({b, pending})}}),
       "bad request: contact " + pending + " is not verified"},
      {Json::object({{"title", "T"}, {"memberContactIds", Json::array({"nobody"})}}), "not found: contact nobody not found"},
  };
  for (const Case& c : refused) EXPECT_EQ(error_text(u.call("POST", "/groups", c.body)), c.error) << c.body.dump();
  EXPECT_EQ(u.call("GET", "/groups").body.find("groups")->size(), 2u);
}

TEST(Groups, AddAndRemoveMembers) {
  User u("me");
  const std::string b = u.add_contact(Json::object({{"peerProfileId", "pb"}}));
  const std::string c = u.add_contact(Json::object({{"peerProfileId", "pc"}}));
  Response made = u.call("POST", "/groups", Json::object({{"title", "T"}, {"memberContactIds", Json::array({b})}}));
  const std::string id = group_of(made).find("id")->as_string();

  EXPECT_EQ(error_text(u.call("POST", "/groups/" + id + "/members", Json::object({{"memberContactIds", Json::array()}}))),
            "bad request: memberContactIds required");
  EXPECT_EQ(error_text(u.call("POST", "/groups/none/members", Json::object({{"memberContactIds", Json::array({b})}}))),
            "not found: group none not found");
  Response added = u.call("POST", "/groups/" + id + "/members", Json::object({{"memberContactIds", Json::array({c, b})}}));
  ASSERT_EQ(added.status, 200) << error_text(added);
  EXPECT_EQ(members_of(added), "[\"me\",\"pb\",\"pc\"]");

  EXPECT_EQ(error_text(u.call("DELETE", "/groups/" + id + "/members/zz")), "not found: member zz not in group");
  EXPECT_EQ(members_of(u.call("DELETE", "/groups/" + id + "/members/pb")), "[\"me\",\"pc\"]");
  EXPECT_EQ(members_of(u.call("DELETE", "/groups/" + id + "/members/me")), "[\"pc\"]");
  EXPECT_EQ(error_text(u.call("DELETE", "/groups/" + id + "/members/pc")), "unauthorized: not a group member");

  // Stored rows written by others: duplicates, no title, unreadable lists.
  Json raw = u.gql("mutation { createGroup(title: \"x\", memberProfileIds: \"[\\\"me\\\",\\\"pb\\\",\\\"pb\\\"]\") { id } }");
  const std::string dup = raw.find("createGroup")->find("id")->as_string();
  EXPECT_EQ(members_of(u.call("DELETE", "/groups/" + dup + "/members/pb")), "[\"me\"]");
  EXPECT_EQ(error_text(u.call("DELETE", "/groups/" + dup + "/members/me")), "bad request: cannot remove the last group member");
  Json bad = u.gql("mutation { createGroup(title: \"x\", memberProfileIds: \"[1]\") { id } }");
  EXPECT_EQ(error_text(u.call("DELETE", "/groups/" + bad.find("createGroup")->find("id")->as_string() + "/members/me")),
            "bad request: invalid memberProfileIds");
}

}  // namespace
}  // namespace api_core::testing
