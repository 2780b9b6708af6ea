#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc_core/onion_pair.hpp"

namespace {

using namespace webrtc_core;
using chat::HelloProfile;

HelloProfile profile() { return {"prof-1", "Ann", "ann", "pk", "{\"b\":1}", "dev", "file:///m.git", "x.onion"}; }

TEST(OnionPairBundle, InviteRoundTripsThroughTheCode) {
  const auto invite = OnionPairBundle::invite("abc.onion", profile());
  EXPECT_TRUE(invite.is_invite());
  EXPECT_FALSE(OnionPairBundle::reply("abc.onion", profile()).is_invite());
  auto code = invite.to_qr_payload();
  ASSERT_TRUE(code);
  EXPECT_TRUE(code->starts_with("on1:"));
  auto expected = invite;
  expected.profile.protocol_bundles.clear();
  auto back = OnionPairBundle::from_qr_payload(*code);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, expected);

  const std::string tail = code->substr(4);
  for (const std::string& variant : {"ON1:" + tail, "  \n" + *code + "\r\n ", "on1: \n" + tail}) {
    auto b = OnionPairBundle::from_qr_payload(variant);
    ASSERT_TRUE(b) << variant << " " << b.error().text();
    EXPECT_EQ(*b, expected);
  }
  auto broken = OnionPairBundle::from_qr_payload("on1:" + tail.substr(0, 10) + "\n" + tail.substr(10));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("signaling: qr decode: ")) << broken.error().text();

  auto json = invite.to_json();
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("\"protocolBundles\":\"\""), std::string::npos);
  EXPECT_TRUE(json->starts_with(R"({"type":"invite","onion":"abc.onion","profile":{"id":"prof-1")"));
  auto plain = OnionPairBundle::from_qr_payload(*json);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, expected);
}

TEST(OnionPairBundle, ReadsPastedTextAndKeepsCase) {
  auto b = OnionPairBundle::from_json("{\n  \"type\": \"INVITE\",\n  \"onion\": \" ab\nc \",\r\n  \"profile\": "
                                      "{\"id\": \"p\", \"extra\": [1]},\n  \"more\": {}\n}\n");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->type, "INVITE");
  EXPECT_TRUE(b->is_invite());
  EXPECT_EQ(b->onion, " abc ");
  EXPECT_EQ(b->profile.id, "p");
}

TEST(OnionPairBundle, RefusesBadBundles) {
  struct Case {
    const char* text;
    const char* error;  // whole text, or prefix when ending in ": "
  };
  const std::vector<Case> cases = {
      {R"({"type":"invite ","onion":"a","profile":{"id":"p"}})", "signaling: unknown onion pair type invite "},
      {R"({"type":"hello","onion":"","profile":{"id":""}})", "signaling: unknown onion pair type hello"},
      {R"({"type":"reply","onion":" \u00a0 ","profile":{"id":"p"}})", "signaling: empty onion"},
      {R"({"type":"reply","onion":"a","profile":{"id":"  "}})", "signaling: empty profile id"},
      {R"({"type":"reply","onion":"a"})", "json: "},
      {R"({"type":"reply","onion":"a","profile":{"handle":"h"}})", "json: "},
      {R"({"type":"reply","type":"reply","onion":"a","profile":{"id":"p"}})", "json: "},
      {R"({"type":1,"onion":"a","profile":{"id":"p"}})", "json: "},
      {R"({"type":"reply","onion":"a","profile":{"id":"p"}} x)", "json: "},
      {R"(["reply"])", "json: "},
  };
  for (const auto& c : cases) {
    auto b = OnionPairBundle::from_qr_payload(c.text);
    ASSERT_FALSE(b) << c.text;
    const std::string want = c.error;
    if (want.ends_with(": ")) {
      EXPECT_TRUE(b.error().text().starts_with(want)) << c.text << " -> " << b.error().text();
    } else {
      EXPECT_EQ(b.error().text(), want) << c.text;
    }
  }
  EXPECT_NE(OnionPairBundle::from_json(R"({"type":"reply","onion":"a"})").error().message.find("profile"),
            std::string::npos);
  EXPECT_NE(OnionPairBundle::from_json(R"({"type":"reply","onion":"a","profile":{}})").error().message.find("id"),
            std::string::npos);
}

}  // namespace
