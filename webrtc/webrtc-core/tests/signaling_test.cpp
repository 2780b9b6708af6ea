// Bundles and their compact codes: the JSON form, the reading checks and
// their order, and the codec's prefix, trimming and strictness.
#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

#include "text.hpp"
#include "webrtc_core/signaling.hpp"

namespace webrtc_core::signaling {
namespace {

struct ReadCase {
  std::string name;
  std::string json;
  WebrtcErrorKind kind;
  std::string message;  // exact when it does not end with '*', else a prefix
};

TEST(SignalingBundleRead, BadBundlesFailWithTheirKindInCheckOrder) {
  const std::vector<ReadCase> cases = {
      {"not json", "hello", WebrtcErrorKind::Json, "*"},
      {"empty text", "", WebrtcErrorKind::Json, "*"},
      {"trailing garbage", R"({"type":"offer","sdp":"v=0"} x)", WebrtcErrorKind::Json, "*"},
      {"missing type", R"({"sdp":"v=0"})", WebrtcErrorKind::Json, "missing field `type`*"},
      {"missing sdp", R"({"type":"offer"})", WebrtcErrorKind::Json, "missing field `sdp`*"},
      {"duplicate key", R"({"type":"offer","type":"offer","sdp":"v=0"})", WebrtcErrorKind::Json,
       "duplicate field `type`*"},
      {"candidate without line", R"({"type":"offer","sdp":"v=0","ice":[{"sdpMid":"0"}]})",
       WebrtcErrorKind::Json, "missing field `candidate`*"},
      {"index out of range", R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"c","sdpMLineIndex":70000}]})",
       WebrtcErrorKind::Json, "*"},
      {"negative index", R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"c","sdpMLineIndex":-1}]})",
       WebrtcErrorKind::Json, "*"},
      {"sdp of wrong type", R"({"type":"offer","sdp":5})", WebrtcErrorKind::Json, "*"},
      {"ice not a list", R"({"type":"offer","sdp":"v=0","ice":{}})", WebrtcErrorKind::Json, "*"},
      {"type with a space", R"({"type":"offer ","sdp":"v=0"})", WebrtcErrorKind::Signaling,
       "unknown bundle type offer "},
      {"type with leading space", R"({"type":" offer","sdp":"v=0"})", WebrtcErrorKind::Signaling,
       "unknown bundle type  offer"},
      {"plural type", R"({"type":"offers","sdp":"v=0"})", WebrtcErrorKind::Signaling, "unknown bundle type offers"},
      {"pranswer", R"({"type":"pranswer","sdp":"v=0"})", WebrtcErrorKind::Signaling,
       "unknown bundle type pranswer"},
      {"bad type before empty sdp", R"({"type":"x","sdp":""})", WebrtcErrorKind::Signaling, "unknown bundle type x"},
      {"blank sdp", "{\"type\":\"offer\",\"sdp\":\" \\t \"}", WebrtcErrorKind::Signaling, "empty sdp"},
      {"unicode blank sdp", "{\"type\":\"answer\",\"sdp\":\"\u3000\u00a0\\u2028\"}", WebrtcErrorKind::Signaling,
       "empty sdp"},
      {"escaped line ends only", R"({"type":"answer","sdp":"\r\n"})", WebrtcErrorKind::Signaling, "empty sdp"},
  };
  for (const ReadCase& c : cases) {
    auto r = SignalingBundle::from_json(c.json);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().text();
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(r.error().message.starts_with(c.message.substr(0, c.message.size() - 1)))
          << c.name << ": " << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
  }
}

struct RoundCase {
  std::string name;
  std::string json_in;
  std::string json_out;
};

