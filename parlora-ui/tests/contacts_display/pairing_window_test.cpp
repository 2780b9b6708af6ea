// The pairing panel, the scanner and the login form in the real web view
// under the test's own X server, with the page's QR decoder scripts: codes
// read back from screenshots with zbarimg, a picture handed to the upload
// input, the clipboard read back with xclip, Enter typed with xdotool, and
// WebKit's stand-in camera for the scanner's stop.
#include "quarn_test_paths.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <ui_runtime/document.hpp>

#include "../contacts/qr_tools.hpp"
#include "../contacts/real_codes.hpp"
#include "../display/clipboard_reader.hpp"
#include "host_window.hpp"
#include "main_loop.hpp"
#include "parlora_ui/components/connectivity.hpp"
#include "parlora_ui/components/pairing.hpp"
#include "parlora_ui/web_view_setup.hpp"
#include "parlora_ui_scan_assets.hpp"
#include "support/encoding.hpp"
#include "webview_host/app.hpp"
#include "snapshot.hpp"
#include "webview_host/runtime_bridge.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
using namespace parlora_ui;
using namespace parlora_ui::components;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

using webview_host_test::run_until;

struct Harness {
  bool contacts_screen = false;
  std::string phase = "share_invite";
  std::string payload;
  std::vector<std::string> codes;
  std::vector<long> stopped_before_code;  // stop marks the page held when each code arrived
  int copied = 0;
  int copy_errors = 0;
  int submits = 0;
  std::vector<nav::NavTarget> went;
};

struct RootProps {
  std::shared_ptr<Harness> h;
  friend bool operator==(const RootProps& a, const RootProps& b) { return a.h == b.h; }
};

ui_runtime::Task<void> check_stop_marks(std::shared_ptr<Harness> h) {
  const ui_runtime::Evaluator ev = ui_runtime::eval(
      "return Object.keys(window).filter((k) => k.startsWith('__qrScanStop_') && k.endsWith('Stopped') && "
      "window[k] === true).length;");
  auto r = co_await ev.join();
  h->stopped_before_code.push_back(r && r->is_number() ? static_cast<long>(r->as_float()) : -1);
}

state::AppState contacts_state() {
  state::AppState s = state::AppState::empty();
  const char* names[] = {"Ann \u00c5berg", "bob", "Bob", "Cy", "Dee"};
  const char* statuses[] = {"pending", " Live\n", "Failed", "Active", "Connecting"};
  for (std::uint64_t i = 1; i <= 5; ++i) {
    data::models::Contact c;
    c.id = i;
    c.display_name = names[i - 1];
    c.avatar = "\U0001F464";
    c.color_seed = i;
    c.status = statuses[i - 1];
    c.git_url = "https://git.example/" + std::to_string(i) + ".git";
    c.git_enabled = c.tor_enabled = c.webrtc_enabled = true;
    s.contacts.push_back(c);
  }
  s.contacts[2].devices = {{"dev-1", "<b>Laptop</b>", "linux", "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion"}};
  s.contacts[2].peer_profile_id = "prof-4f2a";
  s.contacts[2].git_mailbox = "https://bob:tok@git.example/bob.git";
  s.list_width = 340;
  return s;
}

Element ContactsScreen(const RootProps& p) {
  const auto hs = p.h;
  const auto app = ui_runtime::use_signal_with([] { return contacts_state(); });
  ui_runtime::provide_context(app);
  ContactDetailsBuilder details(3, ContactSourceMode::Git, ModeHandler([](ContactSourceMode) {}), true);
  details.on_git_enabled(FlagHandler([](bool) {}));
  return h("main").cls("h-screen").child(component(
      ContactsLayout, ContactsLayoutProps{nav::NavTarget::Contact(3), std::nullopt, VoidHandler([] {}),
                                          IdHandler([](std::uint64_t) {}),
                                          component(ContactDetails, details.build())}));
}

