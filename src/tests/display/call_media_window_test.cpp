// A call's media in the real window, where the web view has WebRTC: the
// engine's mock camera and microphone, and a stand-in RTCPeerConnection of
// the test's installed in the head before the page's helper, so that the
// helper's script path runs. The call route's page starts the media once,
// plays the self view muted, plays the peer's media once its track arrives,
// starts nothing again on a re-render nor for a contact it cannot name, and
// the call's end stops the local tracks.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/state/call_controller.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/web_view_setup.hpp>
#include <support/json.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/virtual_dom.hpp>
#include <webview_host/app.hpp>
#include <webview_host/protocol.hpp>
#include <webview_host/runtime_bridge.hpp>

#include "ai_native/context.hpp"
#include "gui/assets.hpp"
#include "gui/contexts.hpp"
#include "gui/live.hpp"
#include "gui/route.hpp"
#include "gui/stylesheet.hpp"
#include "host_window.hpp"
#include "main_loop.hpp"
#include "snapshot.hpp"
#include "test_env.hpp"
#include "window_bench.hpp"

namespace webview_host_test {
void prepare_environment() {}
}  // namespace webview_host_test

namespace {

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using parlora_ui::call_state::CallPhase;
using support::Json;
using ui_runtime::Element;

// The stand-in: every connection is kept in `standIn.pcs`, gathering ends at
// once, tracks added are kept as senders, and `standIn.deliver` hands the
// first connection a remote track as the peer's media would arrive.
constexpr const char* kStandIn = R"JS(<script>
window.standIn = { pcs: [], gum: 0 };
window.RTCPeerConnection = class {
  constructor() {
    this.senders = [];
    this.signalingState = 'stable';
    this.connectionState = 'new';
    this.localDescription = null;
    this.remoteDescription = null;
    window.standIn.pcs.push(this);
  }
  createDataChannel(label) {
    this.channel = { label, readyState: 'connecting', send() {}, close() {} };
    return this.channel;
  }
  async createOffer() { return { type: 'offer', sdp: 'v=0 stand-in offer' }; }
  async createAnswer() { return { type: 'answer', sdp: 'v=0 stand-in answer' }; }
  async setLocalDescription(d) {
    this.localDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
    setTimeout(() => { if (this.onicecandidate) this.onicecandidate({ candidate: null }); }, 0);
  }
  async setRemoteDescription(d) { this.remoteDescription = d; this.signalingState = 'stable'; }
  async addIceCandidate() {}
  addTrack(track, stream) { const s = { track, stream }; this.senders.push(s); return s; }
  getSenders() { return this.senders.slice(); }
  removeTrack(sender) { this.senders = this.senders.filter((s) => s !== sender); }
  close() { this.connectionState = 'closed'; }
};
// Counts the page's asks for the camera and microphone; the peer's media
// come from the mock camera too, uncounted.
(() => {
  const devices = navigator.mediaDevices;
  const ask = devices.getUserMedia.bind(devices);
  devices.getUserMedia = (c) => { window.standIn.gum += 1; return ask(c); };
  window.standIn.ask = ask;
})();
window.standIn.deliver = async () => {
  const remote = await window.standIn.ask({ video: true, audio: true });
  window.standIn.remote = remote;
  const pc = window.standIn.pcs[0];
  pc.ontrack({ track: remote.getVideoTracks()[0], streams: [remote] });
};
</script>)JS";

constexpr std::uint64_t kAnn = 3;
constexpr const char* kAnnApiId = "ann-contact";

struct Held {
  std::string path;
  std::map<std::uint64_t, std::string> contact_ids;
  parlora_ui::state::AppState initial = parlora_ui::state::AppState::empty();
  parlora_ui::call_state::CallController calls;
  std::optional<gui::ClientCtx> client;
  std::optional<parlora_ui::CallControllerSignal> call_signal;
};

struct HostProps {
  std::shared_ptr<Held> held;
  friend bool operator==(const HostProps&, const HostProps&) = default;
};