TEST(SignalingBundleRead, GoodBundlesReadAndWriteBack) {
  const std::vector<RoundCase> cases = {
      {"no ice key", R"({"type":"offer","sdp":"v=0"})", R"({"type":"offer","sdp":"v=0","ice":[]})"},
      {"empty ice", R"({"ice":[],"sdp":"v=0","type":"offer"})", R"({"type":"offer","sdp":"v=0","ice":[]})"},
      {"candidate alone", R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"a"}]})",
       R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"a"}]})"},
      {"null mid dropped", R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"a","sdpMid":null,"sdpMLineIndex":null}]})",
       R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"a"}]})"},
      {"index zero kept", R"({"type":"offer","sdp":"v=0","ice":[{"sdpMLineIndex":0,"candidate":"a","sdpMid":"0"}]})",
       R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"a","sdpMid":"0","sdpMLineIndex":0}]})"},
      {"capital answer kept", R"({"type":"Answer","sdp":"v=0"})", R"({"type":"Answer","sdp":"v=0","ice":[]})"},
      {"capital offer passes", R"({"type":"OFFER","sdp":"v=0"})", R"({"type":"OFFER","sdp":"v=0","ice":[]})"},
      {"unknown keys ignored", R"({"type":"offer","sdp":"v=0","extra":{"x":[1]},"ice":[{"candidate":"a","u":1}]})",
       R"({"type":"offer","sdp":"v=0","ice":[{"candidate":"a"}]})"},
      {"sdp not trimmed", R"({"type":"offer","sdp":"  v=0\r\n"})", R"({"type":"offer","sdp":"  v=0\r\n","ice":[]})"},
      {"line breaks between tokens", "{\n\"type\":\r\n\"offer\",\n\"sdp\":\"v=0\"\r\n}\n",
       R"({"type":"offer","sdp":"v=0","ice":[]})"},
      {"line break inside a string", "{\"type\":\"off\r\ner\",\"sdp\":\"v=0\\r\\no=\n- 1\"}",
       R"({"type":"offer","sdp":"v=0\r\no=- 1","ice":[]})"},
      {"non-ascii written raw", "{\"type\":\"offer\",\"sdp\":\"s=\\u00e9\u4e2d\"}",
       "{\"type\":\"offer\",\"sdp\":\"s=\u00e9\u4e2d\",\"ice\":[]}"},
  };
  for (const RoundCase& c : cases) {
    auto b = SignalingBundle::from_json(c.json_in);
    ASSERT_TRUE(b) << c.name << ": " << b.error().text();
    auto out = b->to_json();
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.json_out) << c.name;
  }
}

TEST(SignalingBundle, OfferTestAndWriterGuards) {
  const std::vector<std::pair<std::string, bool>> types = {
      {"offer", true}, {"OFFER", true}, {"oFfEr", true}, {"answer", false}, {"Answer", false},
      {"offer ", false}, {"offers", false}, {"", false}, {"x", false}};
  for (const auto& [type, offer] : types) {
    EXPECT_EQ((SignalingBundle{type, "v=0", {}}).is_offer(), offer) << type;
  }
  // A held text that is not UTF-8 cannot be written as JSON.
  auto bad = SignalingBundle{"offer", "v=0\xff", {}}.to_json();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, WebrtcErrorKind::Json);
}

// A bundle with `listed` candidates in its list and `in_sdp` candidate
// lines in its SDP.
std::string bundle_with_candidates(std::size_t listed, std::size_t in_sdp) {
  SignalingBundle b{"offer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP x\r\n", {}};
  auto line = [](std::size_t i) {
    return "candidate:" + std::to_string(i) + " 1 UDP 1 10.77.0.2 " + std::to_string(1024 + i) + " typ host";
  };
  for (std::size_t i = 0; i < listed; ++i) b.ice.push_back({line(i), std::string("0"), std::uint16_t{0}});
  for (std::size_t i = 0; i < in_sdp; ++i) b.sdp += "a=" + line(i) + "\r\n";
  return *b.to_json();
}

TEST(SignalingBundleRead, CandidatesAreBoundedInTheListAndInTheSdp) {
  struct Case {
    const char* name;
    std::size_t listed, in_sdp;
    bool read;
  };
  const std::vector<Case> cases = {
      {"the bound in both, as a full bundle of webrtcbin carries it", 64, 64, true},
      {"one over in the list", 65, 0, false},
      {"one over in the SDP", 0, 65, false},
      {"many listed", 100000, 0, false},
  };
  for (const Case& c : cases) {
    auto r = SignalingBundle::from_json(bundle_with_candidates(c.listed, c.in_sdp));
    ASSERT_EQ(r.has_value(), c.read) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind, WebrtcErrorKind::Signaling) << c.name;
      EXPECT_EQ(r.error().message, "bundle holds more than 64 candidates") << c.name;
    }
  }
  // Only lines that begin with it are candidate lines of the SDP.
  SignalingBundle inline_text{"offer", "v=0\r\ns=-", {}};
  for (int i = 0; i < 70; ++i) inline_text.sdp += " a=candidate:";
  EXPECT_TRUE(SignalingBundle::from_json(*inline_text.to_json()));
}

SignalingBundle sample_bundle() {
  SignalingBundle b{"offer",
                    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                    "a=group:BUNDLE 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                    "c=IN IP4 0.0.0.0\r\na=setup:active\r\na=mid:0\r\na=sctp-port:5000\r\n",
                    {}};
  for (int i = 0; i < 12; ++i) {
    b.ice.push_back({"candidate:" + std::to_string(i) + " 1 UDP 2015363327 10.77.0." + std::to_string(i) +
                         " 5" + std::to_string(1000 + i) + " typ host",
                     i % 3 == 0 ? std::optional<std::string>() : std::optional<std::string>("0"),
                     i % 2 == 0 ? std::optional<std::uint16_t>() : std::optional<std::uint16_t>(0)});
  }
  return b;
}

