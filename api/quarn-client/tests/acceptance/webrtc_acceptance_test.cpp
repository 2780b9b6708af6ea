// Two processes of the test peer on the process-wide engine, linked over a
// veth pair in a network namespace this test makes, with its own STUN
// responder: one offer, one answer, texts from plain threads, a peer that
// vanishes, many offer/reset cycles, and an engine that cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../line_process.hpp"
#include "private_net_env.hpp"
#include "raw_peer.hpp"
#include "support/json.hpp"
#include "webrtc_core/signaling.hpp"

namespace {

using namespace std::chrono_literals;
using support::Json;

// One peer process, spoken to over its stdin and stdout.
class PeerProcess {
 public:
  // The third argument is the line that ends the peer's read loop: on op "quit" it stops reading,
  // joins the commands still running and exits.
  explicit PeerProcess(std::vector<std::string> extra_env = {})
      : proc_({QUARN_WEBRTC_PEER_PROGRAM}, with_stun(std::move(extra_env)), R"({"op":"quit"})") {}

  Json call(Json cmd, std::chrono::milliseconds limit = 30s) {
    // The peer runs commands on separate threads, so replies may come back out of order; the id
    // ties this wait to its own command.
    const std::uint64_t id = send_command(std::move(cmd));
    return wait_reply(id, limit);
  }
  // Posting without waiting lets a test keep several commands running in one peer at once, as the
  // flood test does with "collect" and "flood".
  std::uint64_t send_command(Json cmd) { return proc_.post(std::move(cmd)); }
  // A timeout marks the test as failed but does not stop it: the caller goes on with an empty
  // object, which s() reads as "" and b() as false.
  Json wait_reply(std::uint64_t id, std::chrono::milliseconds limit = 30s) {
    if (auto r = proc_.reply(id, limit)) return std::move(*r);
    ADD_FAILURE() << "no reply to command " << id;
    return Json::object();
  }
  void kill9() { proc_.kill9(); }

  // Shorthands.
  Json op(std::string name, std::vector<std::pair<std::string, Json>> args = {}) {
    Json cmd = Json::object({{"op", Json(std::move(name))}});
    for (auto& [k, v] : args) cmd.push(k, std::move(v));
    return call(std::move(cmd));
  }
  // The peer nests the status under its own key beside the reply's id. The value is copied out
  // before the temporary reply is destroyed.
  Json status(const std::string& peer) { return *op("status", {{"peer", Json(peer)}}).find("status"); }

 private:
  static std::vector<std::string> with_stun(std::vector<std::string> extra_env) {
    // The test's own responder is set for each peer, also when a test passes no extra variables;
    // the caller's entries follow it.
    extra_env.insert(extra_env.begin(), std::string("QUARN_WEBRTC_STUN=") + quarn_test_net::kStunUrl);
    return extra_env;
  }

  quarn_client::testing::LineProcess proc_;
};

// A missing key and a value of another type both read as "", so a comparison fails with a message
// instead of dereferencing null.
std::string s(const Json& j, std::string_view k) {
  const Json* v = j.find(k);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}
// Missing, null and non-boolean values all count as false.
bool b(const Json& j, std::string_view k) {
  const Json* v = j.find(k);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// The waits' limits below are hang guards only: a link opens in about a
// second (kLinkGuard is ten times what a loaded two-core machine takes), a
// text crosses an open one in milliseconds (kTextGuard).
constexpr std::chrono::seconds kLinkGuard = 30s;
constexpr std::chrono::seconds kTextGuard = 10s;

// Polls until the predicate holds. It is called no more once it has returned true, so predicates
// that drain messages, as those around "take" do, may have side effects. A call can outlast the
// limit by one step and the time the predicate takes.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds step = 50ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  // One last look after the deadline catches a change that came during the final sleep, and means
  // even a limit of zero checks once.
  return pred();
}

// The JSON as a user pastes it: broken over lines.
std::string with_line_breaks(const std::string& json) {
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    out.push_back(json[i]);
    // A break follows each 61st character, in turn LF and CRLF: i = 60 is even and gives "\n", i =
    // 121 is odd and gives "\r\n". The count ignores the JSON's structure, so a break may fall
    // inside a quoted value.
    if (i % 61 == 60) out += (i % 2 == 0) ? "\n" : "\r\n";
  }
  return out;
}

