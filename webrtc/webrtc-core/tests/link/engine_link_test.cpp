// Two engines in one process, linked over a veth pair in a private network
// namespace, and a bare webrtcbin that offers and answers the way other
// WebRTC stacks do.
#include "engine_pair.hpp"
#include "raw_peer.hpp"

namespace webrtc_core::native_peer::link_test {
namespace {

std::vector<std::string> setup_lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = sdp.find("a=setup:", pos)) != std::string::npos) {
    const std::size_t end = sdp.find_first_of("\r\n", pos);
    out.push_back(sdp.substr(pos + 8, end - pos - 8));
    pos = end;
  }
  return out;
}

TEST_F(EngineLink, OfferAndAnswerOpenTheApiChannelWithTheirRolesAndCandidates) {
  auto offer = a_->create_offer("b");
  ASSERT_TRUE(offer) << offer.error().text();
  Json offered = a_->status("b");
  EXPECT_TRUE(flag(offered, "hasSession"));
  EXPECT_EQ(str(offered, "dataChannel"), "connecting");
  EXPECT_FALSE(flag(offered, "open"));
  EXPECT_EQ(str(offered, "iceConnection"), "new");  // no transport yet

  auto answer = b_->accept_offer("a", *offer);
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_TRUE(a_->retry_remote("b", *answer));
  ASSERT_TRUE(wait_until([&] { return flag(a_->status("b"), "open") && flag(b_->status("a"), "open"); }, kLinkGuard));

  auto o = SignalingBundle::from_json(*offer);
  auto ans = SignalingBundle::from_json(*answer);
  ASSERT_TRUE(o && ans);
  EXPECT_TRUE(o->is_offer());
  EXPECT_EQ(ans->type, "answer");
  for (const auto& role : setup_lines(o->sdp)) EXPECT_EQ(role, "active");
  for (const auto& role : setup_lines(ans->sdp)) EXPECT_EQ(role, "passive");
  EXPECT_FALSE(setup_lines(o->sdp).empty());
  ASSERT_FALSE(o->ice.empty());
  for (const auto* b : {&*o, &*ans}) {
    for (const auto& c : b->ice) {
      EXPECT_TRUE(c.candidate.find(" 10.77.0.1 ") != std::string::npos ||
                  c.candidate.find(" 10.77.0.2 ") != std::string::npos)
          << c.candidate;
      EXPECT_TRUE(c.sdp_mid.has_value());
    }
  }
  EXPECT_GT(stun_.requests(), 0);
  for (const Json& s : {a_->status("b"), b_->status("a")}) {
    EXPECT_EQ(str(s, "connection"), "connected") << s.dump();
    EXPECT_EQ(str(s, "dtls"), "connected") << s.dump();
    EXPECT_TRUE(str(s, "iceConnection") == "connected" || str(s, "iceConnection") == "completed") << s.dump();
    EXPECT_EQ(str(s, "dataChannel"), "open");
    EXPECT_GT(s.find("iceCount")->as_uint(), 0u);
  }
}

TEST_F(EngineLink, TextsArriveOnceInOrderAndOversizeIsRefused) {
  connect();
  if (HasFatalFailure()) return;
  const std::vector<std::string> texts = {"first", "gr\u00fc\u00df \u4e2d\u6587 \U0001F600",
                                          std::string(65536, 'x'), "a\0b", "last"};
  for (const auto& t : texts) ASSERT_TRUE(a_->send("b", t)) << t.size();
  auto got = drain(*b_, "a", texts.size());
  EXPECT_TRUE(got == texts) << "got " << got.size() << " texts";

  // webrtcbin cannot send an empty message (SCTP refuses it and the channel
  // goes down): refused before it gets there, and the channel stays up.
  auto empty = a_->send("b", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "channel: an empty text cannot be sent");

  // Bytes that are not UTF-8 go as text with U+FFFD in their place.
  ASSERT_TRUE(a_->send("b", "bad \xff byte"));
  EXPECT_EQ(drain(*b_, "a", 1), std::vector<std::string>{"bad \xEF\xBF\xBD byte"});

  // One byte over the channel's limit: refused with the stack's word, never
  // delivered, and the channel goes on.
  auto over = a_->send("b", std::string(65537, 'y'));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().text().starts_with("channel: ")) << over.error().text();
  EXPECT_NE(over.error().message, "data channel is not open");
  ASSERT_TRUE(a_->send("b", "after"));
  EXPECT_EQ(drain(*b_, "a", 1), std::vector<std::string>{"after"});
  EXPECT_EQ(b_->take_all_messages().dump(), "{}");

  // The other way, and from two peers at once into one drain.
  ASSERT_TRUE(b_->send("a", "back"));
  EXPECT_EQ(drain(*a_, "b", 1), std::vector<std::string>{"back"});
  EXPECT_EQ(a_->wait_buffered_amount_low("b", 1 << 20), 0u);
}

