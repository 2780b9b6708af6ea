// The text rules of the onion transport: onion URLs, nicknames, pairing
// codes, the status line and the hello frame's address and proof.
#include "quarn_client/tor.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace quarn_client::tor {
namespace {

using webrtc_core::chat::HelloProfile;

TEST(OnionUrlTest, ReadsAndWritesOnionUrls) {
  struct Case {
    const char* text;
    std::optional<std::string> address;
    bool is_url;
    bool pairing;
  };
  const Case cases[] = {
      {"onion://abc.onion/repo/x", "abc.onion", true, false},
      {"onion:abc.onion", "abc.onion", true, false},
      {"  \t onion://abc:80  ", "abc:80", true, false},
      {"\u00a0onion://abc\u3000", "abc", true, false},
      {"onion://pairing", std::nullopt, true, true},
      {"onion:pairing", std::nullopt, true, true},
      {"  ONION://PAIRING ", std::nullopt, false, true},
      {"onion://Pairing", std::nullopt, true, true},
      {"onion://pairing/more", std::nullopt, true, false},
      {"onion://pairingx", "pairingx", true, false},
      {"onion://", std::nullopt, true, false},
      {"onion:", std::nullopt, true, false},
      {"onion:///abc", std::nullopt, true, false},
      {"onion:// /abc", std::nullopt, true, false},
      {"Onion://abc", std::nullopt, false, false},
      {"https://abc.onion", std::nullopt, false, false},
      {"", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_onion_url(c.text), c.address);
    EXPECT_EQ(is_onion_url(c.text), c.is_url);
    EXPECT_EQ(is_pairing_onion_url(c.text), c.pairing);
  }
  EXPECT_EQ(format_onion_url("  abc.onion "), "onion://abc.onion");
  EXPECT_EQ(format_onion_url("onion:abc"), "onion:abc");
  EXPECT_EQ(format_onion_url(" onion://abc "), "onion://abc");
  EXPECT_EQ(format_onion_url(" \n "), "");
  EXPECT_EQ(socks5h_proxy_url(0), "socks5h://127.0.0.1:0");
  EXPECT_EQ(socks5h_proxy_url(65535), "socks5h://127.0.0.1:65535");
}

TEST(NicknameTest, DerivesAStableShortNickname) {
  struct Case {
    std::string id;
    std::string nickname;
  };
  const Case cases[] = {
      {"Ada Lovelace", "AdaLovelace"},
      {"-dev", "c-dev"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
      {"_abcdefghijklmnopqrst", "c_abcdefghijklmn"},
      {"a+b.c/d", "a+bcd"},
      {"", "ccbf29ce48422232"},
  };
  for (const auto& c : cases) EXPECT_EQ(nickname_from_contact_id(c.id), c.nickname) << c.id;
  // Nothing kept: "c" and 15 hex digits of the id's hash, the same each time.
  for (std::string id : {"!!!", "\u00e9\u00e8", "..."}) {
    const auto n = nickname_from_contact_id(id);
    ASSERT_EQ(n.size(), 16u) << id;
    EXPECT_EQ(n[0], 'c');
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 1), std::string::npos) << n;
    EXPECT_EQ(nickname_from_contact_id(id), n);
  }
  EXPECT_NE(nickname_from_contact_id("!!!"), nickname_from_contact_id("..."));
}

HelloProfile profile() {
  HelloProfile p;
  p.id = "profile-1";
  p.display_name = "Ada";
  p.handle = "ada";
  p.public_key = "KEY";
  p.device_id = "dev";
  return p;
}

TEST(PairingCodeTest, MintsReadsAndRecognisesOwnCodes) {
  auto invite = mint_onion_pair_json("  INVITE ", " abc.onion ", profile());
  ASSERT_TRUE(invite) << invite.error();
  auto code = onion_pair_qr_from_json(*invite);
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(code->starts_with("on1:"));
  auto read = parse_onion_pair_payload(*code);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->is_invite());
  EXPECT_EQ(read->onion, "abc.onion");
  EXPECT_EQ(read->profile.id, "profile-1");
  // The reply read on the other device gives the same address back.
  auto reply = mint_onion_pair_json("reply", read->onion, profile());
  ASSERT_TRUE(reply);
  auto back = parse_onion_pair_payload(*onion_pair_qr_from_json(*reply));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->is_invite());
  EXPECT_EQ(back->onion, "abc.onion");
  // The plain JSON reads too.
  EXPECT_TRUE(parse_onion_pair_payload(*invite));

  struct Failure {
    const char* kind;
    const char* onion;
    std::string profile_id;
    std::string error;
  };
  const Failure failures[] = {
      {"invite", "  ", "p", "empty onion"},
      {"bogus", "  ", "p", "empty onion"},
      {"invite", "abc", " ", "empty profile id"},
      {" Hello ", "abc", "p", "unknown onion pair kind hello"},
  };
  for (const auto& f : failures) {
    auto p = profile();
    p.id = f.profile_id;
    auto r = mint_onion_pair_json(f.kind, f.onion, p);
    ASSERT_FALSE(r) << f.kind;
    EXPECT_EQ(r.error(), f.error);
  }
  auto bad = parse_onion_pair_payload("on1:!!!");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("signaling: ") || bad.error().starts_with("json: ")) << bad.error();

  // Own codes: blank never, exact or trimmed equality, or the same bundle.
  EXPECT_FALSE(is_own_onion_code("  ", " ", ""));
  EXPECT_TRUE(is_own_onion_code("  " + *code + "\n", *code, ""));
  EXPECT_TRUE(is_own_onion_code(*code, "other", *code));
  EXPECT_TRUE(is_own_onion_code(*invite, *code, ""));  // the JSON form of the same bundle
  EXPECT_FALSE(is_own_onion_code(*onion_pair_qr_from_json(*reply), *code, ""));
  EXPECT_FALSE(is_own_onion_code("garbage", *code, ""));
}