// The session host's place for the routes: its contexts, the contact's
// engine name, then the router over the test's history.
Element Host(const HostProps& p) {
  const auto client = ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_client_ctx(); }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_dialog_flags(); }));
  (void)quarn_app::ai_native::provide_ai_ctx();
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_group_members_edit(); }));
  const auto held = p.held;
  ui_runtime::use_hook([client, held] {
    client.contact_ids.set(held->contact_ids);
    return 0;
  });
  p.held->client = client;
  return ui_runtime::component(ui_runtime::Router<gui::Route>, ui_runtime::RouterProps<gui::Route>{});
}

Element Root(const HostProps& p) {
  const auto held = p.held;
  ui_runtime::provide_context(std::shared_ptr<ui_runtime::History>(
      ui_runtime::use_hook([held] { return std::make_shared<ui_runtime::MemoryHistory>(held->path); })));
  ui_runtime::provide_context(lib::AppStateSignal(ui_runtime::use_signal_with([held] { return held->initial; })));
  held->call_signal = ui_runtime::provide_context(
      parlora_ui::CallControllerSignal(ui_runtime::use_signal_with([held] { return held->calls; })));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  for (const gui::HeadScript& s : gui::kHeadScripts) {
    if (s.src != quarn_client::assets::kWebrtcPeerJs) continue;
    ui_runtime::HeadAttributes attrs{{"type", "module"}, {"src", std::string(s.src)}};
    ui_runtime::use_head_script("", std::move(attrs));
  }
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(Host, p)});
}

class CallMediaWindow : public ::testing::Test {
 protected:
  // A window on the call page of contact `id`, whose call rings here;
  // `api_id` is the contact's name for the engine (none: unknown to it).
  void open(std::uint64_t id, std::optional<std::string> api_id) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    webview_host::install_event_converter();
    parlora_ui::data::models::Contact ann;
    ann.id = id;
    ann.display_name = "Ann";
    held_->initial.contacts.push_back(ann);
    held_->path = "/call/" + std::to_string(id) + "/video";
    if (api_id) held_->contact_ids[id] = *api_id;
    held_->calls.current = parlora_ui::call_state::CurrentCall{};
    held_->calls.current->contact_id = id;
    held_->calls.current->session = 1;
    // It rings here until the test has made the contact's session.
    held_->calls.current->phase = static_cast<std::uint8_t>(CallPhase::Incoming);
    held_->calls.current->video = true;
    held_->calls.current->camera_on = true;
    auto dom = std::make_unique<ui_runtime::VirtualDom>(Root, HostProps{held_});
    auto tree = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.title = "Quarn";
    config.with_menu(std::nullopt);
    config.with_custom_head(std::string(kStandIn) + "<style>" + std::string(gui::app_stylesheet()) + "</style>");
    app_ = std::make_unique<webview_host::HostApp>(tree, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    ASSERT_NE(app_->main_window(), nullptr);
    WebKitWebView* view = app_->main_window()->view();
    parlora_ui::web_view_setup::setup_web_view(view, std::string(webview_host::kScheme));
    g_object_set(webkit_web_view_get_settings(view), "enable-mock-capture-devices", TRUE, nullptr);
    ASSERT_TRUE(webview_host_test::run_until(
        [&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); }, 60000));
  }
  void TearDown() override {
    if (app_) webview_host_test::close_host(app_, exit_code_);
  }

  Json page(const std::string& script) { return webview_host_test::eval_in_page(*app_, script); }
  void answer() {
    held_->call_signal->with_mut([](parlora_ui::call_state::CallController& c) {
      c.current->phase = static_cast<std::uint8_t>(CallPhase::Active);
    });
  }
  // Turns the window's loop for `ms`.
  static void turn(int ms) { webview_host_test::run_until([] { return false; }, ms); }
  int asks() {
    const Json n = page("return window.standIn.gum;");
    return n.is_number() ? static_cast<int>(n.as_int()) : -1;
  }
  bool wait_for_value(const std::function<Json()>& read, const std::string& want, int timeout_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read() == Json(want)) return true;
      turn(50);
    }
    return false;
  }
  bool wait_for(const std::string& expression, int timeout_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (page("return " + expression + ";") == Json(true)) return true;
      webview_host_test::run_until([] { return false; }, 50);
    }
    return false;
  }

  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

