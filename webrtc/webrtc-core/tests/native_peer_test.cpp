// The engine's plain parts: the setup-role rewrite, the idle status, the
// checks remote SDP and candidates pass, the ICE configuration and the
// answers of an engine without sessions. Nothing here opens a connection.
#include <gtest/gtest.h>

#include <cstdlib>

#include "webrtc_core/native_peer.hpp"

namespace webrtc_core::native_peer {
namespace {

struct SetupCase {
  std::string name;
  std::string sdp;
  std::string role;
  std::string want;
};

TEST(SdpSetSetup, Table) {
  const std::vector<SetupCase> cases = {
      {"crlf one line", "v=0\r\na=setup:actpass\r\na=mid:0\r\n", "active", "v=0\r\na=setup:active\r\na=mid:0\r\n"},
      {"two media sections", "v=0\r\nm=a\r\na=setup:actpass\r\nm=b\r\na=setup:active\r\n", "passive",
       "v=0\r\nm=a\r\na=setup:passive\r\nm=b\r\na=setup:passive\r\n"},
      {"none, ends with crlf", "v=0\r\ns=-\r\n", "active", "v=0\r\ns=-\r\na=setup:active\r\n"},
      {"none, no final end", "v=0\r\ns=-", "active", "v=0\r\ns=-\r\na=setup:active\r\n"},
      {"none, lf only, no final end", "v=0\ns=-", "passive", "v=0\ns=-\na=setup:passive\n"},
      {"empty text", "", "active", "\na=setup:active\n"},
      {"mixed ends become crlf", "v=0\na=setup:actpass\r\ns=-\n", "active", "v=0\r\na=setup:active\r\ns=-\r\n"},
      {"no final end kept", "v=0\r\na=setup:actpass", "active", "v=0\r\na=setup:active"},
      {"blank before is no setup line", "v=0\n a=setup:actpass\n", "active", "v=0\n a=setup:actpass\na=setup:active\n"},
      {"other case is no setup line", "v=0\nA=SETUP:actpass\n", "active", "v=0\nA=SETUP:actpass\na=setup:active\n"},
      {"many carriage returns", "v=0\r\r\r\na=setup:x\r\n", "active", "v=0\r\na=setup:active\r\n"},
      {"role not checked", "a=setup:actpass\n", "odd role", "a=setup:odd role\n"},
  };
  for (const SetupCase& c : cases) EXPECT_EQ(sdp_set_setup(c.sdp, c.role), c.want) << c.name;
  EXPECT_EQ(sdp_setup_role("v=0\r\na=setup:passive\r\na=setup:active\r\n"), "passive");
  EXPECT_EQ(sdp_setup_role("v=0\r\n"), "");
}

TEST(IdleStatus, IsTheFixedObject) {
  EXPECT_EQ(idle_status().dump(),
            R"({"hasSession":false,"iceGathering":"none","iceConnection":"none","connection":"none","dtls":"none",)"
            R"("dataChannel":"none","iceCount":0,"open":false,"hasLocal":false,"hasShare":false,"hasRemote":false,)"
            R"("hasRemoteShare":false})");
}

TEST(PeerKey, IsTheIdAsGiven) {
  EXPECT_EQ(peer_key(" Bob"), " Bob");
  EXPECT_NE(peer_key(" bob"), peer_key("bob"));
  EXPECT_NE(peer_key("Bob"), peer_key("bob"));
}

const std::string kGoodSdp = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP x\r\n";

TEST(RemoteChecks, SdpTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {kGoodSdp, true},
      {"v=0\no=x\ns=x\nt=0 0\nm=x", true},
      {"hello world", false},
      {"", false},
      {" v=0\r\no=x\r\ns=x\r\nt=0 0\r\nm=x\r\n", false},
      {"v=1\r\no=x\r\ns=x\r\nt=0 0\r\nm=x\r\n", false},
      {"v=0\r\ns=x\r\nt=0 0\r\nm=x\r\n", false},
      {"v=0\r\no=x\r\nt=0 0\r\nm=x\r\n", false},
      {"v=0\r\no=x\r\ns=x\r\nm=x\r\n", false},
      {"v=0\r\no=x\r\ns=x\r\nt=0 0\r\n", false},
      {std::string("v=0\r\no=x\r\ns=x\r\nt=0 0\r\nm=x\0\r\n", 28), false},
  };
  for (const auto& [sdp, ok] : cases) {
    auto r = check_sdp(sdp);
    EXPECT_EQ(r.has_value(), ok) << sdp;
    if (!r) {
      EXPECT_TRUE(r.error().text().starts_with("signaling: invalid sdp: ")) << r.error().text();
    }
  }
}

TEST(RemoteChecks, CandidateTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"candidate:1 1 UDP 2015363327 10.77.0.2 51818 typ host", true},
      {"candidate:2 1 TCP 1015021823 10.77.0.2 9 typ host tcptype active", true},
      {"candidate:842163049 1 udp 1677729535 203.0.113.7 3478 typ srflx raddr 10.0.0.1 rport 5000", true},
      {"candidate:a+/B 2 udp 1 fe80::1%eth0 1 typ relay", true},
      {"candidate:1 1 udp 1 3f1c9e2a-1b2c-4d5e-8f90-123456789abc.local 5000 typ host", true},
      {"  candidate:1 1 UDP 2015363327 10.77.0.2 51818 typ host", true},
      {"hello", false},
      {"", false},
      {"candidate: 1 UDP 1 10.0.0.1 5000 typ host", false},
      {"candidate:1 1 UDP 1 10.0.0.1 5000 typ", false},
      {"candidate:1 1 UDP 1 10.0.0.1 5000 host host", false},
      {"candidate:1 1 UDP 1 10.0.0.1 5000 typ funny", false},
      {"candidate:1 x UDP 1 10.0.0.1 5000 typ host", false},
      {"candidate:1 1 UDP 99999999999 10.0.0.1 5000 typ host", false},
      {"candidate:1 1 UDP 1 10.0.0.1 65536 typ host", false},
      {"candidate:1 1 UDP 1 10.0.0.1\"; 5000 typ host", false},
      {"candidate:1 1 UDP 1 10.0.0.1 5000 typ host\r\na=evil", false},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", false},
  };
  for (const auto& [line, ok] : cases) {
    auto r = check_candidate(line);
    EXPECT_EQ(r.has_value(), ok) << line;
    if (!r) {
      EXPECT_TRUE(r.error().text().starts_with("channel: invalid ice candidate: ")) << r.error().text();
    }
  }
}