// Collects the DTLS role from each "a=setup:" line in order. For "a=setup:active\r\n" at pos 0,
// end is 14 and the role is the 14 - 0 - 8 = 6 characters after the prefix. If the last line has
// no line end, substr stops at the end of the text and the next find ends the loop.
std::vector<std::string> setup_roles(const std::string& sdp) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = sdp.find("a=setup:", pos)) != std::string::npos) {
    const std::size_t end = sdp.find_first_of("\r\n", pos);
    out.push_back(sdp.substr(pos + 8, end - pos - 8));
    pos = end;
  }
  return out;
}

// Fixture for the tests that open real links. The network check stands before the responder is
// started, and each test gets a responder of its own.
class Acceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_SKIP_WITHOUT_PRIVATE_NETWORK();
    std::string why;
    ASSERT_TRUE(stun_.start(why)) << why;
  }

  // Steps 1 and 2: the offer as a code, the answer pasted with line breaks,
  // and the status on both sides at each step.
  void connect(PeerProcess& a, PeerProcess& pb) {
    // Neither side may know the other yet, so a test that has already used a peer must leave the
    // names "a" and "b" unused before calling this.
    for (const Json& idle : {a.status("b"), pb.status("a")}) {
      EXPECT_FALSE(b(idle, "hasSession")) << idle.dump();
      EXPECT_EQ(s(idle, "dataChannel"), "none");
    }
    // Peer names are local labels: the first process calls the other "b", while the second calls
    // it "a". Neither name has to match anything on the far side.
    Json offer = a.op("offer", {{"peer", Json("b")}});
    ASSERT_TRUE(b(offer, "ok")) << offer.dump();
    auto bundle = webrtc_core::SignalingBundle::from_json(s(offer, "text"));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->type, "offer");
    // Our own offers fix the role as "active" instead of leaving the choice to the answerer,
    // unlike the bare peer's "actpass" further down.
    for (const auto& role : setup_roles(bundle->sdp)) EXPECT_EQ(role, "active");
    // The candidates must already be in the offer, because the peer has no command for passing on
    // later ones.
    ASSERT_FALSE(bundle->ice.empty());
    for (const auto& c : bundle->ice) {
      EXPECT_TRUE(c.candidate.find(" 10.77.0.1 ") != std::string::npos ||
                  c.candidate.find(" 10.77.0.2 ") != std::string::npos)
          << c.candidate;
    }
    // Making an offer already creates the session; its channel stays "connecting" until the answer
    // has been accepted and the link is up.
    Json offered = a.status("b");
    EXPECT_TRUE(b(offered, "hasSession"));
    EXPECT_EQ(s(offered, "dataChannel"), "connecting");
    EXPECT_FALSE(b(offered, "open"));

    auto code = bundle->to_qr_payload();
    ASSERT_TRUE(code);
    ASSERT_TRUE(code->starts_with("kq1:"));
    // The search starts at 4 to skip "kq1:". What follows must be in the URL-safe base64 alphabet,
    // without "=" padding.
    EXPECT_EQ(code->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
              std::string::npos);
    // The offer travels as a code, which the peer turns back into JSON, and the answer travels as
    // broken-up JSON, so one connection covers both ways of handing a bundle over.
    Json answer = pb.op("accept_offer", {{"peer", Json("a")}, {"text", Json(*code)}});
    ASSERT_TRUE(b(answer, "ok")) << answer.dump();
    Json accepted = a.op("accept_answer", {{"peer", Json("b")}, {"text", Json(with_line_breaks(s(answer, "text")))}});
    ASSERT_TRUE(b(accepted, "ok")) << accepted.dump();
    // The two ends may open at different moments, so both are polled; texts sent before that could
    // be refused.
    ASSERT_TRUE(wait_until([&] { return b(a.status("b"), "open") && b(pb.status("a"), "open"); }, kLinkGuard))
        << a.status("b").dump() << "\n" << pb.status("a").dump();
    for (const Json& st : {a.status("b"), pb.status("a")}) {
      EXPECT_EQ(s(st, "connection"), "connected") << st.dump();
      EXPECT_EQ(s(st, "dtls"), "connected") << st.dump();
      // Both ICE states mean a working path: "connected" while checks may still be going on,
      // "completed" once they are done.
      EXPECT_TRUE(s(st, "iceConnection") == "connected" || s(st, "iceConnection") == "completed") << st.dump();
      EXPECT_GT(st.find("iceCount")->as_uint(), 0u);
    }
    // At least one request must have reached this test's responder.
    EXPECT_GT(stun_.requests(), 0);
  }

  quarn_test_net::StunResponder stun_;
};

