// The facade on the page's helper in the real web view: every expression
// reaches a recording stub of `window.WebrtcPeer` with its arguments in the
// helper's order and unchanged, every kind of page answer gives an outcome,
// and the readiness wait hears the page. The native engine cannot start in
// this program, so nothing switches to it.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facade_window.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "quarn_client_assets.hpp"

namespace std {
// Outcomes print as their text in failures.
template <typename T>
void PrintTo(const expected<T, string>& r, ostream* os) {
  if (!r) {
    *os << "error \"" << r.error() << "\"";
  } else if constexpr (is_same_v<T, void>) {
    *os << "success";
  } else {
    *os << "\"" << *r << "\"";
  }
}
}  // namespace std

namespace quarn_client::webrtc_js {
namespace {

using quarn_client::testing::FacadeWindow;
using support::Json;
using namespace std::chrono_literals;

// Records every call as [method, ...arguments] in window.calls and answers
// what window.answers says (else 'ok').
constexpr const char* kStubHead = R"(<script>
window.calls = [];
window.answers = {};
window.RTCPeerConnection = function () {};
window.installStub = () => {
  const methods = ['createOffer', 'acceptOffer', 'acceptAnswer', 'setPeerIce', 'status', 'send',
    'takeAllMessages', 'bufferedAmount', 'waitBufferedAmountLow', 'reset', 'adoptSession', 'startMicCam',
    'stopMedia', 'attach'];
  window.WebrtcPeer = {};
  for (const m of methods) {
    window.WebrtcPeer[m] = (...args) => {
      window.calls.push([m, ...args]);
      const a = window.answers[m];
      return a ? a(...args) : 'ok';
    };
  }
};
window.installStub();
</script>)";

std::string tricky(const std::string& tag) { return tag + " it's \"q\" back\\slash \\n cr\rlf\n sep\u2028 end"; }

class StubPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = new FacadeWindow(kStubHead); }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(using_native());
    w().run_script(
        "window.installStub(); window.calls = []; window.answers = {};"
        "window.RTCPeerConnection = function () {};");
  }
  void TearDown() override { EXPECT_FALSE(using_native()); }
  FacadeWindow& w() { return *window_; }
  Json calls() { return support::parse_json(w().page("JSON.stringify(window.calls)").as_string()).value(); }
  static FacadeWindow* window_;
};
FacadeWindow* StubPage::window_ = nullptr;

