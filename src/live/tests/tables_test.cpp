// The engine's pure readers and decisions, as tables.
#include <gtest/gtest.h>

#include <webrtc_core/signaling.hpp>

#include "quarn_live/engine.hpp"

namespace quarn_live {
namespace {

// Takes the members as pairs, so a test writes only the fields its reader looks at and leaves the
// rest of the contact absent.
Json contact(std::vector<support::Json::Member> members) { return Json::object(std::move(members)); }

// Each reader leaves its default only for a string it knows, after trimming and with case kept. "
// off " turns the default-on reader off, while "OFF" and "no" leave it on. A JSON bool is not such
// a string either, so false still reads as on in the first and true still reads as off in the
// second.
TEST(LiveTables, FlagReaders) {
  struct Case {
    Json value;
    bool on, off_default;
  };
  const std::vector<Case> cases{
      {Json(" off "), false, false}, {Json("OFF"), true, false},   {Json("no"), true, false},
      {Json(false), true, false},    {Json("0"), false, false},    {Json("false"), false, false},
      {Json("true"), true, true},    {Json(" 1\t"), true, true},   {Json("on"), true, true},
      {Json(true), true, false},     {Json("ON"), true, false},    {Json(), true, false},
  };
  for (const Case& c : cases) {
    // One value goes under both keys, so a single row shows how the two defaults part: null gives
    // true from the first reader and false from the second.
    const Json row = contact({{"webrtcEnabled", c.value}, {"forceStun", c.value}});
    EXPECT_EQ(contact_flag_on(row, "webrtcEnabled"), c.on) << c.value.dump();
    EXPECT_EQ(contact_flag_off_default(row, "forceStun"), c.off_default) << c.value.dump();
  }
  // An absent key must give the same answer as the null value in the table.
  EXPECT_TRUE(contact_flag_on(Json::object(), "torEnabled"));
  EXPECT_FALSE(contact_flag_off_default(Json::object(), "forceStun"));
}

TEST(LiveTables, PeerOnionsAndTargetDevices) {
  EXPECT_TRUE(contact_has_peer_onion(contact({{"gitUrl", "onion:abc.onion"}})));
  EXPECT_FALSE(contact_has_peer_onion(contact({{"gitUrl", " onion:abc"}})));
  // An address counts once something is left after trimming: " x.onion " does, two spaces do not.
  // The device list may come as an array or as JSON text holding one.
  EXPECT_TRUE(contact_has_peer_onion(
      contact({{"peerDevices", Json::array({Json::object({{"onionAddress", " x.onion "}})})}})));
  EXPECT_FALSE(contact_has_peer_onion(contact({{"peerDevices", Json::array({Json::object({{"onionAddress", "  "}})})}})));
  EXPECT_TRUE(contact_has_peer_onion(contact({{"peerDevices", R"([{"id":"d","onionAddress":"y.onion"}])"}})));
  EXPECT_FALSE(contact_has_peer_onion(contact({{"peerDevices", "[]"}})));

  const Json answer = Json::object(
      {{"contacts", Json::array({contact({{"id", "c1"}, {"peerDevices", R"([{"id":"b"},{"id":"a"},{"id":""}])"}}),
                                 contact({{"id", "c2"}, {"peerDevices", Json::array()}}),
                                 contact({{"id", "c3"}, {"peerDevices", "not json"}})})}});
  // The smallest id wins, not the first listed: from b, a and "" the answer is a. The empty id
  // would sort first but is never chosen, because an empty result means that no device is left.
  EXPECT_EQ(target_device_of(answer, "c1", {}), "a");
  // The set holds ids to pass over: without a the choice moves on to b, and without both nothing
  // remains.
  EXPECT_EQ(target_device_of(answer, "c1", {"a"}), "b");
  EXPECT_EQ(target_device_of(answer, "c1", {"a", "b"}), "");
  EXPECT_EQ(target_device_of(answer, "c2", {}), "");
  // Text that does not parse as JSON counts as an empty device list, not as an error.
  EXPECT_EQ(target_device_of(answer, "c3", {}), "");
  EXPECT_EQ(target_device_of(answer, "missing", {}), "");
}

TEST(LiveTables, StateMoves) {
  LiveState s;
  s.offered = {"x"};
  mark_connecting(s, "x", "fp");
  EXPECT_TRUE(s.offered.contains("x")) << "mark_connecting leaves offered alone";
  EXPECT_TRUE(s.connecting.contains("x"));
  EXPECT_EQ(s.applied["x"], "fp");
  // Failing takes the id out of both earlier sets, so x ends up in failed alone.
  mark_failed(s, "x");
  EXPECT_EQ(s.failed, IdSet{"x"});
  EXPECT_TRUE(s.offered.empty() && s.connecting.empty());
  // Only ids in both sets survive: a is dropped, and d is not added.
  EXPECT_EQ(reconcile_live_ids({"a", "b", "c"}, {"b", "c", "d"}), (IdSet{"b", "c"}));

  EXPECT_EQ(live_id_after_finish(std::string("__pair__"), "c1", true), std::optional<std::string>("c1"));
  // The pairing placeholder is not a contact, so finishing under that id leaves no live id instead
  // of keeping the placeholder.
  EXPECT_EQ(live_id_after_finish(std::string("__pair__"), "__pair__", true), std::nullopt);
  // With false as the last argument the current id stays as it was, whether c9 or none; with true
  // the finished contact replaces the placeholder or an empty id.
  EXPECT_EQ(live_id_after_finish(std::string("c9"), "c1", false), std::optional<std::string>("c9"));
  EXPECT_EQ(live_id_after_finish(std::nullopt, "c1", false), std::nullopt);
  EXPECT_EQ(live_id_after_finish(std::string(""), "c1", true), std::optional<std::string>("c1"));
}

TEST(LiveTables, InitiatorsAreByteWise) {
  // Profiles decide between people; devices between one person's devices.
  EXPECT_TRUE(offers_to_contact("a", "d1", "b", ""));
  // The first pair seen from the other side. The two answers must be opposite, or both sides would
  // offer or neither would.
  EXPECT_FALSE(offers_to_contact("b", "d1", "a", ""));
  EXPECT_TRUE(offers_to_contact("ab", "", "abc", "")) << "the shorter prefix is smaller";
  EXPECT_TRUE(offers_to_contact("Z", "", "a", "")) << "upper case sorts before lower case byte-wise";
  EXPECT_TRUE(offers_to_contact("p", "d1", "p", "d2"));
  EXPECT_FALSE(offers_to_contact("p", "d2", "p", "d1"));
  // An empty own device id does not win, although "" sorts before "d1".
  EXPECT_FALSE(offers_to_contact("p", "", "p", "d1"));

  // The row's role does not decide who offers. The same "answer" row gives true for d1, which
  // sorts before d2, and false for d3, which sorts after it.
  SignalingRow own{"self:d2", "answer", "p", "d1", "d2", "{}", ""};
  EXPECT_TRUE(offers_for_row(own, "p", "d1"));
  EXPECT_FALSE(offers_for_row(own, "p", "d3"));
  SignalingRow other{"c", "offer", "q", "", "", "{}", ""};
  EXPECT_TRUE(offers_for_row(other, "p", "d1"));
  EXPECT_FALSE(offers_for_row(other, "r", "d1"));
}

TEST(LiveTables, SignalingRowsAndFingerprints) {
  auto row = read_signaling_row(Json::object(
      {{"contactId", "c"}, {"role", "offer"}, {"bundle", Json::object({{"sdp", "v=0 x"}})}, {"updatedAt", 5}}));
  // Stops the test here, since the next line dereferences the result.
  ASSERT_TRUE(row);
  // The sdp goes before the time: this row also has updatedAt 5, yet the fingerprint is built from
  // the role and the sdp. The time is used for the bundle "{}", which has no sdp, and text that is
  // not JSON is used as it stands.
  EXPECT_EQ(row->fingerprint, "offer:v=0 x");
  auto by_time = read_signaling_row(Json::object({{"contactId", "c"}, {"role", "answer"}, {"bundle", "{}"}, {"updatedAt", 7}}));
  ASSERT_TRUE(by_time);
  EXPECT_EQ(by_time->fingerprint, "answer:at:7");
  auto raw = read_signaling_row(Json::object({{"contactId", "c"}, {"role", "offer"}, {"bundle", "raw text"}}));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->fingerprint, "offer:raw text");
  EXPECT_FALSE(read_signaling_row(Json::object({{"contactId", 5}, {"bundle", "x"}})));
  EXPECT_FALSE(read_signaling_row(Json::object({{"contactId", "c"}, {"role", "offer"}})));
  EXPECT_FALSE(read_signaling_row(Json("not an object")));
  EXPECT_EQ(bundle_to_string(Json::object({{"a", 1}})), std::optional<std::string>(R"({"a":1})"));
}

TEST(LiveTables, OwnCodesAndPairingTabs) {
  webrtc_core::SignalingBundle b;
  b.type = "offer";
  b.sdp = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  const std::string json = *b.to_json();
  const std::string code = bundle_qr_payload(json);
  // Must hold before the substr(4) below, which cuts off exactly these four characters.
  ASSERT_TRUE(code.starts_with("kq1:"));
  EXPECT_TRUE(is_own_code("  " + json + "\n", json, code));
  EXPECT_TRUE(is_own_code(code, json, code));
  EXPECT_TRUE(is_own_code("KQ1:" + code.substr(4), json, code)) << "the prefix in upper case decodes to the same bundle";
  EXPECT_FALSE(is_own_code("", json, code));
  EXPECT_FALSE(is_own_code("kq1:garbage", json, code));
  // Only the type differs here, so an equal sdp alone does not make a code one's own.
  webrtc_core::SignalingBundle other = b;
  other.type = "answer";
  EXPECT_FALSE(is_own_code(*other.to_json(), json, code));
  EXPECT_EQ(bundle_qr_payload("not json"), "not json");

  // The prefix is found despite the leading space and the capital O. The flag is true on the onion
  // tab, so a mismatch is an on1 code with false or a kq1 code with true.
  EXPECT_EQ(pairing_tab_mismatch(" On1:abc", false), std::optional<std::string>(std::string(kOnionCodeOnLiveTab)));
  EXPECT_EQ(pairing_tab_mismatch("kq1:abc", true), std::optional<std::string>(std::string(kLiveCodeOnOnionTab)));
  EXPECT_EQ(pairing_tab_mismatch("kq1:abc", false), std::nullopt);
  EXPECT_EQ(pairing_tab_mismatch("on1:abc", true), std::nullopt);
  EXPECT_TRUE(device_pair::parse_frame(R"({"kind":"quarnDevicePair","step":1})"));
  EXPECT_FALSE(device_pair::parse_frame(R"({"kind":"chat"})"));
  EXPECT_FALSE(device_pair::parse_frame("[]"));
}

TEST(LiveTables, PreviewsReceiptsAndInboxIds) {
  EXPECT_EQ(notification_preview(""), "New message");
  std::string long_text;
  // Mixes two-byte and one-byte characters, 300 bytes in all. The first 120 characters are 60 of
  // each, so 180 bytes; a cut at 120 bytes would keep only 80 characters.
  for (int i = 0; i < 200; ++i) long_text += i % 2 == 0 ? "\xC3\xA9" : "a";  // é and a
  const std::string preview = notification_preview(long_text);
  EXPECT_EQ(preview.size(), 60u * 2 + 60u) << "120 characters, not bytes";
  EXPECT_EQ(notification_preview("short"), "short");

  // Read is added only when the first id equals the sender's; another id or none gives Delivered
  // alone.
  EXPECT_EQ(receipts_for_incoming_chat(std::string("c1"), "c1"),
            (std::vector<DeliveryStatus>{DeliveryStatus::Delivered, DeliveryStatus::Read}));
  EXPECT_EQ(receipts_for_incoming_chat(std::string("c2"), "c1"), (std::vector<DeliveryStatus>{DeliveryStatus::Delivered}));
  EXPECT_EQ(receipts_for_incoming_chat(std::nullopt, "c1"), (std::vector<DeliveryStatus>{DeliveryStatus::Delivered}));
  EXPECT_EQ(resolve_inbox_contact_id("__pair__", std::string("c1")), "c1");
  // With no contact to stand in for it, the placeholder id is kept. An ordinary id such as c2 is
  // never replaced.
  EXPECT_EQ(resolve_inbox_contact_id("__pair__", std::nullopt), "__pair__");
  EXPECT_EQ(resolve_inbox_contact_id("c2", std::string("c1")), "c2");
  // The ampersands that escaping adds must not be escaped again, or "<" would end as "&amp;lt;".
  EXPECT_EQ(escape_markup("<b>&\"'"), "&lt;b&gt;&amp;&quot;&#39;");
}

TEST(LiveTables, TheBatchReaderAndTheClassifier) {
  // The number 5 between two strings is skipped without losing b2. The key x must be missing from
  // the result altogether, since the maps are compared whole.
  const Json dc = Json::object({{"b", Json::array({Json("b1"), Json(5), Json("b2")})},
                                {"a", Json::array({Json("a1")})},
                                {"x", Json("not an array")}});
  const Drained onion{{"a", {"a2"}}, {"c", {"c1"}}, {"onion", {"stranger"}}};
  const auto frames = received_frames(dc, onion);
  const std::map<std::string, std::vector<std::string>> want{
      {"a", {"a1", "a2"}}, {"b", {"b1", "b2"}}, {"c", {"c1"}}};
  EXPECT_EQ(frames, want) << "data channel first, onion after; unproven onion frames dropped";
  EXPECT_TRUE(received_frames(Json("no"), {}).empty());

  EXPECT_EQ(classify_frame(R"({"kind":"quarnProxy","op":"response","id":"1","ok":true,"status":200,"headers":[],"bodyB64":"","error":""})"),
            FrameClass::Proxy);
  EXPECT_EQ(classify_frame(R"({"kind":"quarnDevicePair"})"), FrameClass::DevicePair);
  EXPECT_EQ(classify_frame(R"({"kind":"typing","on":true})"), FrameClass::Chat);
  EXPECT_EQ(classify_frame(R"({"kind":"nonsense"})"), FrameClass::Unknown);
  // Deeply nested, unclosed input must come back as Unknown; a parser that recursed once per brace
  // without a limit could run out of stack.
  EXPECT_EQ(classify_frame(std::string(65536, '{')), FrameClass::Unknown);
}

}  // namespace
}  // namespace quarn_live