TEST(RemoteChecks, CandidatesNamingAHostAreTold) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"candidate:1 1 udp 1 3f1c9e2a-1b2c-4d5e-8f90-123456789abc.local 5000 typ host", true},
      {"a=candidate:1 1 udp 1 3F1C9E2A.LOCAL 5000 typ host", true},
      {"candidate:1 1 udp 1 printer.local. 5000 typ host", true},
      {"candidate:1 1 udp 1 stun.example.org 5000 typ srflx raddr 0.0.0.0 rport 0", true},
      {"candidate:1 1 UDP 2015363327 10.77.0.2 51818 typ host", false},
      {"a=candidate:1 1 UDP 2015363327 10.77.0.2 51818 typ host\r", false},
      {"candidate:a+/B 2 udp 1 fe80::1%eth0 1 typ relay", false},
      {"candidate:1 1 udp 1 2001:db8::7 5000 typ host", false},
      {"hello", false},
      {"candidate:1 1 udp", false},
  };
  for (const auto& [line, named] : cases) EXPECT_EQ(names_a_host(line), named) << line;

  // Only the named candidate lines leave the SDP; everything else, line ends
  // included, stays as it was.
  const std::string kept = "v=0\r\na=candidate:1 1 UDP 1 10.77.0.2 5000 typ host\r\na=mid:0\r\n";
  EXPECT_EQ(sdp_without_named_candidates(kept), kept);
  EXPECT_EQ(sdp_without_named_candidates("v=0\r\na=candidate:2 1 UDP 1 x.local 5000 typ host\r\n"
                                         "a=candidate:1 1 UDP 1 10.77.0.2 5000 typ host\r\n"
                                         "a=candidate:3 1 UDP 1 y.local 5000 typ host"),
            "v=0\r\na=candidate:1 1 UDP 1 10.77.0.2 5000 typ host\r\n");
  EXPECT_EQ(sdp_without_named_candidates("v=0\nb=candidate:x.local\n"), "v=0\nb=candidate:x.local\n");
}