TEST_F(StubPage, EveryExpressionReachesTheHelperWithItsArgumentsInOrder) {
  const std::string k = tricky("peer");
  const std::string t = tricky("text");
  const std::string bundle = R"({"type":"offer","sdp":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n","ice":[]})" + tricky("");
  w().run_script(
      "window.answers.createOffer = (id) => 'offer for ' + id;"
      "window.answers.acceptOffer = (b, id) => Promise.resolve('answer for ' + id);"
      "window.answers.acceptAnswer = () => Promise.resolve({ any: 'value' });"
      "window.answers.status = () => JSON.stringify({ hasSession: true, open: true });"
      "window.answers.takeAllMessages = () => JSON.stringify({ [" +
      std::string("'") + escape_js_string(k) + "']: ['" + escape_js_string(t) +
      "'] });"
      "window.answers.bufferedAmount = () => 321;"
      "window.answers.waitBufferedAmountLow = () => Promise.resolve(16000);"
      "window.answers.adoptSession = () => undefined;");
  struct Case {
    std::string name;
    std::function<bool()> run;  // the facade's call and its outcome
    Json call;
  };
  auto a = [](std::vector<Json> v) { return Json::array(std::move(v)); };
  const std::vector<Case> cases = {
      {"create_offer", [&] { return w().run(create_offer(k)) == TextReply("offer for " + k); },
       a({Json("createOffer"), Json(k)})},
      {"accept_offer", [&] { return w().run(accept_offer(k, bundle)) == TextReply("answer for " + k); },
       a({Json("acceptOffer"), Json(bundle), Json(k)})},
      {"accept_answer", [&] { return w().run(accept_answer(k, bundle)) == Done(); },
       a({Json("acceptAnswer"), Json(bundle), Json(k)})},
      {"set_peer_ice", [&] { return w().run(set_peer_ice(k, "stun:10.0.0.1:3478", true)) == Done(); },
       a({Json("setPeerIce"), Json(k), Json("stun:10.0.0.1:3478"), Json(true)})},
      {"set_peer_ice without a server", [&] { return w().run(set_peer_ice(k, "", false)) == Done(); },
       a({Json("setPeerIce"), Json(k), Json(""), Json(false)})},
      {"peer_open", [&] { return w().run(peer_open(k)) == true; }, a({Json("status"), Json(k)})},
      {"dc_send", [&] { return w().run(dc_send(k, t)) == Done(); }, a({Json("send"), Json(t), Json(k)})},
      {"take_all_messages",
       [&] {
         auto got = w().run(take_all_messages());
         return got && got->find(k) != nullptr && got->find(k)->items().at(0) == Json(t);
       },
       a({Json("takeAllMessages")})},
      {"buffered_amount", [&] { return w().run(buffered_amount(k)) == 321u; }, a({Json("bufferedAmount"), Json(k)})},
      {"wait_buffered_amount_low", [&] { return w().run(wait_buffered_amount_low(k, 16384)) == 16000u; },
       a({Json("waitBufferedAmountLow"), Json(k), Json(16384)})},
      {"reset_peer", [&] { return w().run(reset_peer(k)); }, a({Json("reset"), Json(k)})},
      {"adopt_session", [&] { return w().run(adopt_session("__pair__", k)) == Done(); },
       a({Json("adoptSession"), Json("__pair__"), Json(k)})},
      {"start_mic_cam with video", [&] { return w().run(start_mic_cam(k, true)) == Done(); },
       a({Json("startMicCam"), Json::object({{"audio", Json(true)}, {"video", Json(true)}}), Json(k)})},
      {"start_mic_cam without video", [&] { return w().run(start_mic_cam(k, false)) == Done(); },
       a({Json("startMicCam"), Json::object({{"audio", Json(true)}, {"video", Json(false)}}), Json(k)})},
      {"stop_media", [&] { return w().run(stop_media(k)) == Done(); }, a({Json("stopMedia"), Json(k)})},
      {"attach_video", [&] { return w().run(attach_video("quarn-remote-video", "remote", k)) == Done(); },
       a({Json("attach"), Json("quarn-remote-video"), Json("remote"), Json(k)})},
  };
  for (const auto& c : cases) {
    w().run_script("window.calls = [];");
    EXPECT_TRUE(c.run()) << c.name;
    const Json got = calls();
    ASSERT_EQ(got.size(), 1u) << c.name << ": " << got.dump();
    EXPECT_EQ(got.items()[0], c.call) << c.name;
  }
}

TEST_F(StubPage, EveryKindOfPageAnswerGivesAnOutcome) {
  struct Case {
    std::string answer;  // the stub's createOffer body
    TextReply want;
  };
  const std::vector<Case> cases = {
      {"throw new Error('boom')", TextReply(std::unexpect, "boom")},
      {"return Promise.reject(new Error('rejected'))", TextReply(std::unexpect, "rejected")},
      {"return Promise.reject('plain reason')", TextReply(std::unexpect, "plain reason")},
      {"throw new Error('')", TextReply(std::unexpect, "Error")},
      {"return '__ERR__:marked by the page'", TextReply(std::unexpect, "marked by the page")},
      {"return '__ERR__:'", TextReply(std::unexpect, "")},
      {"return ' __ERR__:x'", TextReply(" __ERR__:x")},
      {"return undefined", TextReply("")},
      {"return null", TextReply("")},
      {"return 42", TextReply("42")},
      {"return Promise.resolve(true)", TextReply("true")},
      {"return [1, 2]", TextReply("1,2")},
      {"return {}", TextReply("[object Object]")},
  };
  for (const auto& c : cases) {
    w().run_script("window.answers.createOffer = () => { " + c.answer + "; };");
    EXPECT_EQ(w().run(create_offer("p")), c.want) << c.answer;
  }
  // A helper without the method: the page's TypeError text.
  w().run_script("delete window.WebrtcPeer.reset; delete window.WebrtcPeer.stopMedia;");
  auto missing = w().run(stop_media("p"));
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_NE(missing->error().find("stopMedia"), std::string::npos) << missing->error();
  EXPECT_TRUE(w().run(reset_peer("p")));
  // No helper at all.
  w().run_script("delete window.WebrtcPeer;");
  auto none = w().run(create_offer("p"));
  ASSERT_TRUE(none && !none->has_value());
  EXPECT_NE(none->error().find("WebrtcPeer"), std::string::npos) << none->error();
}

