// Proxy frames come from peers: readers take exactly the documented shape.
#include <gtest/gtest.h>

#include "quarn_client/proxy.hpp"

namespace quarn_client::proxy {
namespace {

TEST(ProxyFrames, RequestsReadOnlyWellFormedFrames) {
  auto git = parse_request(R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"https://h/r"})");
  ASSERT_TRUE(git.has_value());
  EXPECT_EQ(std::get<GitHttp>(*git), (GitHttp{"1", "GET", "https://h/r", {}, ""}));
  auto full = parse_request(R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"POST","url":"u",
    "headers":[["A","b"],["C","d"]],"body_b64":"AA=="})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(std::get<GitHttp>(*full).headers, (std::vector<Header>{{"A", "b"}, {"C", "d"}}));
  auto onion = parse_request(R"({"kind":"quarnProxy","op":"onionSend","id":"2","contact_id":"c","frame":"f"})");
  ASSERT_TRUE(onion.has_value());
  EXPECT_EQ(std::get<OnionSend>(*onion), (OnionSend{"2", "c", "f"}));

  const std::string big(kMaxFrameBytes, ' ');
  const char* hostile[] = {
      "not json",
      R"({"kind":"QuarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u"})",
      R"({"kind":"quarnProxy","op":"GitHttp","id":"1","method":"GET","url":"u"})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":"1","id":"2","method":"GET","url":"u"})",
      R"({"kind":"quarnProxy","kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u"})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":1,"method":"GET","url":"u"})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u","headers":[["A"]]})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u","headers":[["A",1]]})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u","headers":{"A":"b"}})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u","headers":null})",
      R"({"kind":"quarnProxy","op":"gitHttp","id":"1","method":"GET","url":"u","body_b64":5})",
      R"({"kind":"quarnProxy","op":"onionSend","id":"2","contact_id":"c"})",
      R"({"kind":"quarnProxy","op":"response","id":"1"})",
      R"({"kind":"quarnProxy","id":"1"})",
      R"(["quarnProxy"])",
  };
  for (const char* f : hostile) EXPECT_FALSE(parse_request(f).has_value()) << f;
  const std::string padded =
      R"({"kind":"quarnProxy","op":"onionSend","id":"2","contact_id":"c","frame":")" + big + "\"}";
  EXPECT_FALSE(parse_request(padded).has_value());
  EXPECT_FALSE(parse_response(padded).has_value());
}

TEST(ProxyFrames, ResponsesReadLenientlyAndRoundTrip) {
  auto bare = parse_response(R"({"kind":"quarnProxy","op":"response"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, ProxyResponse{});
  for (const char* status : {"-1", "\"200\"", "70000", "1.5"}) {
    auto r = parse_response(std::string(R"({"kind":"quarnProxy","op":"response","status":)") + status + "}");
    ASSERT_TRUE(r.has_value()) << status;
    EXPECT_EQ(r->status, 0) << status;
  }
  auto odd = parse_response(R"({"kind":"quarnProxy","op":"response","ok":"true","headers":[["a","b"],["c"]]})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_FALSE(odd->ok);
  EXPECT_TRUE(odd->headers.empty());
  EXPECT_FALSE(parse_response(R"({"kind":"quarnProxy","op":"gitHttp"})").has_value());

  ProxyResponse r{"7", true, 200, {{"Content-Type", "x"}}, "AA==", ""};
  const std::string text = encode_response(r);
  EXPECT_EQ(text, R"({"bodyB64":"AA==","error":"","headers":[["Content-Type","x"]],"id":"7","kind":"quarnProxy",)"
                  R"("ok":true,"op":"response","status":200})");
  EXPECT_EQ(parse_response(text), r);
  EXPECT_FALSE(parse_request(text).has_value());
}

TEST(ProxyFrames, GitUrlsMatchTheAllowListByTheHostCurlReaches) {
  const std::vector<std::string> allow{" git.example.org ", "code.example.org:8443", "", "https://x", "[::1]:8080"};
  const std::pair<const char*, bool> cases[] = {
      {"https://git.example.org/r.git", true},
      {"http://GIT.Example.org:9999/r", true},
      {"https://code.example.org:8443/r", true},
      {"https://code.example.org/r", false},
      {"https://code.example.org:443/r", false},
      {"ftp://git.example.org/r", false},
      {"HTTPS://git.example.org/r", false},
      {"git.example.org/r", false},
      {"https://user:pw@git.example.org/r", true},
      {"https://git.example.org@evil.test/r", false},
      {"https://evil.test#@git.example.org/r", false},
      {"https://evil.test?@git.example.org/r", false},
      {"https://evil.test\\@git.example.org/r", false},
      {"https://git.example.org\\@evil.test/r", false},
      {"https://git%2eexample.org/r", false},
      {"https://%67it.example.org/r", false},
      {"http://[::1]:8080/r", true},
      {"http://[::1]/r", false},
      {"http://[::1:8080/r", false},
      {"https:///r", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(allow_git_url(url, allow), want) << url;
}

TEST(ProxyFrames, OnionTargetsMatchWithoutTheirPrefixes) {
  const std::vector<std::string> allow{"onion:abc.onion", " xyz.onion "};
  EXPECT_TRUE(allow_onion("onion://abc.onion", allow));
  EXPECT_TRUE(allow_onion(" onion:onion:xyz.onion", allow));
  EXPECT_TRUE(allow_onion("abc", allow));  // contained in a stored entry
  EXPECT_FALSE(allow_onion("def.onion", allow));
  for (const char* t : {"pairing", "onion://PAIRING", "onion:Pairing", "  ", "onion://"}) {
    EXPECT_FALSE(allow_onion(t, {"pairing", "onion:pairing"})) << t;
  }
}

}  // namespace
}  // namespace quarn_client::proxy