TEST_F(Acceptance, OfferAnswerStatusTextsAndOversize) {
  PeerProcess a, pb;
  connect(a, pb);
  // A failed ASSERT inside connect() only returns from connect(), so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;

  // 200 texts each way from two threads per side while a third drains.
  const Json flood = Json::object({{"op", Json("flood")}, {"count", Json(100)}, {"threads", Json(2)}});
  // The count and threads must equal those of the flood, as the collector expects 2 * 100 = 200
  // texts and rebuilds each one to compare. Its own limit of 60 s is shorter than the 90 s waited
  // below, so a stalled run still answers with its reason.
  const Json collect = Json::object(
      {{"op", Json("collect")}, {"count", Json(100)}, {"threads", Json(2)}, {"timeout_ms", Json(60000)}});
  // Takes the command by value, so the shared template stays without a peer and can serve both
  // sides.
  auto with_peer = [](Json j, const char* peer) {
    j.push("peer", Json(peer));
    return j;
  };
  // The collectors are posted ahead of the floods so that draining can go on while texts arrive.
  const auto ca = a.send_command(with_peer(collect, "b"));
  const auto cb = pb.send_command(with_peer(collect, "a"));
  const auto fa = a.send_command(with_peer(flood, "b"));
  const auto fb = pb.send_command(with_peer(flood, "a"));
  for (auto [peer, id] : {std::pair{&a, fa}, std::pair{&pb, fb}}) {
    Json r = peer->wait_reply(id, 90s);
    EXPECT_TRUE(b(r, "ok")) << r.dump();
  }
  for (auto [peer, id] : {std::pair{&a, ca}, std::pair{&pb, cb}}) {
    Json r = peer->wait_reply(id, 90s);
    EXPECT_TRUE(b(r, "ok")) << r.dump();
    // "second" is what one more take returned after the collector had finished; "{}" means no
    // extra or repeated text was waiting.
    EXPECT_EQ(s(r, "second"), "{}");
  }

  // One byte over the limit: the stack's refusal as a channel error; the
  // peer never sees it and the next text arrives.
  Json over = a.op("send", {{"peer", Json("b")}, {"text", Json(std::string(65537, 'y'))}});
  // 65537 bytes is one more than the largest flood text, which went through at 65536.
  EXPECT_FALSE(b(over, "ok"));
  EXPECT_TRUE(s(over, "error").starts_with("channel: ")) << s(over, "error");
  // The refusal must be about the size: an error saying the channel is closed would pass the
  // prefix check above for the wrong reason.
  EXPECT_NE(s(over, "error"), "channel: data channel is not open");
  ASSERT_TRUE(b(a.op("send", {{"peer", Json("b")}, {"text", Json("next")}}), "ok"));
  std::vector<std::string> got;
  wait_until(
      [&] {
        Json m = *pb.op("take").find("messages");
        if (const Json* l = m.find("a")) {
          // Texts are added up over the polls, and the comparison below wants "next" alone, so an
          // oversize text that slipped through ahead of it would show.
          for (const Json& t : l->items()) got.push_back(t.as_string());
        }
        return !got.empty();
      },
      kTextGuard);
  EXPECT_EQ(got, std::vector<std::string>{"next"});
}

