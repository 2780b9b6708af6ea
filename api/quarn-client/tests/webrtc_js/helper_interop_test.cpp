// The page's helper against the native engine: node runs "webrtc-peer.js"
// with npm werift 0.25.2 as its RTCPeerConnection, a peer process runs the
// native engine, and both live in a network namespace this program makes
// (a veth pair and a STUN responder of its own; needs root, else skipped).
// The helper is driven by the facade's own expressions and its answers are
// read by the facade's decoder.
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"
#include "quarn_test_skip.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../line_process.hpp"
#include "private_net.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "support/json.hpp"

namespace quarn_client::webrtc_js {
namespace {

namespace fs = std::filesystem;
using quarn_client::testing::LineProcess;
using support::Json;
using namespace std::chrono_literals;

const fs::path kWerift = fs::path(QUARN_NPM_CACHE) / "werift-0.25.2";
std::string g_skip;

// The helper in node: each call is one facade expression.
class NodeHelper {
 public:
  NodeHelper()
      : p_({"node", QUARN_SOURCE_DIR "/api/quarn-client/tests/webrtc_js/helper_host.js", kWerift.string(),
            QUARN_SOURCE_DIR "/api/quarn-client/assets/webrtc-peer.js"}) {}
  EvalOutcome eval(const std::string& expr, std::chrono::milliseconds limit = 30s) {
    Json r = p_.call(Json::object({{"expr", Json(expr)}}), limit);
    const Json* t = r.find("text");
    if (t == nullptr || !t->is_string()) return std::unexpected(std::string("no answer"));
    return decode_eval_result(t->as_string());
  }
  Json status(const std::string& peer) {
    auto r = eval(expression::peer_status(peer));
    EXPECT_TRUE(r) << r.error();
    auto j = support::parse_json(r.value_or("null"));
    EXPECT_TRUE(j) << r.value_or("");
    return j ? *j : Json();
  }
  Json drain() {
    auto r = eval(expression::take_all_messages());
    EXPECT_TRUE(r);
    auto j = support::parse_json(r.value_or("{}"));
    return j ? *j : Json::object();
  }

 private:
  LineProcess p_;
};

// The peer program on the native engine.
class EnginePeer {
 public:
  EnginePeer() : p_({QUARN_WEBRTC_PEER_PROGRAM}, {std::string("QUARN_WEBRTC_STUN=") + quarn_test_net::kStunUrl}) {}
  Json op(std::string name, std::vector<std::pair<std::string, Json>> args = {}) {
    Json cmd = Json::object({{"op", Json(std::move(name))}});
    for (auto& [k, v] : args) cmd.push(k, std::move(v));
    return p_.call(std::move(cmd));
  }
  std::string text(const Json& r) {
    const Json* t = r.find("text");
    return t != nullptr && t->is_string() ? t->as_string() : std::string();
  }
  bool open(const std::string& peer) {
    // The answer is kept: a member found in a temporary would dangle.
    const Json answer = op("status", {{"peer", Json(peer)}});
    const Json* s = answer.find("status");
    return s != nullptr && js_session_open(*s);
  }

