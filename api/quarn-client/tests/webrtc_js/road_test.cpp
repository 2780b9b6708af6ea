// The application road: in a network namespace this program makes (needs
// root, else skipped) with its own X server inside it, a real window loads
// the real helper; the web view has no RTCPeerConnection, so the readiness
// wait starts the native engine and every call goes native, connecting to a
// second process whose facade answers the offer.
#include "quarn_test_paths.hpp"
#include "quarn_test_skip.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "facade_window.hpp"
#include "../line_process.hpp"
#include "private_net.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "quarn_client_assets.hpp"
#include "webview_host/webview.hpp"
#include "xvfb.hpp"

namespace quarn_client::webrtc_js {
namespace {

using quarn_client::testing::FacadeWindow;
using quarn_client::testing::LineProcess;
using support::Json;
using namespace std::chrono_literals;

std::string g_skip;

std::vector<std::string> texts() {
  return {"it's 'single' and \"double\"", "back\\slash \\' \\n", "cr\r", "lf\n", "both\r\n", "mixed\n\r'\\\"end"};
}

TEST(ApplicationRoad, ReadinessSwitchesToTheEngineAndPeersTalk) {
  if (!g_skip.empty()) {
    QUARN_SKIP_OR_FAIL() << g_skip;
  }
  FacadeWindow w(std::string("<script type=\"module\" src=\"") + std::string(quarn_client::assets::kWebrtcPeerJs) +
                 "\"></script>");
  ASSERT_EQ(w.page("typeof RTCPeerConnection"), Json("undefined")) << "this web view was measured without WebRTC";

  // The second process starts first: its engine leaves GStreamer's plugin
  // registry written in the scratch cache, so the timing below is ours.
  LineProcess bob({QUARN_FACADE_PEER_PROGRAM}, {std::string("QUARN_WEBRTC_STUN=") + quarn_test_net::kStunUrl});
  Json ready = bob.call(Json::object({{"op", Json("wait")}}));
  EXPECT_EQ(ready.find("ready") ? ready.find("ready")->as_string() : "", "Ready") << ready.dump();
  EXPECT_TRUE(ready.find("native") && ready.find("native")->as_bool()) << ready.dump();

  // Before the switch the helper is asked, and it has no WebRTC to offer with.
  EXPECT_FALSE(using_native());
  EXPECT_EQ(w.run(create_offer("dave")), TextReply(std::unexpect, "this web view has no RTCPeerConnection"));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(w.run(wait_for_webrtc_status(2000)), WebrtcPeerReady::Ready);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // A hang guard: the switch takes about the 2 s deadline plus the engine's
  // start, which a loaded machine may stretch, but never by a minute.
  EXPECT_LT(waited, 60s) << waited.count() << " ms";
  EXPECT_TRUE(using_native());
  EXPECT_EQ(w.page("typeof window.WebrtcPeer.createOffer"), Json("function")) << "the page loaded the helper";

  const int evaluated = w.evaluations();
  EXPECT_EQ(w.run(set_peer_ice("bob", "stun:10.77.0.1:3478", true)), Done());
  EXPECT_EQ(w.evaluations(), evaluated) << "the native path evaluates nothing";

  // The native flows' own errors come back as their texts.
  struct Case {
    std::string name;
    std::function<std::string()> error;
    std::string starts;
  };
  const std::vector<Case> errors = {
      {"offer not JSON", [&] { return w.run(accept_offer("carol", "not json"))->error(); }, "json: "},
      {"offer of an unknown type",
       [&] { return w.run(accept_offer("carol", R"({"type":"pranswer","sdp":"v=0\r\n","ice":[]})"))->error(); },
       "signaling: unknown bundle type pranswer"},
      {"answer to an offer asked of the helper before the switch",
       [&] { return w.run(accept_answer("dave", R"({"type":"answer","sdp":"v=0\r\n","ice":[]})"))->error(); },
       "channel: no local session"},
      {"send to a peer never seen", [&] { return w.run(dc_send("erin", "x"))->error(); },
       "channel: data channel is not open"},
  };
  for (const auto& c : errors) EXPECT_TRUE(c.error().starts_with(c.starts)) << c.name << ": " << c.error();
  auto idle = w.run(peer_status("erin"));
  ASSERT_TRUE(idle && idle->has_value()) << "an unknown peer has the idle status, not nothing";
  EXPECT_FALSE(js_has_session(**idle));
  EXPECT_EQ(w.run(peer_open("erin")), false);
  EXPECT_EQ(w.run(wait_buffered_amount_low("erin", 0)), 0u);

  auto offer = w.run(create_offer("bob"));
  ASSERT_TRUE(offer && offer->has_value()) << (offer ? offer->error() : "no reply");
  Json answer =
      bob.call(Json::object({{"op", Json("accept_offer")}, {"peer", Json("alice")}, {"text", Json(**offer)}}));
  ASSERT_TRUE(answer.find("ok") && answer.find("ok")->as_bool()) << answer.dump();
  EXPECT_EQ(w.run(accept_answer("bob", answer.find("text")->as_string())), Done());
  ASSERT_TRUE(FacadeWindow::pump_until(
      [&] {
        return w.run(peer_open("bob")) == true &&
               bob.call(Json::object({{"op", Json("open")}, {"peer", Json("alice")}})).find("open")->as_bool();
      },
      20000));
  auto status = w.run(peer_status("bob"));
  ASSERT_TRUE(status && status->has_value());
  EXPECT_TRUE(js_has_session(**status));

  // Texts both ways, through both facades.
  for (const auto& t : texts()) EXPECT_EQ(w.run(dc_send("bob", t)), Done()) << t;
  std::vector<std::string> at_bob;
  FacadeWindow::pump_until(
      [&] {
        Json m = *bob.call(Json::object({{"op", Json("take")}})).find("messages");
        if (const Json* list = m.find("alice")) {
          for (const Json& t : list->items()) at_bob.push_back(t.as_string());
        }
        return at_bob.size() >= texts().size();
      },
      20000);
  EXPECT_EQ(at_bob, texts());
  for (const auto& t : texts()) {
    Json sent = bob.call(Json::object({{"op", Json("send")}, {"peer", Json("alice")}, {"text", Json(t)}}));
    EXPECT_TRUE(sent.find("ok") && sent.find("ok")->as_bool()) << sent.dump();
  }
  std::vector<std::string> at_alice;
  FacadeWindow::pump_until(
      [&] {
        auto m = w.run(take_all_messages());
        if (!m) return false;
        for (const auto& [key, list] : m->members()) {
          EXPECT_EQ(key, "bob");
          for (const Json& t : list.items()) at_alice.push_back(t.as_string());
        }
        return at_alice.size() >= texts().size();
      },
      20000);
  EXPECT_EQ(at_alice, texts());
  EXPECT_EQ(w.run(take_all_messages())->dump(), "{}");
  EXPECT_EQ(w.run(wait_buffered_amount_low("bob", 16384)).value_or(1u << 30) <= 16384, true);

  // No media on this engine; the pairing session takes its contact's id.
  EXPECT_EQ(w.run(start_mic_cam("bob", true)), Done(std::unexpect, std::string(kNoMediaText)));
  EXPECT_EQ(w.run(attach_video("quarn-self-video", "local", "bob")), Done(std::unexpect, std::string(kNoMediaText)));
  EXPECT_EQ(w.run(stop_media("bob")), Done());
  EXPECT_EQ(w.run(adopt_session("__pair__", "bob")), Done());
  EXPECT_EQ(w.run(peer_open("bob")), true);
  EXPECT_EQ(w.evaluations(), evaluated);
  EXPECT_TRUE(w.screenshot(std::filesystem::path(QUARN_BINARY_DIR) / "api" / "quarn-client" / "screenshots" /
                           "webrtc-application-road.png"));
}

}  // namespace
}  // namespace quarn_client::webrtc_js

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  using quarn_client::webrtc_js::g_skip;
  std::string why;
  // The namespace first, before any thread: the X server, the web view's
  // processes and the second peer all start inside it.
  if (!quarn_test_net::enter_private_network(why)) {
    g_skip = "no private network: " + why;
    return RUN_ALL_TESTS();
  }
  quarn_test_net::StunResponder stun;
  if (!stun.start(why)) g_skip = why;
  setenv("QUARN_WEBRTC_STUN", quarn_test_net::kStunUrl, 1);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  const webview_host_test::ScratchFolders folders("/tmp/quarn-webrtc-road-XXXXXX");
  if (!folders.made()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const std::string served(quarn_client::assets::kWebrtcPeerJs);
  const std::string name = served.substr(std::string("/assets/").size());
  const auto assets = webview_host::executable_folder() / "assets";
  std::filesystem::create_directories(assets);
  std::filesystem::copy_file(std::filesystem::path(QUARN_ASSETS_DIR) / name, assets / name,
                             std::filesystem::copy_options::overwrite_existing);
  return RUN_ALL_TESTS();
}