// A ".local" name is looked up through the resolver alone and replaced by
// the address it answers; a name it does not answer, a name of any other
// kind or an answer that is not an address drops the candidate, and only
// ".local" names are ever asked for.
TEST(RemoteChecks, LocalNamesAreResolvedOnTheLinkOrDropped) {
  std::vector<std::string> asked;
  const LocalNameResolver resolver = [&asked](std::string_view name) -> std::optional<std::string> {
    asked.emplace_back(name);
    if (name == "peer-a.local" || name == "PEER-A.LOCAL.") return std::string("10.77.0.2");
    if (name == "peer-six.local") return std::string("fe80::1%eth0");
    if (name == "liar.local") return std::string("evil.example");
    return std::nullopt;
  };
  struct Case {
    std::string line;
    std::optional<std::string> becomes;
  };
  const std::vector<Case> cases = {
      {"candidate:1 1 UDP 2015363327 10.77.0.2 51818 typ host", "candidate:1 1 UDP 2015363327 10.77.0.2 51818 typ host"},
      {"candidate:1 1 udp 1 peer-a.local 5000 typ host", "candidate:1 1 udp 1 10.77.0.2 5000 typ host"},
      {"candidate:1 1 udp 1 PEER-A.LOCAL. 5000 typ host", "candidate:1 1 udp 1 10.77.0.2 5000 typ host"},
      {"candidate:2 1 udp 1 peer-six.local 5000 typ host generation 0",
       "candidate:2 1 udp 1 fe80::1%eth0 5000 typ host generation 0"},
      {"candidate:1 1 udp 1 nobody.local 5000 typ host", std::nullopt},
      {"candidate:1 1 udp 1 liar.local 5000 typ host", std::nullopt},
      {"candidate:1 1 udp 1 stun.example.org 5000 typ srflx raddr 0.0.0.0 rport 0", std::nullopt},
      {"candidate:1 1 udp 1 local 5000 typ host", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_named_candidate(c.line, resolver), c.becomes) << c.line;
  for (const std::string& name : asked) EXPECT_TRUE(name.ends_with(".local") || name.ends_with(".LOCAL.")) << name;
  EXPECT_EQ(resolve_named_candidate("candidate:1 1 udp 1 peer-a.local 5000 typ host", LocalNameResolver()),
            std::nullopt);

  // In an SDP: resolved lines in place, line ends kept; unanswered ones out.
  EXPECT_EQ(sdp_with_named_candidates_resolved("v=0\r\na=candidate:2 1 UDP 1 peer-a.local 5000 typ host\r\n"
                                               "a=candidate:1 1 UDP 1 10.77.0.3 5000 typ host\r\n"
                                               "a=candidate:3 1 UDP 1 nobody.local 5000 typ host\r\n"
                                               "a=mid:0",
                                               resolver),
            "v=0\r\na=candidate:2 1 UDP 1 10.77.0.2 5000 typ host\r\n"
            "a=candidate:1 1 UDP 1 10.77.0.3 5000 typ host\r\na=mid:0");
}

// What this side sends never names a host: neither listed candidates nor
// the SDP's candidate lines.
TEST(RemoteChecks, OutgoingBundlesCarryNoNames) {
  SignalingBundle b;
  b.type = "offer";
  b.sdp = "v=0\r\na=candidate:1 1 UDP 1 10.77.0.2 5000 typ host\r\na=candidate:2 1 UDP 1 me.local 5000 typ host\r\n";
  b.ice = {{"candidate:1 1 UDP 1 10.77.0.2 5000 typ host", std::string("0"), std::uint16_t{0}},
           {"candidate:2 1 UDP 1 me.local 5000 typ host", std::string("0"), std::uint16_t{0}}};
  const SignalingBundle sent = without_named_candidates(b);
  EXPECT_EQ(sent.sdp, "v=0\r\na=candidate:1 1 UDP 1 10.77.0.2 5000 typ host\r\n");
  ASSERT_EQ(sent.ice.size(), 1u);
  EXPECT_EQ(sent.ice[0].candidate, "candidate:1 1 UDP 1 10.77.0.2 5000 typ host");
}

// The system's lookup is used only where ".local" names stop at mDNS.
TEST(RemoteChecks, TheSystemLooksUpLocalNamesOnlyWhereTheyStayOnTheLink) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"hosts: files mdns4_minimal [NOTFOUND=return] dns", true},
      {"passwd: files\nhosts:\tfiles mdns_minimal [NOTFOUND=return] resolve dns # nss-mdns\n", true},
      {"hosts: files myhostname mdns4 [NOTFOUND=return] dns", true},
      {"hosts: files dns", false},
      {"hosts: files mdns4_minimal dns", false},
      {"hosts: files dns mdns4_minimal [NOTFOUND=return]", false},
      {"hosts: files resolve [!UNAVAIL=return] mdns4_minimal [NOTFOUND=return] dns", false},
      {"# hosts: files mdns4_minimal [NOTFOUND=return] dns\nhosts: files dns", false},
      {"", false},
  };
  for (const auto& [conf, on_link] : cases) EXPECT_EQ(hosts_line_keeps_local_names_on_link(conf), on_link) << conf;
  // Nothing but a ".local" name is ever looked up.
  EXPECT_EQ(system_local_name("example.org"), std::nullopt);
}