 private:
  LineProcess p_;
};

// The waits' limits are hang guards only: the helper and the engine link in
// about a second (kLinkGuard is ten times what a loaded two-core machine
// takes), and texts cross an open link in milliseconds.
constexpr std::chrono::seconds kLinkGuard = 30s;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

std::string setup_role(const std::string& bundle) {
  auto j = support::parse_json(bundle);
  if (!j || !j->find("sdp")) return "";
  const std::string& sdp = j->find("sdp")->as_string();
  const auto at = sdp.find("a=setup:");
  return at == std::string::npos ? "" : sdp.substr(at + 8, sdp.find_first_of("\r\n", at) - at - 8);
}

std::vector<std::string> texts() {
  return {"it's \"quoted\"",    "back\\slash \\n",           "cr\rlf\n",
          "sep\u2028par\u2029", "gr\u00fc\u00df \U0001F600", std::string(60000, 'x')};
}

// Drains `get` until the texts under `key` are `want`, in order.
template <typename Drain>
void expect_texts(Drain drain, const std::string& key, const std::vector<std::string>& want) {
  std::vector<std::string> got;
  wait_until(
      [&] {
        Json all = drain();
        for (const auto& [k, list] : all.members()) {
          EXPECT_EQ(k, key);
          for (const Json& t : list.items()) got.push_back(t.as_string());
        }
        return got.size() >= want.size();
      },
      20s);
  EXPECT_EQ(got, want);
}

class HelperInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) {
      QUARN_SKIP_OR_FAIL() << g_skip;
    }
    ASSERT_TRUE(helper_.eval(expression::set_peer_ice("eng", quarn_test_net::kStunUrl, false)));
  }
  NodeHelper helper_;
  EnginePeer engine_;
};

TEST_F(HelperInterop, HelperOffersAndTheEngineAnswers) {
  auto offer = helper_.eval(expression::create_offer("eng"));
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(setup_role(*offer), "actpass") << "sent as its WebRTC made it";
  Json answer = engine_.op("accept_offer", {{"peer", Json("helper")}, {"text", Json(*offer)}});
  ASSERT_TRUE(answer.find("ok") && answer.find("ok")->as_bool()) << answer.dump();
  ASSERT_TRUE(helper_.eval(expression::accept_answer(engine_.text(answer), "eng")));
  ASSERT_TRUE(wait_until([&] { return js_session_open(helper_.status("eng")) && engine_.open("helper"); }, kLinkGuard));

  // The status object: JSON text with its twelve members.
  const Json status = helper_.status("eng");
  const std::vector<std::pair<std::string, Json::Kind>> members = {
      {"hasSession", Json::Kind::Bool},   {"iceGathering", Json::Kind::String}, {"iceConnection", Json::Kind::String},
      {"connection", Json::Kind::String}, {"dtls", Json::Kind::String},         {"dataChannel", Json::Kind::String},
      {"iceCount", Json::Kind::UInt},     {"open", Json::Kind::Bool},           {"hasLocal", Json::Kind::Bool},
      {"hasShare", Json::Kind::Bool},     {"hasRemote", Json::Kind::Bool},      {"hasRemoteShare", Json::Kind::Bool}};
  ASSERT_EQ(status.size(), members.size()) << status.dump();
  for (const auto& [key, kind] : members) {
    ASSERT_NE(status.find(key), nullptr) << key;
    EXPECT_EQ(status.find(key)->kind(), kind) << key;
  }
  EXPECT_EQ(status.find("connection")->as_string(), "connected");
  EXPECT_EQ(status.find("dataChannel")->as_string(), "open");
  EXPECT_GT(status.find("iceCount")->as_uint(), 0u);
  EXPECT_TRUE(js_has_session(status));

  // Texts both ways, unchanged and in order.
  for (const auto& t : texts()) EXPECT_EQ(helper_.eval(expression::dc_send(t, "eng")), EvalOutcome("ok"));
  expect_texts([&] { return *engine_.op("take").find("messages"); }, "helper", texts());
  for (const auto& t : texts()) {
    EXPECT_TRUE(engine_.op("send", {{"peer", Json("helper")}, {"text", Json(t)}}).find("ok")->as_bool());
  }
  expect_texts([&] { return helper_.drain(); }, "eng", texts());
  EXPECT_EQ(helper_.drain().dump(), "{}") << "a drain empties what it returns";

  // The send buffer: a number, and a wait that ends at or below the mark.
  auto amount = helper_.eval(expression::buffered_amount("eng"));
  ASSERT_TRUE(amount);
  EXPECT_EQ(*amount, std::to_string(read_unsigned_decimal(*amount)));
  auto low = helper_.eval(expression::wait_buffered_amount_low("eng", 0));
  ASSERT_TRUE(low) << low.error();
  EXPECT_EQ(*low, "0");

  // Refused at once, so the host's 'ok' means queued.
  EXPECT_EQ(helper_.eval(expression::dc_send("", "eng")), EvalOutcome(std::unexpect, "an empty text cannot be sent"));
  auto big = helper_.eval(expression::dc_send(std::string(300000, 'y'), "eng"));
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("maximum message size"), std::string::npos) << big.error();
  EXPECT_EQ(helper_.eval(expression::dc_send("x", "nobody")), EvalOutcome(std::unexpect, "data channel is not open"));

  // The session moves to another id, connection and all.
  EXPECT_EQ(helper_.eval(expression::adopt_session("eng", "contact-1")), EvalOutcome("ok"));
  EXPECT_FALSE(js_has_session(helper_.status("eng")));
  EXPECT_TRUE(js_session_open(helper_.status("contact-1")));
  EXPECT_EQ(helper_.eval(expression::adopt_session("__pair__", "contact-1")), EvalOutcome("ok"));
  EXPECT_TRUE(js_session_open(helper_.status("contact-1"))) << "adopting nothing changes nothing";
  EXPECT_TRUE(engine_.op("send", {{"peer", Json("helper")}, {"text", Json("after the move")}}).find("ok")->as_bool());
  expect_texts([&] { return helper_.drain(); }, "contact-1", {"after the move"});

  // Reset forgets the connection; the engine sees its channel go.
  EXPECT_EQ(helper_.eval(expression::reset_peer("contact-1")), EvalOutcome("ok"));
  EXPECT_FALSE(js_has_session(helper_.status("contact-1")));
  EXPECT_TRUE(wait_until([&] { return !engine_.open("helper"); }, 60s));
}