TEST_F(StubPage, AMethodThatNeverSettlesTimesOut) {
  // Nothing holds the promise the script awaits: the script's channel must
  // still live until the host gives up.
  w().run_script("window.answers.createOffer = () => new Promise(() => {});");
  const auto started = std::chrono::steady_clock::now();
  auto got = w().run(js_eval_timed(expression::create_offer("p"), 300));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(got, EvalOutcome(std::unexpect, std::string(kEvalTimeoutText)));
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 30s) << "a hang guard: the timeout ends it";
}

TEST_F(StubPage, StatusAndDrainReadOnlyJsonText) {
  struct Case {
    std::string answer;
    bool has_status, open;
  };
  const std::vector<Case> cases = {
      {"JSON.stringify({ hasSession: true, open: true })", true, true},
      {"Promise.resolve(JSON.stringify({ hasSession: true, open: false }))", true, false},
      {"({ hasSession: true, open: true })", false, false},  // an object, not JSON text
      {"'{\"open\":\"true\"}'", true, false},
      {"'not json'", false, false},
      {"Promise.reject(new Error('x'))", false, false},
  };
  for (const auto& c : cases) {
    w().run_script("window.answers.status = () => " + c.answer + ";");
    auto status = w().run(peer_status("p"));
    ASSERT_TRUE(status) << c.answer;
    EXPECT_EQ(status->has_value(), c.has_status) << c.answer;
    EXPECT_EQ(w().run(peer_open("p")), c.open) << c.answer;
  }
  for (const std::string answer : {"({ p: ['x'] })", "'garbage'", "Promise.reject(new Error('x'))"}) {
    w().run_script("window.answers.takeAllMessages = () => " + answer + ";");
    auto drained = w().run(take_all_messages());
    ASSERT_TRUE(drained) << answer;
    EXPECT_EQ(drained->dump(), "{}") << answer;
  }
  w().run_script("window.answers.takeAllMessages = () => '[1,2]';");
  EXPECT_EQ(w().run(take_all_messages())->dump(), "[1,2]");
}

TEST_F(StubPage, WaitForALowBufferReadsDigitsOnly) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"1024", 1024}, {"'+7'", 7}, {"-1", 0}, {"12.5", 0}, {"'abc'", 0}, {"'18446744073709551616'", 0},
  };
  for (const auto& [answer, want] : cases) {
    w().run_script("window.answers.waitBufferedAmountLow = () => Promise.resolve(" + answer + ");");
    EXPECT_EQ(w().run(wait_buffered_amount_low("p", 16384)), want) << answer;
  }
  // Without the method the wait fails at once and one reading is taken.
  w().run_script(
      "delete window.WebrtcPeer.waitBufferedAmountLow; window.answers.bufferedAmount = () => 5;"
      "window.calls = [];");
  EXPECT_EQ(w().run(wait_buffered_amount_low("p", 16384)), 5u);
  const Json got = calls();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got.items()[0], Json::array({Json("bufferedAmount"), Json("p")}));
  // A reading that is not a number is 0.
  w().run_script("window.answers.bufferedAmount = () => undefined;");
  EXPECT_EQ(w().run(buffered_amount("p")), 0u);
}

TEST_F(StubPage, ProxyPeerIsOptional) {
  EXPECT_EQ(w().run(js_eval_string(proxy_peer_expression("x"))), EvalOutcome(""));
  w().run_script("window.quarnSetProxyPeer = (id) => { window.proxyPeer = id; return 'set'; };");
  const std::string k = tricky("proxy");
  EXPECT_TRUE(w().run(set_proxy_peer(k)));
  EXPECT_EQ(w().page("window.proxyPeer"), Json(k));
  w().run_script("delete window.quarnSetProxyPeer;");
}