// A video element's state: whether it has a stream, its tracks live, muted,
// playing with a picture.
constexpr const char* kVideoState = R"JS(
const v = document.getElementById(arguments[0]);
if (!v) return 'none';
const s = v.srcObject;
if (!s) return 'no stream';
const live = s.getTracks().filter((t) => t.readyState === 'live').length;
return [live + ' live of ' + s.getTracks().length, v.muted ? 'muted' : 'sound',
        !v.paused && v.readyState >= 2 && v.videoWidth > 0 ? 'playing' : 'waiting'].join(', ');
)JS";

TEST_F(CallMediaWindow, TheCallPagePlaysTheCameraAndThePeersTrackAndTheEndStopsThem) {
  open(kAnn, std::string(kAnnApiId));
  ASSERT_TRUE(wait_for("typeof window.WebrtcPeer?.createOffer === 'function' && "
                       "document.body.textContent.includes('Incoming call')"))
      << page("return document.body.innerHTML.slice(0, 2000);").dump();
  // The contact's session, as its live link made it; the camera stays off
  // while the call rings.
  const Json offered = page("return await window.WebrtcPeer.createOffer('" + std::string(kAnnApiId) + "');");
  ASSERT_TRUE(offered.is_string() && offered.as_string().find("stand-in offer") != std::string::npos) << offered.dump();
  EXPECT_EQ(asks(), 0);

  // Answered: the self view plays the mock camera, muted, and its tracks go
  // to the connection; the peer's element waits for its media.
  answer();
  const auto self_state = [&] { return page(std::string(kVideoState).replace(0, 0, "arguments[0] = 'quarn-self-video';")); };
  const auto remote_state = [&] { return page(std::string(kVideoState).replace(0, 0, "arguments[0] = 'quarn-remote-video';")); };
  ASSERT_TRUE(wait_for_value(self_state, "2 live of 2, muted, playing")) << self_state().dump();
  EXPECT_EQ(page("return window.standIn.pcs[0].senders.map((s) => s.track.kind).sort().join(',');"), Json("audio,video"));
  EXPECT_EQ(remote_state(), Json("no stream"));

  // The peer's track arrives: the remote element plays it, with sound.
  EXPECT_EQ(page("await window.standIn.deliver(); return true;"), Json(true));
  EXPECT_TRUE(wait_for_value(remote_state, "2 live of 2, sound, playing")) << remote_state().dump();

  // Re-renders of the page (the call's clock, the microphone) ask for
  // nothing again.
  for (std::uint32_t second : {1u, 2u, 3u}) {
    held_->call_signal->with_mut([second](parlora_ui::call_state::CallController& c) {
      c.current->elapsed_secs = second;
      c.current->mic_muted = second % 2 == 1;
    });
    turn(300);
  }
  EXPECT_EQ(asks(), 1);
  EXPECT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(),
                                               std::filesystem::path(QUARN_SCREENSHOTS) / "call-media.png"));

  // Hanging up stops this device's tracks and leaves the connection without them.
  EXPECT_EQ(page("window.standIn.local = window.standIn.pcs[0].senders.map((s) => s.track);"
                 " return window.standIn.local.every((t) => t.readyState === 'live');"),
            Json(true));
  const Json ended = page("const b = Array.from(document.querySelectorAll('button'))"
                          ".find((e) => e.textContent.trim() === 'End');"
                          " if (!b) return 'no End button'; b.click(); return true;");
  ASSERT_EQ(ended, Json(true));
  EXPECT_TRUE(wait_for("window.standIn.pcs[0].senders.length === 0 && "
                       "window.standIn.local.every((t) => t.readyState === 'ended')"))
      << page("return window.standIn.local.map((t) => t.readyState).join(',');").dump();
  EXPECT_EQ(asks(), 1);
}

TEST_F(CallMediaWindow, AContactTheEngineCannotNameGetsNoMedia) {
  open(9, std::nullopt);
  ASSERT_TRUE(wait_for("typeof window.WebrtcPeer?.createOffer === 'function' && "
                       "document.body.textContent.includes('Incoming call')"));
  // Even with a session under some name, the answered call opens no camera.
  EXPECT_TRUE(page("return await window.WebrtcPeer.createOffer('9');").is_string());
  answer();
  ASSERT_TRUE(wait_for("!!document.getElementById('quarn-self-video')"));
  turn(1000);
  EXPECT_EQ(asks(), 0);
}

}  // namespace