TEST_F(HelperInterop, EngineOffersAndTheHelperAnswers) {
  Json offer = engine_.op("offer", {{"peer", Json("helper")}});
  ASSERT_TRUE(offer.find("ok") && offer.find("ok")->as_bool()) << offer.dump();
  auto answer = helper_.eval(expression::accept_offer(engine_.text(offer), "eng"));
  ASSERT_TRUE(answer) << answer.error();
  Json applied = engine_.op("accept_answer", {{"peer", Json("helper")}, {"text", Json(*answer)}});
  ASSERT_TRUE(applied.find("ok") && applied.find("ok")->as_bool()) << applied.dump();
  ASSERT_TRUE(wait_until([&] { return js_session_open(helper_.status("eng")) && engine_.open("helper"); }, kLinkGuard));

  for (const auto& t : texts()) {
    EXPECT_TRUE(engine_.op("send", {{"peer", Json("helper")}, {"text", Json(t)}}).find("ok")->as_bool());
  }
  expect_texts([&] { return helper_.drain(); }, "eng", texts());
  for (const auto& t : texts()) EXPECT_EQ(helper_.eval(expression::dc_send(t, "eng")), EvalOutcome("ok"));
  expect_texts([&] { return *engine_.op("take").find("messages"); }, "helper", texts());

  // An answer applied again is told apart as already applied.
  auto again = helper_.eval(expression::accept_answer(*answer, "eng"));
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().empty());
}

}  // namespace
}  // namespace quarn_client::webrtc_js

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  using quarn_client::webrtc_js::g_skip;
  using quarn_client::webrtc_js::kWerift;
  // Installed before the namespace is made: inside it nothing reaches the registry.
  std::string why;
  if (!quarn_testing::npm_install_once(kWerift, "werift@0.25.2", "", "node_modules/werift/package.json", why))
    g_skip = why;
  if (g_skip.empty() && !quarn_test_net::enter_private_network(why)) g_skip = "no private network: " + why;
  quarn_test_net::StunResponder stun;
  if (g_skip.empty() && !stun.start(why)) g_skip = why;
  return RUN_ALL_TESTS();
}