TEST(StatusLineTest, FormatsProgress) {
  struct Case {
    std::string message;
    std::optional<float> progress;
    std::string text;
  };
  const Case cases[] = {
      {"Connecting to the Tor network", 0.0f, "0% \u2014 Connecting to the Tor network"},
      {"x", 0.125f, "12% \u2014 x"},
      {"x", 0.145f, "14% \u2014 x"},
      {"x", 0.995f, "100% \u2014 x"},
      {"x", 0.135f, "14% \u2014 x"},
      {"x", 1.2f, "100% \u2014 x"},
      {"x", -0.1f, "0% \u2014 x"},
      {"ready", std::nullopt, "Bootstrapped"},
      {"Ready", 0.3f, "Bootstrapped"},
      {"BootStrapped", 1.0f, "Bootstrapped"},
      {"Bootstrapped.", std::nullopt, "Bootstrapped."},
      {"", std::nullopt, "Tor"},
      {"", 0.5f, "50% \u2014 "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tor_status({c.message, c.progress}), c.text) << c.message;
}

TEST(HelloFrameTest, AddsTheLocalOnionAndTheSignatureMember) {
  EXPECT_EQ(hello_json_with_local_onion("not json", "  "), "not json");
  EXPECT_EQ(hello_json_with_local_onion("not json", "abc.onion"), R"({"localOnionAddress":"abc.onion"})");
  EXPECT_EQ(hello_json_with_local_onion("null", "abc.onion"), R"({"localOnionAddress":"abc.onion"})");
  EXPECT_EQ(hello_json_with_local_onion("[1]", "abc.onion"), R"({"localOnionAddress":"abc.onion"})");
  EXPECT_EQ(hello_json_with_local_onion(R"({"profile":null,"kind":"hello"})", " abc "),
            R"({"kind":"hello","localOnionAddress":" abc ","profile":{"localOnionAddress":" abc "}})");
  const std::string hello = hello_json_with_local_onion(
      R"({"now":5,"kind":"hello","profile":{"id":"p","displayName":"A","localOnionAddress":"old"}})", "abc.onion");
  EXPECT_EQ(hello,
            R"({"kind":"hello","localOnionAddress":"abc.onion","now":5,)"
            R"("profile":{"displayName":"A","id":"p","localOnionAddress":"abc.onion"}})");
  // The profile reader skips the extra member.
  auto doc = support::parse_json(hello);
  ASSERT_TRUE(HelloProfile::from_value(*doc->find("profile")));

  // The signature member goes beside the address and is left out of what is signed.
  auto text = hello_signing_text(hello);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->text, hello);
  EXPECT_EQ(text->now, 5);
  const std::string with_sig = hello_with_signature(text->text, "U0lH");
  auto again = hello_signing_text(with_sig);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, hello);
  EXPECT_EQ(hello_signature_message(hello, " xyz ", 5), hello_signature_message(hello, "xyz.onion", 5));
  EXPECT_NE(hello_signature_message(hello, "xyz", 5), hello_signature_message(hello, "xyz", 6));
  auto read = read_signed_hello(with_sig, "me.onion");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->profile_id, "p");
  EXPECT_EQ(read->signature, "U0lH");
  EXPECT_EQ(read->message, hello_signature_message(hello, "me.onion", 5));
  for (const char* frame : {R"({"kind":"chat","onionHelloSignature":"x"})", hello.c_str(), "[]",
                            R"({"kind":"hello","now":"5","profile":{"id":"p"},"onionHelloSignature":"x"})",
                            R"({"kind":"hello","now":5,"profile":{"id":""},"onionHelloSignature":"x"})"})
    EXPECT_FALSE(read_signed_hello(frame, "me.onion")) << frame;
}

}  // namespace
}  // namespace quarn_client::tor