Element Root(const RootProps& p) {
  const auto hs = p.h;
  const nav::Nav nav = ui_runtime::use_hook([hs] {
    return nav::Nav::make([hs](nav::NavTarget t) { hs->went.push_back(t); }, [](const nav::NavTarget&) { return std::string("#"); });
  });
  ui_runtime::provide_context(nav);
  if (hs->contacts_screen) return component(ContactsScreen, p);
  const auto scanning = ui_runtime::use_signal(false);
  P2pPairingPanelProps pp;
  pp.phase = hs->phase;
  pp.payload = hs->payload;
  pp.scanning = scanning.read();
  pp.on_toggle_scan = MouseHandler([scanning](ui_runtime::Event&) { scanning.set(!scanning.peek()); });
  pp.on_close_scan = MouseHandler([scanning](ui_runtime::Event&) { scanning.set(false); });
  pp.on_code = TextHandler([hs, scanning](std::string code) {
    // Owned by the root: the scanner closes right below.
    ui_runtime::spawn_app(check_stop_marks(hs));
    hs->codes.push_back(std::move(code));
    scanning.set(false);
  });
  pp.on_copied = VoidHandler([hs] { ++hs->copied; });
  pp.on_copy_error = VoidHandler([hs] { ++hs->copy_errors; });
  ConnectPanelProps cp;
  cp.local_only = true;
  cp.on_submit = VoidHandler([hs] { ++hs->submits; });
  cp.password = "";
  return h("main")
      .cls("flex gap-6 bg-white p-4")
      .child(h("div").cls("w-[420px]").child(component(P2pPairingPanel, pp)))
      .child(h("div").cls("w-[360px]").id("login").child(component(ConnectPanel, cp)));
}

// No QR decoder in the head: the scanner loads it when it first needs it.
std::string served_head() { return "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">"; }

// The decoder's script elements in the page.
std::string decoder_scripts() {
  return "String(document.querySelectorAll('script[src=\"" + std::string(parlora_ui::assets::kJsQRJs) +
         "\"], script[src=\"" + std::string(parlora_ui::assets::kQrScanJs) + "\"]').length)";
}

using parlora_ui::test::Run;
using parlora_ui::test::run;
using parlora_ui::test::zbar;

fs::path shots() {
  const fs::path dir = fs::path(QUARN_BINARY_DIR) / "parlora-ui" / "screenshots";
  fs::create_directories(dir);
  return dir;
}

class PairingWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_shared<Harness>();
    harness_->payload = parlora_ui::test::real_kq1_code();
  }
  void start(bool mock_camera = false) {
    webview_host::install_event_converter();
    auto dom = std::make_unique<ui_runtime::VirtualDom>(Root, RootProps{harness_});
    auto tree = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.inner_size = std::make_pair(1000, 760);
    config.with_custom_head(served_head());
    app_ = std::make_unique<webview_host::HostApp>(tree, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    ASSERT_NE(app_->main_window(), nullptr);
    WebKitWebView* v = view();
    web_view_setup::setup_web_view(v, "uihost");
    if (mock_camera) {
      // Test only: WebKit's stand-in camera, so that a stream starts.
      g_object_set(webkit_web_view_get_settings(v), "enable-mock-capture-devices", TRUE, nullptr);
    }
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); }));
    // The first batch is in: the code's box and the login form show.
    if (harness_->contacts_screen) {
      ASSERT_TRUE(run_until([&] { return shows("header h2"); }));
    } else {
      ASSERT_TRUE(run_until([&] { return shows("button[title='Tap to enlarge'] svg path") && shows("#login form"); }));
    }
  }
  void TearDown() override {
    webview_host_test::close_host(app_, exit_code_, 100, 15000);
    ui_runtime::set_event_converter(nullptr);
  }
  WebKitWebView* view() { return app_->main_window()->view(); }

  support::Json eval(const std::string& script) {
    auto ev = app_->main_window()->document()->eval(script);
    std::optional<std::expected<support::Json, webview_host::EvalError>> out;
    run_until([&] {
      auto r = ev->poll_join([] {});
      if (r) out = std::move(*r);
      return out.has_value();
    });
    if (!out || !*out) return support::Json("eval failed");
    return **out;
  }
  std::string value(const std::string& expression) {
    const support::Json v = eval("return " + expression + ";");
    return v.is_string() ? v.as_string() : v.dump();
  }
  bool shows(const std::string& selector) {
    return value("document.querySelector(" + ui_runtime::js_string_literal(selector) + ") !== null") == "true";
  }
  void click(const std::string& selector) {
    eval("document.querySelector(" + ui_runtime::js_string_literal(selector) + ").click(); return 0;");
  }
  // Hands a picture to the scanner's file input as a person's choice would.
  void upload(const std::string& raw) {
    const std::string b64 = support::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    eval("const bin = atob('" + b64 + "');\n"
         "const data = new Uint8Array(bin.length);\n"
         "for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);\n"
         "const input = document.querySelector('input[id^=qr-scan-upload-]');\n"
         "const dt = new DataTransfer();\n"
         "dt.items.add(new File([data], 'code.png', { type: 'image/png' }));\n"
         "input.files = dt.files;\n"
         "input.dispatchEvent(new Event('change', { bubbles: true }));\n"
         "return 0;");
  }
  // The visible window as a PNG under the build folder.
  fs::path screenshot(const std::string& name) {
    run_until([] { return false; }, 400);
    const fs::path png = shots() / (name + ".png");
    EXPECT_TRUE(webview_host_test::save_snapshot(view(), png));
    return png;
  }

  std::shared_ptr<Harness> harness_;
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