TEST_F(EngineLink, SessionsMoveAndReplacedSessionsClose) {
  connect();
  if (HasFatalFailure()) return;
  SessionHandle first = a_->get("b");
  ASSERT_TRUE(first);

  // Moving keeps the link: texts from the peer now come under the new key,
  // and a session that stood under it is closed, not left running unread.
  auto standing = a_->new_pc();
  ASSERT_TRUE(standing);
  SessionHandle displaced = a_->insert_session("b2", *standing);
  a_->adopt_session("b", "b2");
  {
    std::lock_guard lock(displaced->mutex);
    EXPECT_EQ(str(status_snapshot(displaced->inner), "connection"), "closed");
  }
  EXPECT_FALSE(a_->get("b"));
  EXPECT_TRUE(flag(a_->status("b2"), "open"));
  ASSERT_TRUE(b_->send("a", "moved"));
  EXPECT_EQ(drain(*a_, "b2", 1), std::vector<std::string>{"moved"});
  ASSERT_TRUE(a_->send("b2", "from b2"));
  EXPECT_EQ(drain(*b_, "a", 1), std::vector<std::string>{"from b2"});

  // A session replaced under its key is closed, not left running unread.
  auto pc = a_->new_pc();
  ASSERT_TRUE(pc);
  a_->insert_session("b2", *pc);
  SessionInner old;
  {
    std::lock_guard lock(first->mutex);
    old.pc = first->inner.pc;
  }
  EXPECT_EQ(str(status_snapshot(old), "connection"), "closed");
  EXPECT_FALSE(flag(status_snapshot(old), "open"));
  Json fresh = a_->status("b2");
  EXPECT_EQ(str(fresh, "dataChannel"), "none");
  EXPECT_EQ(str(fresh, "connection"), "new");
  // The peer's channel goes once the closed end has gone quiet; the fresh
  // session answers a send as not open.
  auto sent = a_->send("b2", "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "channel: data channel is not open");
  a_->reset("b2");
  EXPECT_FALSE(a_->get("b2"));
  EXPECT_EQ(a_->status("b2"), idle_status());
}

TEST_F(EngineLink, BareWebrtcbinOfferIsAnsweredAndTextsPassBothWays) {
  quarn_test_net::RawPeer raw(quarn_test_net::kStunUrl);
  const std::string offer = raw.offer("chat");
  auto ob = SignalingBundle::from_json(offer);
  ASSERT_TRUE(ob);
  ASSERT_EQ(setup_lines(ob->sdp), std::vector<std::string>{"actpass"});
  auto answer = b_->accept_offer("raw", offer);
  ASSERT_TRUE(answer) << answer.error().text();
  // The answer says "passive", as peers expect, and the connection acts on
  // it: webrtcbin on its own would be the active end of an actpass offer.
  EXPECT_EQ(setup_lines(SignalingBundle::from_json(*answer)->sdp), std::vector<std::string>{"passive"});
  raw.accept_answer(*answer);
  ASSERT_TRUE(raw.wait_open(kLinkGuard));
  ASSERT_TRUE(wait_until([&] { return flag(b_->status("raw"), "open"); }, kLinkGuard)) << b_->status("raw").dump();

  ASSERT_TRUE(b_->send("raw", "to raw \u00e9"));
  EXPECT_EQ(raw.take(1, kTextGuard), std::vector<std::string>{"to raw \u00e9"});
  raw.send("to engine");
  raw.send_bytes("bytes \xc3\xa9");     // valid UTF-8 in a binary message
  raw.send_bytes("bad \xff byte");       // invalid byte: U+FFFD in its place
  EXPECT_EQ(drain(*b_, "raw", 3),
            (std::vector<std::string>{"to engine", "bytes \xc3\xa9", "bad \xEF\xBF\xBD byte"}));
}

TEST_F(EngineLink, PassiveOfferIsAnsweredActive) {
  quarn_test_net::RawPeer raw(quarn_test_net::kStunUrl);
  auto offer = *SignalingBundle::from_json(raw.offer("chat"));
  offer.sdp = sdp_set_setup(offer.sdp, "passive");
  auto answer = b_->accept_offer("raw", *offer.to_json());
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(setup_lines(SignalingBundle::from_json(*answer)->sdp), std::vector<std::string>{"active"});
  raw.accept_answer(*answer);
  ASSERT_TRUE(raw.wait_open(kLinkGuard));
  ASSERT_TRUE(wait_until([&] { return flag(b_->status("raw"), "open"); }, kLinkGuard)) << b_->status("raw").dump();
}

TEST_F(EngineLink, BareWebrtcbinAnswersOurOffer) {
  quarn_test_net::RawPeer raw(quarn_test_net::kStunUrl);
  auto offer = a_->create_offer("raw");
  ASSERT_TRUE(offer);
  const std::string answer = raw.answer(*offer);
  ASSERT_TRUE(a_->retry_remote("raw", answer));
  ASSERT_TRUE(wait_until([&] { return flag(a_->status("raw"), "open"); }, kLinkGuard)) << a_->status("raw").dump();
  ASSERT_TRUE(raw.wait_open(kLinkGuard));
  raw.send("hi");
  EXPECT_EQ(drain(*a_, "raw", 1), std::vector<std::string>{"hi"});
}

TEST_F(EngineLink, GatheringWaitAndLocalBundleWithoutDescription) {
  auto pc = a_->new_pc();
  ASSERT_TRUE(pc);
  SessionHandle s = a_->insert_session("lonely", *pc);
  auto none = local_bundle(s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "signaling: missing local description");
  // Nothing gathers on a connection without a description: the wait runs out.
  const auto t0 = std::chrono::steady_clock::now();
  wait_ice(gathering_complete(*pc), 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  // After an offer, gathering is complete and a new wait returns at once.
  ASSERT_TRUE(a_->create_offer("b"));
  SessionHandle offered = a_->get("b");
  PeerConnectionHandle opc;
  {
    std::lock_guard lock(offered->mutex);
    opc = offered->inner.pc;
  }
  // At once, not at a deadline no loaded machine reaches.
  const auto t1 = std::chrono::steady_clock::now();
  wait_ice(gathering_complete(opc), 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 60s);
}

struct BadOffer {
  std::string name;
  std::string offer;
  std::string error;  // display text's start
};

TEST_F(EngineLink, BadRemoteInputGetsItsErrorAndTheEngineStaysUsable) {
  auto good = a_->create_offer("b");
  ASSERT_TRUE(good);
  auto b = *SignalingBundle::from_json(*good);
  auto with_sdp = [&](std::string sdp) {
    SignalingBundle x = b;
    x.sdp = std::move(sdp);
    return *x.to_json();
  };
  auto with_candidate = [&](std::string c) {
    SignalingBundle x = b;
    x.ice.insert(x.ice.begin(), IceCandidateJson{std::move(c), std::string("0"), std::uint16_t{0}});
    return *x.to_json();
  };
  const std::vector<BadOffer> cases = {
      {"not json", "hello world", "json: "},
      {"sdp of words", with_sdp("hello world"), "signaling: invalid sdp"},
      {"sdp without media", with_sdp("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"), "signaling: invalid sdp"},
      {"candidate of words", with_candidate("hello"), "channel: invalid ice candidate"},
      {"candidate without typ", with_candidate("candidate:1 1 UDP 1 10.77.0.1 5000 host host"),
       "channel: invalid ice candidate"},
      {"candidate with a line break", with_candidate("candidate:1 1 UDP 1 10.77.0.1 5000 typ host\r\na=x"),
       "channel: invalid ice candidate"},
      {"unknown type", R"({"type":"pranswer","sdp":"v=0"})", "signaling: unknown bundle type"},
  };
  for (const BadOffer& c : cases) {
    auto r = b_->accept_offer("a", c.offer);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
  }
  // Answers go through the same checks; an answer without a session is
  // refused before it is read.
  auto no_session = a_->retry_remote("nobody", "not json");
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().text(), "channel: no local session — create an offer first");
  auto bad_answer = a_->retry_remote("b", with_sdp("hello"));
  ASSERT_FALSE(bad_answer);
  EXPECT_TRUE(bad_answer.error().text().starts_with("signaling: ")) << bad_answer.error().text();

  // A blank candidate is skipped and one with spaces before it passes.
  SignalingBundle spaced = b;
  spaced.ice.insert(spaced.ice.begin(), IceCandidateJson{"   ", std::nullopt, std::nullopt});
  spaced.ice.push_back(IceCandidateJson{"  " + b.ice.front().candidate, std::nullopt, std::uint16_t{0}});
  auto answer = b_->accept_offer("a", *spaced.to_json());
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_TRUE(a_->retry_remote("b", *answer));
  // The same answer again only adds its candidates.
  ASSERT_TRUE(a_->retry_remote("b", *answer));
  ASSERT_TRUE(wait_until([&] { return flag(a_->status("b"), "open") && flag(b_->status("a"), "open"); }, kLinkGuard));

  // A connection that never made an offer is not ready for an answer.
  auto pc = a_->new_pc();
  ASSERT_TRUE(pc);
  a_->insert_session("c", *pc);
  auto stable = a_->retry_remote("c", *answer);
  ASSERT_FALSE(stable);
  EXPECT_EQ(stable.error().text(), "channel: offer not ready (signaling stable)");
  // A session made by answering holds the offer: an answer only adds candidates.
  EXPECT_TRUE(b_->retry_remote("a", *answer));
}

TEST_F(EngineLink, SecondOfferReplacesTheFirstConnection) {
  auto first = a_->create_offer("b");
  SessionHandle s1 = a_->get("b");
  auto second = a_->create_offer("b");
  ASSERT_TRUE(first && second);
  SessionHandle s2 = a_->get("b");
  ASSERT_NE(s1, s2);
  {
    std::lock_guard lock(s1->mutex);
    EXPECT_EQ(str(status_snapshot(s1->inner), "connection"), "closed");
  }
  // An answer to the first offer meets the second connection in
  // have-local-offer and is applied to it.
  auto answer = b_->accept_offer("a", *first);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(a_->retry_remote("b", *answer));
}

TEST_F(EngineLink, FullInboxClosesTheSessionInsteadOfDroppingTexts) {
  constexpr std::size_t kLimit = 1 << 20;  // the bound works alike at any size
  a_->set_max_inbox_bytes(kLimit);
  connect();
  if (HasFatalFailure()) return;
  const std::string chunk(65536, 'z');
  const std::size_t fits = kLimit / (chunk.size() + kInboxTextCharge);
  std::size_t sent = 0;
  // B floods A, which does not drain; the send buffer is kept low.
  for (; sent < fits + 8; ++sent) {
    if (!b_->send("a", chunk)) break;
    b_->wait_buffered_amount_low("a", 1 << 20);
  }
  ASSERT_TRUE(wait_until([&] { return !flag(a_->status("b"), "open"); }, kLinkGuard)) << a_->status("b").dump();
  SessionHandle s = a_->get("b");
  ASSERT_TRUE(s);
  {
    std::lock_guard lock(s->mutex);
    EXPECT_TRUE(s->inner.inbox_full);
    EXPECT_EQ(s->inner.inbox.size(), fits);
  }
  // Sends are answered with why the session was closed.
  auto refused = a_->send("b", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "channel: the session was closed: received texts not taken passed " + std::to_string(kLimit) + " bytes");
  // What was kept is all there, whole.
  Json all = a_->take_all_messages();
  ASSERT_TRUE(all.find("b"));
  EXPECT_EQ(all.find("b")->size(), fits);
}

}  // namespace
}  // namespace webrtc_core::native_peer::link_test
