#include <gtest/gtest.h>

#include "people/devices.hpp"
#include "people/peer_reader.hpp"
#include "support/json.hpp"

namespace api_core::people {
namespace {

TEST(PeerDevices, ColumnTextsThatReadAsNoDevices) {
  for (const char* text : {"", "   ", "null", "{}", "[", "[]", R"([{"label":"x"}])",
                           R"([{"id":"a","createdAt":1.5}])", R"([{"id":"a","id":"b"}])", R"([{"id":"a"}] x)",
                           R"([{"id":"a","lastSeenAt":"5"}])", R"([[]])"}) {
    EXPECT_TRUE(parse_peer_devices(text).empty()) << text;
  }
}

TEST(PeerDevices, ReadsBothFormsAndWritesBack) {
  auto list = parse_peer_devices(R"([{"id":"d1","extra":true},["d2","Laptop","linux","abc.onion",5,-7,"old"]])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (PeerDevice{"d1", "", "", "", 0, 0, ""}));
  EXPECT_EQ(list[1], (PeerDevice{"d2", "Laptop", "linux", "abc.onion", 5, -7, "old"}));
  const std::string text = peer_devices_json(list);
  EXPECT_EQ(text,
            R"([{"id":"d1","label":"","platform":"","onionAddress":"","createdAt":0,"lastSeenAt":0,"retiredProfileId":""},)"
            R"({"id":"d2","label":"Laptop","platform":"linux","onionAddress":"abc.onion","createdAt":5,"lastSeenAt":-7,"retiredProfileId":"old"}])");
  EXPECT_EQ(parse_peer_devices(text), list);
  EXPECT_EQ(peer_devices_json({}), "[]");
}

TEST(PeerDevices, LenientBuilder) {
  EXPECT_FALSE(device_from_json(support::parse_json(R"({"id":""})").value()));
  EXPECT_FALSE(device_from_json(support::parse_json(R"({"id":5})").value()));
  auto d = device_from_json(support::parse_json(R"({"id":" x ","createdAt":"5","lastSeenAt":2.5,"label":3})").value());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (PeerDevice{" x ", "", "", "", 0, 0, ""}));
}

TEST(PeerDevices, MergeKeepsWhatTheNewRecordLacks) {
  std::vector<PeerDevice> list;
  merge_peer_device(list, {"b", "Phone", "android", "b.onion", 10, 100, ""});
  merge_peer_device(list, {"a", "", "", "", 0, 0, ""});
  merge_peer_device(list, {"  ", "ignored", "", "", 0, 0, ""});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  merge_peer_device(list, {"b", "", "", "new.onion", 20, 50, "retired"});
  EXPECT_EQ(list[1], (PeerDevice{"b", "Phone", "android", "new.onion", 10, 100, "retired"}));
  merge_peer_device(list, {"a", "", "", "", 30, 0, ""});
  EXPECT_EQ(list[0].created_at, 30);
  merge_peer_device(list, {"B", "", "", "", 0, 0, ""});
  EXPECT_EQ(list.size(), 3u);

  // The last-seen stamp moves in steps of ten minutes or more, each a write.
  merge_peer_device(list, {"b", "", "", "", 0, 100 + kLastSeenStepMs - 1, ""});
  EXPECT_EQ(list[2].last_seen_at, 100);
  merge_peer_device(list, {"b", "", "", "", 0, 100 + kLastSeenStepMs, ""});
  EXPECT_EQ(list[2].last_seen_at, 100 + kLastSeenStepMs);
  merge_peer_device(list, {"a", "", "", "", 0, 7, ""});
  EXPECT_EQ(list[1].last_seen_at, 7) << "a first stamp is always taken";
}

TEST(PeerReaderTexts, TokensIdsAndMailboxChoice) {
  const std::string a(40, 'a'), b(40, 'B');
  EXPECT_EQ(peer::cache_rev_token({b, a, b}), b + "," + a);
  EXPECT_EQ(peer::cache_rev_token({}), "");
  EXPECT_TRUE(peer::is_cache_token("  " + a + "," + b + " "));
  for (const std::string& bad : {std::string(""), a + ",", std::string(15, 'a'), a.substr(1) + "g", a + ",," + b}) {
    EXPECT_FALSE(peer::is_cache_token(bad)) << bad;
  }
  EXPECT_TRUE(peer::is_git_oid(" 0123456789abcdef "));
  EXPECT_EQ(peer::profile_rev_order({}), std::vector<std::string>{"origin/main"});
  EXPECT_EQ(peer::profile_rev_order({b, a}), (std::vector<std::string>{b, a}));

  EXPECT_EQ(peer::poll_mailbox("onion:abc", "  /srv/m.git "), "/srv/m.git");
  EXPECT_EQ(peer::poll_mailbox("/srv/a.git", "/srv/b.git"), "/srv/a.git");
  EXPECT_EQ(peer::poll_mailbox(" ", "webrtc:x"), std::nullopt);
  EXPECT_EQ(peer::poll_mailbox("onion:a", " webrtc:b"), std::nullopt);

  PeerReader reader;
  peer::cache_profile_public(reader, "   ", support::Json::object());
  EXPECT_TRUE(reader.profiles.empty());
  peer::cache_profile_public(reader, " u ", support::Json::object());
  EXPECT_TRUE(reader.profiles.contains(" u "));

  auto key = [](const char* text) { return peer::peer_public_key_b64(support::parse_json(text).value()); };
  EXPECT_EQ(key(R"({"publicKey":"AQID"})").value(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(key(R"({"publicKey":5})").error().display(), "not found: peer publicKey missing");
  EXPECT_EQ(key(R"({"publicKey":"AQI"})").error().display(), "crypto: invalid peer publicKey encoding");
}

}  // namespace
}  // namespace api_core::people