constexpr const char* kStatus = "p.max-w-sm";

TEST_F(PairingWindow, CodeReadsBackFromTheBoxAndTheFullScreenView) {
  start();
  ASSERT_TRUE(run_until([&] { return shows("button[title='Tap to enlarge'] svg path"); }));
  EXPECT_EQ(zbar(screenshot("pairing-box")), harness_->payload);
  click("button[title='Tap to enlarge']");
  ASSERT_TRUE(run_until([&] { return shows("div[aria-label='QR code fullscreen']"); }));
  EXPECT_EQ(zbar(screenshot("pairing-fullscreen")), harness_->payload);
  click("button[aria-label='Close']");
  ASSERT_TRUE(run_until([&] { return !shows("div[aria-label='QR code fullscreen']"); }));
}

TEST_F(PairingWindow, NoCameraThenAnUploadedPictureGivesItsCodeOnce) {
  start();
  click("main button.bg-sky-700");  // "Scan their code"
  ASSERT_TRUE(run_until([&] { return shows("video"); }));
  ASSERT_TRUE(run_until([&] { return value("(document.querySelector('" + std::string(kStatus) + "') || {}).textContent") ==
                                     "Camera isn\u2019t available. Upload a picture of their code instead."; },
                        20000))
      << value("document.querySelector('" + std::string(kStatus) + "').textContent");
  screenshot("scanner-no-camera");
  EXPECT_EQ(value(decoder_scripts()), "0");
  // Another device's code, 904 characters, as a picture file.
  std::string code = parlora_ui::test::real_on1_code();
  while (code.size() < 904) code += code.substr(4);
  code.resize(904);
  const auto svg = qr_svg(code);
  ASSERT_TRUE(svg);
  EXPECT_EQ(qr_picture(code)->version, 24u);
  const fs::path svg_path = shots() / "upload.svg";
  const fs::path png = shots() / "upload.png";
  std::ofstream(svg_path) << *svg;
  ASSERT_EQ(run("rsvg-convert -z 2 -o '" + png.string() + "' '" + svg_path.string() + "'").status, 0);
  std::ifstream in(png, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  upload(bytes.str());
  ASSERT_TRUE(run_until([&] { return !harness_->codes.empty(); }, 20000));
  run_until([] { return false; }, 500);
  EXPECT_EQ(harness_->codes, std::vector<std::string>{code});
  // The picture's scan loaded the decoder, once.
  EXPECT_EQ(value(decoder_scripts()), "2");
  EXPECT_EQ(value("typeof window.QrDecode"), "function");
  // The stop was in the page before the code reached the panel.
  ASSERT_TRUE(run_until([&] { return !harness_->stopped_before_code.empty(); }));
  EXPECT_GE(harness_->stopped_before_code[0], 1);
  EXPECT_FALSE(shows("video"));
}

TEST_F(PairingWindow, CopyCodeReachesTheClipboard) {
  start();
  ASSERT_TRUE(run_until([&] { return shows("button[title='Tap to enlarge']"); }));
  eval("[...document.querySelectorAll('button')].find((b) => b.textContent === 'More ways to connect').click(); return 0;");
  ASSERT_TRUE(run_until([&] { return shows("textarea"); }));
  eval("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Copy code').click(); return 0;");
  ASSERT_TRUE(run_until([&] { return harness_->copied + harness_->copy_errors > 0; }));
  EXPECT_EQ(harness_->copied, 1);
  EXPECT_EQ(read_clipboard(), harness_->payload);
}

TEST_F(PairingWindow, LoginFormSubmitsOnEnterAndStays) {
  start();
  const std::string before = value("location.href");
  eval("document.querySelector('#login input[type=password]').focus(); return 0;");
  ASSERT_TRUE(run_until([&] { return value("document.activeElement.type") == "password"; }));
  ASSERT_EQ(run("xdotool type --delay 30 pw").status, 0);
  ASSERT_EQ(run("xdotool key Return").status, 0);
  ASSERT_TRUE(run_until([&] { return harness_->submits > 0; }));
  run_until([] { return false; }, 300);
  EXPECT_EQ(harness_->submits, 1);
  EXPECT_EQ(value("location.href"), before);
  EXPECT_TRUE(shows("#login form"));
  EXPECT_TRUE(harness_->went.empty());
  screenshot("login-form");
}

TEST_F(PairingWindow, StandInCameraScansThenStopsItsTracks) {
  start(true);
  // Keep every stream the page opens, to see that none stays live; the
  // stream arrives half a second after it was asked for.
  eval("const md = navigator.mediaDevices; const ask = md.getUserMedia.bind(md);\n"
       "window.__streams = []; window.__asked = 0; window.__delay = 0;\n"
       "md.getUserMedia = async (c) => { window.__asked++; const s = await ask(c); window.__streams.push(s);\n"
       "  await new Promise((r) => setTimeout(r, window.__delay)); return s; }; return 0;");
  const std::string tracks = "window.__streams.flatMap((s) => s.getTracks())";
  const std::string status = "(document.querySelector('" + std::string(kStatus) + "') || {}).textContent";

  // Closed while still starting: the camera is asked, the scanner closes,
  // and only then does the stream arrive; it is stopped at once.
  eval("window.__delay = 500;\n"
       "document.querySelector('main button.bg-sky-700').click();\n"
       "await new Promise((done) => { const t = setInterval(() => {\n"
       "  const b = document.querySelector(\"button[title='Show my code']\");\n"
       "  if (b && window.__asked > 0) { clearInterval(t); b.click(); done(); } }, 1); });\n"
       "return 0;");
  ASSERT_TRUE(run_until([&] { return !shows("video"); }));
  ASSERT_TRUE(run_until([&] { return value("window.__streams.length") == "1"; }, 10000))
      << value("window.__streams.length") << " asked " << value("window.__asked");
  // Stopped as it arrives; twenty seconds are a hang guard only.
  EXPECT_TRUE(run_until([&] { return value(tracks + ".every((t) => t.readyState === 'ended')") == "true"; }, 20000))
      << value(tracks + ".map((t) => t.readyState).join()");

  // Opened for good: Starting, then Scanning on the stand-in's picture; the
  // close button's stop ends the stream.
  eval("window.__delay = 0; window.__streams = []; document.querySelector('main button.bg-sky-700').click(); return 0;");
  ASSERT_TRUE(run_until([&] { return value(status) == "Point the camera at their code"; }, 20000)) << value(status);
  // The stream the scanner shows, kept to look at after the close.
  ASSERT_TRUE(run_until([&] {
    return value("(() => { const v = document.querySelector('video'); window.__shown = v && v.srcObject; "
                 "return !!window.__shown && window.__shown.getTracks().some((t) => t.readyState === 'live'); })()") ==
           "true";
  }, 20000));
  screenshot("scanner-stand-in-camera");
  click("button[title='Show my code']");
  ASSERT_TRUE(run_until([&] { return !shows("video"); }));
  ASSERT_TRUE(run_until([&] {
    return value("window.__shown.getTracks().every((t) => t.readyState === 'ended')") == "true";
  }));
}

TEST_F(PairingWindow, ContactsSectionWithAContactOpen) {
  harness_->contacts_screen = true;
  start();
  // The list beside the contact, markup in a device label shown as text.
  EXPECT_EQ(value("document.querySelectorAll('.list-split-pane a').length"), "5");
  EXPECT_EQ(value("document.querySelector('h3').textContent"), "Bob");
  EXPECT_EQ(value("document.querySelectorAll('main b').length"), "0");
  EXPECT_EQ(value("document.body.textContent.includes('tok@')"), "false");
  EXPECT_EQ(value("Math.round(document.querySelector('.list-split-pane').getBoundingClientRect().width)"), "340");
  screenshot("contacts-section");
}

// A PNG whose header claims `width` by `height` pixels of 8-bit grey, with
// one compressed row standing for all of them.
std::string claimed_png(std::uint32_t width, std::uint32_t height) {
  Run r = run("python3 -c \"import struct,zlib,sys\n"
              "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
              "w,h=" + std::to_string(width) + "," + std::to_string(height) + "\n"
              "body=zlib.compress(b'\\\\x00'*(w+1)*64,9)\n"
              "sys.stdout.buffer.write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,0,0,0,0))+"
              "chunk(b'IDAT',body)+chunk(b'IEND',b''))\"");
  return r.out;
}

TEST_F(PairingWindow, HugePicturesAreRefusedAndLargeOnesScaledDown) {
  start();
  click("main button.bg-sky-700");
  ASSERT_TRUE(run_until([&] { return shows("input[id^=qr-scan-upload-]"); }));
  const std::string status = "(document.querySelector('" + std::string(kStatus) + "') || {}).textContent";
  ASSERT_TRUE(run_until([&] { return value(status) != "Starting camera\u2026"; }, 20000));
  // 40 000 by 40 000 pixels would take 6.4 GB decoded: refused unread.
  const std::string bomb = claimed_png(40000, 40000);
  ASSERT_GT(bomb.size(), 50u);
  upload(bomb);
  ASSERT_TRUE(run_until([&] { return value(status) == "Couldn\u2019t read this picture. Try another one."; }, 20000))
      << value(status);
  EXPECT_EQ(value("1 + 1"), "2");  // the page still answers
  // A 6 000 pixel picture of a code is read from its 2 048 pixel copy.
  const std::string code = parlora_ui::test::real_kq1_code();
  const fs::path svg_path = shots() / "large.svg";
  const fs::path png = shots() / "large.png";
  std::ofstream(svg_path) << *qr_svg(code);
  ASSERT_EQ(run("rsvg-convert -w 6000 -h 6000 -o '" + png.string() + "' '" + svg_path.string() + "'").status, 0);
  std::ifstream in(png, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  upload(bytes.str());
  ASSERT_TRUE(run_until([&] { return !harness_->codes.empty(); }, 30000)) << value(status);
  EXPECT_EQ(harness_->codes, std::vector<std::string>{code});
  fs::remove(png);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The X server is xvfb-run's.
  const webview_host_test::ScratchFolders folders("/tmp/quarn-contacts-display-XXXXXX");
  if (!folders.made()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