TEST_F(StubPage, ReadinessHearsTheHelperOrItsAbsence) {
  // A helper that appears after 500 ms is heard as it appears, long before
  // a deadline that no loaded machine reaches.
  w().run_script("delete window.WebrtcPeer; setTimeout(() => window.installStub(), 500);");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(w().run(wait_for_webrtc_status(60000)), WebrtcPeerReady::Ready);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 60s) << "before the deadline";
  EXPECT_FALSE(using_native());

  // No helper: the deadline passes, and the engine cannot start.
  struct Case {
    std::string page;
    WebrtcPeerReady::Value want;
  };
  for (const Case& c : {Case{"window.RTCPeerConnection = function () {};", WebrtcPeerReady::NoHelper},
                        Case{"delete window.RTCPeerConnection;", WebrtcPeerReady::NoRtc}}) {
    w().run_script("delete window.WebrtcPeer; " + c.page);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(w().run(wait_for_webrtc_status(1000)), c.want) << c.page;
    took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 950ms) << c.page;
    EXPECT_LT(took, 10s) << "a hang guard: the deadline ends the wait; " << c.page;
  }
  // A helper without the page's WebRTC answers at once, not at the deadline.
  w().run_script("window.installStub(); delete window.RTCPeerConnection;");
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(w().run(wait_for_webrtc_status(60000)), WebrtcPeerReady::NoRtc);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST_F(StubPage, ABrokenEvaluationChannelIsAnErrorNotAHang) {
  // The page's query channel gone: the host's script fails to start.
  w().run_script("window.savedCreateQuery = window.createQuery; delete window.createQuery;");
  auto got = w().run(js_eval_timed("1", 5000));
  w().run_script("window.createQuery = window.savedCreateQuery;");
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->has_value());
  EXPECT_NE(got->error(), kEvalTimeoutText);
  EXPECT_TRUE(got->error().starts_with("evaluation failed: ")) << got->error();
}

// The real helper served as the application serves it, with a stand-in for
// the page's RTCPeerConnection so the helper is taken.
TEST(RealHelper, LoadsAsAnAssetAndAnswersWithoutAConnection) {
  FacadeWindow w(std::string("<script>window.RTCPeerConnection = function () {};</script>"
                             "<script type=\"module\" src=\"") +
                 std::string(quarn_client::assets::kWebrtcPeerJs) + "\"></script>");
  EXPECT_EQ(w.run(wait_for_webrtc_status(2000)), WebrtcPeerReady::Ready);
  EXPECT_FALSE(using_native());
  const std::string k = tricky("peer");
  auto status = w.run(peer_status(k));
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ((*status)->dump(),
            R"({"hasSession":false,"iceGathering":"none","iceConnection":"none","connection":"none","dtls":"none",)"
            R"("dataChannel":"none","iceCount":0,"open":false,"hasLocal":false,"hasShare":false,"hasRemote":false,)"
            R"("hasRemoteShare":false})");
  EXPECT_EQ(w.run(dc_send(k, "x")), Done(std::unexpect, "data channel is not open"));
  EXPECT_EQ(w.run(take_all_messages())->dump(), "{}");
  EXPECT_EQ(w.run(buffered_amount(k)), 0u);
  EXPECT_EQ(w.run(wait_buffered_amount_low(k, 0)), 0u);
  EXPECT_EQ(w.run(adopt_session("__pair__", k)), Done());
  EXPECT_EQ(w.run(set_peer_ice(k, "stun:10.77.0.1:3478", false)), Done());
  EXPECT_TRUE(w.run(reset_peer(k)));
  // The stand-in cannot make a connection: the helper's error comes back.
  auto offer = w.run(create_offer(k));
  ASSERT_TRUE(offer);
  EXPECT_FALSE(offer->has_value());
  EXPECT_TRUE(w.screenshot(std::filesystem::path(QUARN_BINARY_DIR) / "api" / "quarn-client" / "screenshots" /
                           "webrtc-helper-page.png"));
}

}  // namespace
}  // namespace quarn_client::webrtc_js