struct AdmitCase {
  std::string name;
  std::size_t bytes_limit, texts_limit;
  std::vector<std::string> texts;
  std::size_t kept;
  std::string reason;  // empty: all kept, nothing closed
};

TEST(Inbox, EveryTextCostsItsBytesAndACharge) {
  const std::size_t c = kInboxTextCharge;
  const std::vector<AdmitCase> cases = {
      {"within both bounds", 3 * (c + 1), 3, {"a", "b", "c"}, 3, ""},
      {"one text past the number", 1 << 20, 2, {"a", "b", "c"}, 2,
       "the session was closed: 2 received texts were not taken"},
      {"empty texts are charged too", 2 * c, 100, {"", "", ""}, 2,
       "the session was closed: received texts not taken passed " + std::to_string(2 * c) + " bytes"},
      {"a text past the cost", 10 + c, 100, {std::string(11, 'x')}, 0,
       "the session was closed: received texts not taken passed " + std::to_string(10 + c) + " bytes"},
  };
  for (const AdmitCase& k : cases) {
    SessionInner in;
    in.inbox_limit = k.bytes_limit;
    in.inbox_text_limit = k.texts_limit;
    in.open = true;
    bool closed = false;
    for (const std::string& t : k.texts) closed = closed || !admit_text(in, t);
    EXPECT_EQ(in.inbox.size(), k.kept) << k.name;
    EXPECT_EQ(closed, !k.reason.empty()) << k.name;
    EXPECT_EQ(in.inbox_full, closed) << k.name;
    EXPECT_EQ(in.open, !closed) << k.name;
    EXPECT_EQ(in.closed_reason, k.reason) << k.name;
    std::size_t cost = 0;
    for (const std::string& t : in.inbox) cost += t.size() + c;
    EXPECT_EQ(in.inbox_bytes, cost) << k.name;
  }
}

TEST(EngineConfig, IceServersFollowTheStunSetting) {
  auto builtin = NativePeerEngine::with_stun(true);
  ASSERT_TRUE(builtin) << builtin.error().text();
  const IceConfig on = (*builtin)->ice_config();
  ASSERT_EQ(on.ice_servers.size(), 1u);
  const IceServer& s = on.ice_servers.front();
  ASSERT_EQ(s.urls.size(), 3u);
  EXPECT_TRUE(s.urls[0].starts_with("stun:") && s.urls[0].ends_with(":19302"));
  EXPECT_TRUE(s.urls[1].starts_with("stun:") && s.urls[1].ends_with(":19302"));
  EXPECT_TRUE(s.urls[2].starts_with("stun:") && s.urls[2].ends_with(":3478"));
  EXPECT_EQ(s.username, "");
  EXPECT_EQ(s.credential, "");

  auto off = NativePeerEngine::with_stun(false);
  ASSERT_TRUE(off);
  EXPECT_TRUE((*off)->ice_config().ice_servers.empty());

  // The process-wide engine reads an injected list when it is made.
  ::setenv(kStunEnvVar, " stun:10.9.0.1:3478 , stun:10.9.0.2:3479", 1);
  auto injected = NativePeerEngine::create();
  ::unsetenv(kStunEnvVar);
  ASSERT_TRUE(injected);
  EXPECT_EQ((*injected)->ice_config().ice_servers.front().urls,
            (std::vector<std::string>{"stun:10.9.0.1:3478", "stun:10.9.0.2:3479"}));
}

TEST(EngineWithoutSessions, AnswersEveryOperation) {
  auto made = NativePeerEngine::with_stun(false);
  ASSERT_TRUE(made);
  NativePeerEngine& e = **made;
  auto sent = e.send("nobody", "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "channel: data channel is not open");
  EXPECT_EQ(e.buffered_amount("nobody"), 0u);
  EXPECT_EQ(e.wait_buffered_amount_low("nobody", 0), 0u);
  EXPECT_EQ(e.status("nobody"), idle_status());
  EXPECT_EQ(e.take_all_messages().dump(), "{}");
  e.reset("nobody");
  e.adopt_session("nobody", "other");
  e.adopt_session("same", "same");
  EXPECT_EQ(e.session_count(), 0u);
  for (const char* answer : {"not json", R"({"type":"answer","sdp":"v=0"})"}) {
    auto r = e.retry_remote("nobody", answer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "channel: no local session — create an offer first");
  }
}

}  // namespace
}  // namespace webrtc_core::native_peer