TEST(CompactCode, BundleRoundTripsThroughUrlSafeCode) {
  const SignalingBundle b = sample_bundle();
  auto code = b.to_qr_payload();
  ASSERT_TRUE(code) << code.error().text();
  ASSERT_TRUE(code->starts_with("kq1:"));
  for (char c : code->substr(4)) {
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
        << c;
  }
  auto back = SignalingBundle::from_qr_payload(*code);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, b);
  // Plain JSON is accepted wherever a code is.
  auto plain = SignalingBundle::from_qr_payload("  " + *b.to_json() + "\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, b);
}

TEST(CompactCode, EveryTextLengthRoundTrips) {
  // Covers each remainder of the base64 groups and texts that do not shrink.
  std::string text;
  for (int n = 0; n < 300; ++n) {
    auto code = compact_qr_encode("on1:", text);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->find('='), std::string::npos);
    auto back = compact_qr_decode("on1:", *code);
    ASSERT_TRUE(back) << n << ": " << back.error().text();
    EXPECT_EQ(*back, text);
    text.push_back(static_cast<char>('!' + (n * 37) % 90));
  }
}

std::string raw_deflate(std::string_view text, int level = 9) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

std::string url64(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(a[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(a[(acc << (6 - bits)) & 63]);
  return out;
}

struct DecodeCase {
  std::string name;
  std::string prefix;
  std::string text;
  std::string result;  // expected text, or for failures the message's start
  bool ok;
};

TEST(CompactCode, DecodeTable) {
  const std::string hello = url64(raw_deflate("hello"));
  const std::string big = std::string(kMaxInflatedText + 1, 'a');
  const std::string limit = std::string(kMaxInflatedText, 'a');
  const std::string stored_truncated = url64(raw_deflate("hello world, a longer text").substr(0, 5));
  const std::vector<DecodeCase> cases = {
      {"plain code", "kq1:", "kq1:" + hello, "hello", true},
      {"spaces around and capital prefix", "kq1:", " \t\nKQ1:" + hello + " \r\n", "hello", true},
      {"unicode spaces around", "kq1:", "\u3000kq1:\u00a0" + hello + "\u2029", "hello", true},
      {"prefix only", "kq1:", "kq1:", "", true},
      {"plain json trimmed", "kq1:", "  {\"a\": 1} \n", "{\"a\": 1}", true},
      {"other prefix passes through", "on1:", " kq1:" + hello + " ", "kq1:" + hello, true},
      {"shorter than prefix", "kq1:", "kq", "kq", true},
      {"text at the size bound", "kq1:", "kq1:" + url64(raw_deflate(limit)), limit, true},
      {"padding appended", "kq1:", "kq1:" + hello + "=", "qr decode: ", false},
      {"standard alphabet", "kq1:", "kq1:ab+/", "qr decode: ", false},
      {"space inside", "kq1:", "kq1:" + hello.substr(0, 3) + " " + hello.substr(3), "qr decode: ", false},
      {"impossible length", "kq1:", "kq1:AAAAA", "qr decode: invalid length 5", false},
      {"unused bits set", "kq1:", "kq1:AB", "qr decode: invalid last character", false},
      {"not deflate", "kq1:", "kq1:" + url64("\xff\xff\xff\xff"), "qr inflate: ", false},
      {"truncated stream", "kq1:", "kq1:" + stored_truncated, "qr inflate: ", false},
      {"trailing bytes", "kq1:", "kq1:" + url64(raw_deflate("hi") + "junk"), "qr inflate: ", false},
      {"not utf-8", "kq1:", "kq1:" + url64(raw_deflate("a\xff")), "qr inflate: stream did not contain valid UTF-8",
       false},
      {"inflates past the bound", "kq1:", "kq1:" + url64(raw_deflate(big)), "qr inflate: inflated text exceeds", false},
  };
  for (const DecodeCase& c : cases) {
    auto r = compact_qr_decode(c.prefix, c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(*r, c.result) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, WebrtcErrorKind::Signaling) << c.name;
      EXPECT_TRUE(r.error().message.starts_with(c.result)) << c.name << ": " << r.error().message;
      EXPECT_TRUE(r.error().text().starts_with("signaling: ")) << c.name;
    }
  }
}

TEST(CompactCode, EmptyCodeIsAJsonErrorAsBundle) {
  auto r = SignalingBundle::from_qr_payload("kq1:");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WebrtcErrorKind::Json);
}

TEST(TextHelpers, TrimAndLossyUtf8) {
  using detail::trim_unicode;
  using detail::utf8_lossy;
  EXPECT_EQ(trim_unicode(" \u2003x y\u205f\t"), "x y");
  EXPECT_EQ(trim_unicode("\xff "), "\xff");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(utf8_lossy("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, then the next byte.
  EXPECT_EQ(utf8_lossy("\xe4\xb8" "c"), "\xEF\xBF\xBD" "c");
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace webrtc_core::signaling
