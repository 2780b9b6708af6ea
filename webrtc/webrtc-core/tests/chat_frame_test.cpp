/*
 * Pins the JSON form of chat frames and of the hello profile: exact bytes written, what a reader
 * may leave out or add, and which texts are refused with which message. Most checks go through
 * read_ok and write, which record a failure and hand back an empty value so that the test can go
 * on. The round trip at the end joins both directions and also checks json_string_length, which
 * the transfer code uses to size its chunks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc_core/chat.hpp"

namespace {

using namespace webrtc_core;
using namespace webrtc_core::chat;

// Prints the input and the parse error on failure. The default frame returned then will normally
// make the caller's comparison fail as well.
ChatFrame read_ok(const std::string& text) {
  auto f = ChatFrame::from_json(text);
  EXPECT_TRUE(f.has_value()) << text << " -> " << (f ? "" : f.error().text());
  return f ? *f : ChatFrame{};
}

std::string write(const ChatFrame& f) {
  auto t = f.to_json();
  EXPECT_TRUE(t.has_value());
  return t ? *t : "";
}

// Compares whole texts, so a changed member order, an added blank or a different escape shows up
// here.
TEST(ChatFrame, WritesCompactMembersInOrder) {
  EXPECT_EQ(write(ChatFrame{Typing{true}}), R"({"kind":"typing","on":true})");
  EXPECT_EQ(write(ChatFrame{Typing{true}}).size(), 27u);
  EXPECT_EQ(write(ChatFrame::chat("m1", "u\"1", "b\\\n\x01", -5)),
            R"({"kind":"chat","id":"m1","senderId":"u\"1","body":"b\\\n\u0001","createdAt":-5})");
  EXPECT_EQ(write(ChatFrame{Receipt{"m", ReceiptStatus::Read}}), R"({"kind":"receipt","id":"m","status":"read"})");
  EXPECT_EQ(write(ChatFrame{CallInvite{7, CallMediaKind::Video}}),
            R"({"kind":"callInvite","session":7,"media":"video"})");
  EXPECT_EQ(write(ChatFrame{SessionRotate{"r", SessionRotateStage::Done}}),
            R"({"kind":"sessionRotate","id":"r","stage":"done"})");
  // An empty mime is still written, but an empty preview leaves no member at all.
  EXPECT_EQ(write(ChatFrame::file_offer("t", "s", "a.txt", "", 3, 9, 1)),
            R"({"kind":"fileOffer","id":"t","senderId":"s","name":"a.txt","mime":"","size":3,"ciphertextLen":9,"createdAt":1})");
  EXPECT_EQ(write(ChatFrame::file_cancel("t", "")), R"({"kind":"fileCancel","id":"t","reason":""})");
  HelloProfile p;
  p.id = "p";
  p.display_name = "Zoë\nK";
  // The ë goes out as plain UTF-8 and only the line break is escaped. With both left empty,
  // challenge and proof do not appear.
  EXPECT_EQ(write(ChatFrame{Hello{p, 0, "", ""}}),
            "{\"kind\":\"hello\",\"profile\":{\"id\":\"p\",\"displayName\":\"Zoë\\nK\",\"handle\":\"\",\"publicKey\":\"\","
            "\"protocolBundles\":\"\",\"deviceId\":\"\",\"gitMailbox\":\"\",\"onionAddress\":\"\"},\"now\":0}");
  // A hello's challenge and proof follow its time, and only when given.
  const std::string proven = write(ChatFrame{Hello{p, 0, "c", "s"}});
  EXPECT_TRUE(proven.ends_with(R"("now":0,"challenge":"c","proof":"s"})")) << proven;
}

TEST(ChatFrame, ReadsWithDefaultsAndSkipsUnknownKeys) {
  // The kind need not come first, so a reader cannot rely on having seen it before the other
  // members.
  EXPECT_EQ(read_ok(R"({"on":true,"kind":"typing"})"), ChatFrame{Typing{true}});
  EXPECT_EQ(read_ok(R"({"kind":"typing","on":false})"), ChatFrame{Typing{false}});
  // Neither the missing time nor the unknown profile key is an error: now falls back to 0.
  auto hello = read_ok(R"({"kind":"hello","profile":{"id":"x","localOnionAddress":"y"}})");
  ASSERT_TRUE(hello.is<Hello>());
  EXPECT_EQ(hello.get<Hello>()->now, 0);
  EXPECT_EQ(hello.get<Hello>()->profile.id, "x");

  auto offer = read_ok(R"({"kind":"fileOffer","id":"t","senderId":"s","name":"n","size":1,"ciphertextLen":2,"createdAt":3})");
  ASSERT_TRUE(offer.is<FileOffer>());
  EXPECT_EQ(offer.get<FileOffer>()->mime, "");
  EXPECT_EQ(offer.get<FileOffer>()->preview, "");
  // Writing the frame back does not repeat the input: the absent mime now appears as an empty
  // text, while preview stays out.
  EXPECT_EQ(write(offer),
            R"({"kind":"fileOffer","id":"t","senderId":"s","name":"n","mime":"","size":1,"ciphertextLen":2,"createdAt":3})");
  auto cancel = read_ok(R"({"kind":"fileCancel","id":"t"})");
  EXPECT_EQ(write(cancel), R"({"kind":"fileCancel","id":"t","reason":""})");

  // Unknown members are skipped whatever their shape, nested arrays and objects included.
  EXPECT_EQ(read_ok(R"({"kind":"fileComplete","id":"t","x":[1,{"a":2}],"y":{"z":null}})"),
            ChatFrame{FileComplete{"t"}});
  // The largest unsigned 64-bit session must survive exactly, which a reader going through double
  // would lose. White space after the object is allowed.
  EXPECT_EQ(read_ok("{\"kind\":\"callAccept\",\"session\":18446744073709551615} \n\t"),
            ChatFrame{CallAccept{18446744073709551615ull}});
  auto chat = read_ok(R"({"kind":"chat","id":"i","senderId":"s","body":"b","createdAt":-5})");
  EXPECT_EQ(chat.get<Chat>()->created_at, -5);
  EXPECT_NE(write(chat).find("\"createdAt\":-5"), std::string::npos);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(read_ok(R"({"kind":"receipt","id":"m","status":"read"})"), (ChatFrame{Receipt{"m", ReceiptStatus::Read}}));
  // A call frame's bundle is taken by keys and types, not judged.
  auto sdp = read_ok(R"({"kind":"callSdp","session":1,"bundle":{"type":"bogus","sdp":"","ice":[]}})");
  ASSERT_TRUE(sdp.is<CallSdp>());
  EXPECT_EQ(sdp.get<CallSdp>()->bundle.type, "bogus");
}

// The number cases sit just outside the range: 18446744073709551616 is one above the unsigned
// 64-bit limit and 9223372036854775808 one above the signed one. 1.0 is refused although its value
// is whole, and null does not count as an absent member.
TEST(ChatFrame, RefusesMalformedFrames) {
  struct Case {
    const char* text;
    // Empty where only the error kind and the prefix matter, since an empty text is found in any
    // message.
    const char* needle;  // part of the message after "json: "
  };
  const std::vector<Case> cases = {
      {R"({"kind":"Typing","on":true})", "unknown variant `Typing`"},
      {R"({"on":true})", "missing field `kind`"},
      {R"({"kind":"typing","kind":"typing","on":true})", "duplicate field `kind`"},
      {R"({"kind":3,"on":true})", "kind"},
      {R"({"kind":"typing"})", "missing field `on`"},
      {R"({"kind":"typing","on":1})", "`on`"},
      {R"({"kind":"typing","on":"true"})", "`on`"},
      {R"({"kind":"typing","on":true,"on":false})", "duplicate field `on`"},
      {R"({"kind":"fileOffer","id":"t","senderId":"s","name":"n","size":1,"ciphertextLen":2})", "`createdAt`"},
      {R"({"kind":"fileOffer","id":"t","senderId":"s","name":"n","ciphertextLen":2,"createdAt":3})", "`size`"},
      {R"({"kind":"fileOffer","id":"t","senderId":"s","name":"n","size":1,"createdAt":3})", "`ciphertextLen`"},
      {R"({"kind":"callAccept","session":18446744073709551616})", "`session`"},
      {R"({"kind":"callAccept","session":-1})", "`session`"},
      {R"({"kind":"callAccept","session":1.0})", "`session`"},
      {R"({"kind":"chat","id":"i","senderId":"s","body":"b","createdAt":9223372036854775808})", "`createdAt`"},
      {R"({"kind":"chat","id":null,"senderId":"s","body":"b","createdAt":1})", "`id`"},
      {R"({"kind":"receipt","id":"m","status":"Read"})", "Read"},
      {R"({"kind":"hello","profile":{"displayName":"x"}})", "missing field `id`"},
      {R"({"kind":"hello","profile":{"id":"x","deviceId":null}})", "`deviceId`"},
      {R"({"kind":"fileComplete","id":"t"}x)", ""},
      {R"(["typing",true])", "internally tagged enum ChatFrame"},
      {R"("typing")", "internally tagged enum ChatFrame"},
      {R"({"kind":"typing","on":tru})", ""},
  };
  for (const auto& c : cases) {
    auto f = ChatFrame::from_json(c.text);
    // Stops here because error() may not be read from a result that holds a frame.
    ASSERT_FALSE(f.has_value()) << c.text;
    EXPECT_EQ(f.error().kind, WebrtcErrorKind::Json) << c.text;
    EXPECT_TRUE(f.error().text().starts_with("json: ")) << c.text;
    EXPECT_NE(f.error().message.find(c.needle), std::string::npos) << c.text << " -> " << f.error().message;
  }
  // An unknown kind is answered with the list of known ones; the two searches pin its start and
  // its end, so a kind added at either place changes this test.
  auto unknown = ChatFrame::from_json(R"({"kind":"nope"})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("`hello`, `chat`, `typing`"), std::string::npos);
  EXPECT_NE(unknown.error().message.find("`fileResume` or `sessionRotate`"), std::string::npos);
}

// Covers what a single example could miss: optional members both set and absent, negative times,
// and a chunk whose data needs escapes.
TEST(ChatFrame, EveryKindRoundTrips) {
  // One member is itself JSON text, so its quotes have to be escaped once more inside the hello.
  HelloProfile p{"id", "Ann", "ann", "pk", "{\"a\":1}", "dev", "file:///m", "x.onion"};
  // The first candidate has both optional values and the second has neither, so absent must not
  // come back as empty or 0.
  SignalingBundle b{"offer", "v=0\r\n", {{"candidate:1", "0", 0}, {"c2", std::nullopt, std::nullopt}}};
  const std::vector<ChatFrame> frames = {
      ChatFrame{Hello{p, 1700000000000, "", ""}},
      ChatFrame{Hello{p, 1, "Y2hhbGxlbmdl", "c2lnbmVk"}},
      ChatFrame::chat("m", "s", "body é", -1),
      ChatFrame{Typing{true}},
      ChatFrame{Receipt{"m", ReceiptStatus::Delivered}},
      ChatFrame{CallInvite{1, CallMediaKind::Voice}},
      ChatFrame{CallAccept{2}},
      ChatFrame{CallReject{3}},
      ChatFrame{CallHangup{4}},
      ChatFrame{CallSdp{5, b}},
      ChatFrame{CallShare{6, true}},
      ChatFrame{FileOffer{"t", "s", "n", "text/plain", 1, 2, 3, "preview"}},
      ChatFrame{FileChunk{"t", 16384, std::string("a\"b\\c\x1f")}},
      ChatFrame{FileAck{"t", 9}},
      ChatFrame{FileComplete{"t"}},
      ChatFrame::file_cancel("t", "user"),
      ChatFrame{FileResume{"t", 7}},
      ChatFrame{SessionRotate{"r", SessionRotateStage::Reject}},
  };
  for (const auto& f : frames) {
    const std::string text = write(f);
    EXPECT_EQ(read_ok(text), f) << text;
    // Puts the text into an otherwise empty chunk and takes away the frame around it, which leaves
    // the quoted length. The typing frame has 27 bytes and 6 quotes, so 27 + 6 + 2 outer quotes =
    // 35.
    EXPECT_EQ(json_string_length(text), write(ChatFrame{FileChunk{"", 0, text}}).size() -
                                            std::string(R"({"kind":"fileChunk","id":"","offset":0,"data":})").size());
  }
}

TEST(HelloProfile, ReadsOnlyIdRequired) {
  auto p = HelloProfile::from_json(R"({"id":"x"})");
  ASSERT_TRUE(p);
  // Members left out read as empty texts, and to_json then writes them all.
  EXPECT_EQ(*p, (HelloProfile{"x", "", "", "", "", "", "", ""}));
  EXPECT_EQ(p->to_json(), R"({"id":"x","displayName":"","handle":"","publicKey":"","protocolBundles":"","deviceId":"","gitMailbox":"","onionAddress":""})");
  EXPECT_FALSE(HelloProfile::from_json(
      R"({"displayName":"a","handle":"b","publicKey":"c","protocolBundles":"d","deviceId":"e","gitMailbox":"f","onionAddress":"g"})"));
  // The id has to be present, but it may be empty.
  ASSERT_TRUE(HelloProfile::from_json(R"({"id":""})"));
  // Keys match by exact case, so DisplayName is just another unknown key and display_name stays
  // empty. The blanks around the id are kept.
  auto cased = HelloProfile::from_json(R"({"id":" x ","DisplayName":"y","extra":[1]})");
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->id, " x ");
  EXPECT_EQ(cased->display_name, "");
  // A repeated key, a wrong type and an array in place of the object are refused, not repaired.
  EXPECT_FALSE(HelloProfile::from_json(R"({"id":"x","id":"y"})"));
  EXPECT_FALSE(HelloProfile::from_json(R"({"id":"x","handle":5})"));
  EXPECT_FALSE(HelloProfile::from_json(R"(["x"])"));
}

}  // namespace