TEST_F(Acceptance, BareWebrtcbinOffersActpassAndOurEngineAnswers) {
  PeerProcess pb;
  quarn_test_net::RawPeer raw(quarn_test_net::kStunUrl);
  const std::string offer = raw.offer("chat");
  // Checked first because the rest depends on it: only an "actpass" offer leaves the role for our
  // engine to choose.
  ASSERT_EQ(setup_roles(webrtc_core::SignalingBundle::from_json(offer)->sdp), std::vector<std::string>{"actpass"});
  Json answer = pb.op("accept_offer", {{"peer", Json("raw")}, {"text", Json(offer)}});
  ASSERT_TRUE(b(answer, "ok")) << answer.dump();
  // "passive" leaves the raw peer to start the DTLS handshake.
  EXPECT_EQ(setup_roles(webrtc_core::SignalingBundle::from_json(s(answer, "text"))->sdp),
            std::vector<std::string>{"passive"});
  raw.accept_answer(s(answer, "text"));
  ASSERT_TRUE(raw.wait_open(kLinkGuard));
  // The raw peer being open says nothing yet about our side, whose state has to be asked for
  // separately before it can send.
  ASSERT_TRUE(wait_until([&] { return b(pb.status("raw"), "open"); }, kLinkGuard)) << pb.status("raw").dump();
  ASSERT_TRUE(b(pb.op("send", {{"peer", Json("raw")}, {"text", Json("to raw")}}), "ok"));
  EXPECT_EQ(raw.take(1, kTextGuard), std::vector<std::string>{"to raw"});
  raw.send("to engine");
  std::string got;
  wait_until(
      [&] {
        Json m = *pb.op("take").find("messages");
        // Messages are filed under the name this side gave the peer, here "raw".
        if (const Json* l = m.find("raw")) got = l->items().front().as_string();
        return !got.empty();
      },
      kTextGuard);
  EXPECT_EQ(got, "to engine");
}

TEST_F(Acceptance, VanishedPeerIsReportedFailed) {
  PeerProcess a, pb;
  connect(a, pb);
  if (HasFatalFailure()) return;
  // A hard kill skips the peer's quit path, so the other side gets no farewell and has to conclude
  // from silence that the peer is gone.
  pb.kill9();
  const auto killed = std::chrono::steady_clock::now();
  // Giving up on a silent peer takes far longer than opening a link, hence the wider limit and the
  // slower polling.
  ASSERT_TRUE(wait_until([&] { return s(a.status("b"), "connection") == "failed"; }, 90s, 500ms))
      << a.status("b").dump();
  std::fprintf(stderr, "failure seen %lld s after the kill\n",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - killed).count()));
  Json st = a.status("b");
  EXPECT_FALSE(b(st, "open")) << st.dump();
  Json sent = a.op("send", {{"peer", Json("b")}, {"text", Json("anyone?")}});
  // After the failure a send is turned down with the very text that the oversize test rules out.
  EXPECT_EQ(s(sent, "error"), "channel: data channel is not open");
}

TEST_F(Acceptance, OfferResetCyclesLeaveNothingBehindAndSessionsMove) {
  PeerProcess a, pb;
  // Warm up: the first offer starts GStreamer's own threads.
  ASSERT_TRUE(b(a.op("cycles", {{"peer", Json("x")}, {"count", Json(3)}}), "ok"));
  // Gives the warm-up's last pipelines time to wind down, so that they inflate the baseline less.
  std::this_thread::sleep_for(500ms);
  Json before = a.op("resources");
  // Uses call() directly because op() has no way to raise the 30 s limit, and 200 cycles may take
  // longer.
  Json cycles = a.call(Json::object({{"op", Json("cycles")}, {"peer", Json("x")}, {"count", Json(200)}}), 300s);
  ASSERT_TRUE(b(cycles, "ok")) << cycles.dump();
  // Stopped pipelines let go of their sockets and threads within moments;
  // one that kept them would hold them for good (a hang guard only). What
  // the warm-up was still letting go of when counted may be gone by now.
  Json after;
  // Descriptors may not grow at all, threads by at most 2: from 12 threads, 14 passes and 15 does
  // not. Something kept by each cycle would add about 200. The last sample stays in "after" for
  // the checks below.
  const auto left_go = [&] {
    after = a.op("resources");
    return after.find("fds")->as_uint() <= before.find("fds")->as_uint() &&
           after.find("threads")->as_uint() <= before.find("threads")->as_uint() + 2;
  };
  // The result is ignored since the expectations below repeat both conditions and print the
  // numbers.
  wait_until(left_go, kLinkGuard, 200ms);
  std::fprintf(stderr, "after 200 offer and reset cycles: %s (before: %s)\n", after.dump().c_str(),
               before.dump().c_str());
  EXPECT_LE(after.find("fds")->as_uint(), before.find("fds")->as_uint()) << before.dump() << " " << after.dump();
  EXPECT_LE(after.find("threads")->as_uint(), before.find("threads")->as_uint() + 2)
      << before.dump() << " " << after.dump();

  // The same process must still open a real link after all those cycles; they used the name "x",
  // so "b" is still free.
  connect(a, pb);
  if (HasFatalFailure()) return;
  // The open session is renamed on this side alone. The other peer still calls us "a" and is not
  // told.
  ASSERT_TRUE(b(a.op("adopt", {{"old", Json("b")}, {"new", Json("b2")}}), "ok"));
  EXPECT_FALSE(b(a.status("b"), "hasSession"));
  EXPECT_TRUE(b(a.status("b2"), "open"));
  ASSERT_TRUE(b(pb.op("send", {{"peer", Json("a")}, {"text", Json("moved")}}), "ok"));
  std::string got;
  wait_until(
      [&] {
        Json m = *a.op("take").find("messages");
        // A text sent after the move must be filed under the new name.
        if (const Json* l = m.find("b2")) got = l->items().front().as_string();
        return !got.empty();
      },
      kTextGuard);
  EXPECT_EQ(got, "moved");
  ASSERT_TRUE(b(a.op("send", {{"peer", Json("b2")}, {"text", Json("still here")}}), "ok"));
}

// Needs no fixture, since no link is ever opened. Each command must still get an answer in a
// process whose engine cannot start.
TEST(AcceptanceWithoutPlugins, EngineErrorIsAnsweredAndNothingBreaks) {
  // The process id in the name keeps runs side by side from sharing one registry file.
  const std::string scratch =
      (std::filesystem::temp_directory_path() / ("qwrtc-registry-" + std::to_string(::getpid()) + ".bin")).string();
  {
    // The separate registry file keeps GStreamer from using the plugin list cached for the user,
    // which could still name webrtcbin. The block destroys the peer object before the file is
    // removed.
    PeerProcess p({"GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH_1_0=", "GST_REGISTRY_1_0=" + scratch});
    Json ensure = p.op("ensure");
    EXPECT_FALSE(b(ensure, "ok"));
    EXPECT_TRUE(s(ensure, "error").starts_with("channel: ")) << ensure.dump();
    EXPECT_NE(s(ensure, "error").find("webrtcbin"), std::string::npos) << ensure.dump();
    EXPECT_FALSE(b(p.op("active"), "active"));
    // Without an engine the status is null, whereas connect() gets an object that says there is no
    // session.
    EXPECT_TRUE(p.op("status", {{"peer", Json("b")}}).find("status")->is_null());
    EXPECT_EQ(p.op("take").find("messages")->dump(), "{}");
    EXPECT_EQ(p.op("buffered", {{"peer", Json("b")}}).find("amount")->as_uint(), 0u);
    // With no channel there is nothing to wait for, so even a threshold of 0 must return within
    // the call's limit.
    EXPECT_EQ(p.op("wait_low", {{"peer", Json("b")}, {"threshold", Json(0)}}).find("amount")->as_uint(), 0u);
    EXPECT_TRUE(b(p.op("reset", {{"peer", Json("b")}}), "ok"));
    Json offer = p.op("offer", {{"peer", Json("b")}});
    EXPECT_TRUE(s(offer, "error").starts_with("channel: ")) << offer.dump();
    // Tried again on the next call, with the same answer.
    EXPECT_FALSE(b(p.op("ensure"), "ok"));
  }
  // It is no error if the peer never wrote the file: remove() then just returns false.
  std::filesystem::remove(scratch);
}

}  // namespace
