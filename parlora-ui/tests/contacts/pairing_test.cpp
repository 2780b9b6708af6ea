// The scanner, the share-code panel and the pairing panel on the in-memory
// page, with the test playing the page's scripts.
#include <cstdlib>

#include "fixture.hpp"
#include "real_codes.hpp"
#include "support/json.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using support::Json;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestEvaluation;

namespace {

using parlora_ui::test::Seen;

// The scripts the page was asked to run, oldest first.
std::vector<std::shared_ptr<TestEvaluation>> scripts(Page& page) { return page.app().document().evaluations(); }

std::shared_ptr<TestEvaluation> last_with(Page& page, const std::string& needle) {
  const auto all = scripts(page);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if ((*it)->script().find(needle) != std::string::npos) return *it;
  }
  return nullptr;
}

std::size_t count_with(Page& page, const std::string& needle) {
  std::size_t n = 0;
  for (const auto& e : scripts(page)) n += e->script().find(needle) != std::string::npos;
  return n;
}

void post(Page& page, const std::shared_ptr<TestEvaluation>& e, const std::string& message) {
  ASSERT_NE(e, nullptr);
  e->send_to_host(Json(message));
  page.settle();
}

Element scanner(std::shared_ptr<Seen> seen) {
  return component(QrScannerOverlay,
                   QrScannerOverlayProps{true, MouseHandler([seen](ui_runtime::Event&) { seen->calls.push_back("close"); }),
                                         ScanHandler([seen](std::string v) { seen->calls.push_back("scan " + v); })});
}

std::string status_line(Page& page) { return page.app().text("//p[contains(@class,'max-w-sm')]"); }

// No clipboard program and no display: copies fall back to the page.
class NoNativeClipboard {
 public:
  NoNativeClipboard() {
    const char* p = std::getenv("PATH");
    path_ = p ? p : "";
    const char* d = std::getenv("DISPLAY");
    if (d) display_ = d;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("PATH", "/nonexistent", 1);
  }
  ~NoNativeClipboard() {
    setenv("PATH", path_.c_str(), 1);
    if (display_) setenv("DISPLAY", display_->c_str(), 1);
  }

 private:
  std::string path_;
  std::optional<std::string> display_;
};

}  // namespace

TEST(QrScanner, CameraReadyThenOneCodeAfterTheStop) {
  auto seen = std::make_shared<Seen>();
  Page page(env_with([seen](int) { return scanner(seen); }));
  auto& app = page.app();
  EXPECT_EQ(status_line(page), "Starting camera\u2026");
  const auto camera = last_with(page, "getUserMedia");
  ASSERT_NE(camera, nullptr);
  const std::string video = *app.dom().attribute(app.find_one("//video"), "id");
  EXPECT_TRUE(video.starts_with("qr-scan-video-"));
  const std::string n = video.substr(std::string("qr-scan-video-").size());
  EXPECT_NE(camera->script().find("\"" + video + "\""), std::string::npos);
  EXPECT_NE(camera->script().find("\"__qrScanStop_" + n + "\""), std::string::npos);
  EXPECT_EQ(*app.dom().attribute(app.find_one("//input[@type='file']"), "id"), "qr-scan-upload-" + n);
  post(page, camera, R"({"ready":"ok"})");
  EXPECT_EQ(status_line(page), "Point the camera at their code");
  EXPECT_EQ(*app.dom().attribute(app.find_one("//video"), "class"), "absolute inset-0 h-full w-full object-cover");
  // A decoded control character and a character beyond the first plane
  // arrive unchanged.
  post(page, camera, R"({"value":"kq1:\u0001x\ud83d\ude00 "})");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"scan kq1:\x01x\U0001F600 "});
  EXPECT_EQ(count_with(page, "__qrScanStop_" + n + "Stopped\"] = true"), 1u);
  // A picture read afterwards is not a second code for the same pairing.
  app.dispatch("//input[@type='file']", "change", ui_runtime::testing::form_value(""));
  post(page, last_with(page, "readPicture"), R"({"value":"other"})");
  EXPECT_EQ(seen->calls.size(), 1u);
}

TEST(QrScanner, FailuresEndInTheirStatusLine) {
  struct Case {
    std::string message;
    ScanStatus status;
  };
  for (const Case& c : std::vector<Case>{{R"({"error":"camera","name":"OverconstrainedError","message":"x"})", ScanStatus::CameraUnavailable},
                                         {R"({"error":"camera","name":"SecurityError"})", ScanStatus::CameraBlocked},
                                         {R"({"error":"insecure"})", ScanStatus::CameraBlocked},
                                         {R"({"error":"no-decoder"})", ScanStatus::NoLiveDecoder},
                                         {R"({"value":"  "})", ScanStatus::CameraUnavailable},
                                         {R"({"error":"<b>odd</b>"})", ScanStatus::CameraUnavailable}}) {
    auto seen = std::make_shared<Seen>();
    Page page(env_with([seen](int) { return scanner(seen); }));
    post(page, last_with(page, "getUserMedia"), c.message);
    EXPECT_EQ(status_line(page), scan_status_line(c.status)) << c.message;
    EXPECT_EQ(*page.app().dom().attribute(page.app().find_one("//video"), "class"), "hidden") << c.message;
    EXPECT_EQ(page.app().find("//div[contains(@class,'bg-neutral-950')]").size(), 1u);
    EXPECT_TRUE(seen->calls.empty());
    EXPECT_EQ(page.app().find("//label[contains(.,'Upload a picture')]").size(), 1u);
  }
  // A message that is not a text reads as no camera.
  auto seen = std::make_shared<Seen>();
  Page page(env_with([seen](int) { return scanner(seen); }));
  last_with(page, "getUserMedia")->send_to_host(Json(17));
  page.settle();
  EXPECT_EQ(status_line(page), scan_status_line(ScanStatus::CameraUnavailable));
}

TEST(QrScanner, UnreadablePictureKeepsTheCameraGoing) {
  auto seen = std::make_shared<Seen>();
  Page page(env_with([seen](int) { return scanner(seen); }));
  auto& app = page.app();
  const auto camera = last_with(page, "getUserMedia");
  post(page, camera, R"({"ready":"ok"})");
  app.dispatch("//input[@type='file']", "change", ui_runtime::testing::form_value(""));
  const auto picture = last_with(page, "readPicture");
  ASSERT_NE(picture, nullptr);
  EXPECT_NE(picture->script().find("longSide = 2048"), std::string::npos);
  post(page, picture, R"({"error":"unreadable"})");
  EXPECT_EQ(status_line(page), "Couldn\u2019t read this picture. Try another one.");
  EXPECT_EQ(*app.dom().attribute(app.find_one("//video"), "class"), "hidden");
  post(page, camera, R"({"value":"on1:later"})");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"scan on1:later"});
}

TEST(QrScanner, CloseStopsFirstAndUnmountStopsAgain) {
  auto seen = std::make_shared<Seen>();
  auto open = std::make_shared<bool>(true);
  Page page(env_with([seen, open](int) { return *open ? scanner(seen) : h("p"); }));
  auto& app = page.app();
  const std::string video = *app.dom().attribute(app.find_one("//video"), "id");
  const std::string hook = "__qrScanStop_" + video.substr(std::string("qr-scan-video-").size());
  app.click("//button[@title='Show my code']");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"close"});
  EXPECT_EQ(count_with(page, hook + "Stopped"), 1u);
  *open = false;
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(count_with(page, hook + "Stopped"), 2u);
  // A fresh opening takes fresh ids.
  *open = true;
  page.env().step.set(2);
  page.settle();
  EXPECT_NE(*app.dom().attribute(app.find_one("//video"), "id"), video);
}

TEST(ShareCodePanel, PastePictureOptionsAndCopy) {
  NoNativeClipboard no_clipboard;
  auto seen = std::make_shared<Seen>();
  auto payload = std::make_shared<std::string>(parlora_ui::test::real_kq1_code());
  auto busy = std::make_shared<std::pair<bool, std::string>>(false, "");
  Page page(env_with([seen, payload, busy](int) {
    auto note = [seen](std::string what) { return VoidHandler([seen, what] { seen->calls.push_back(what); }); };
    return h("div")
        .child(component(ShareCodePanel,
                         ShareCodePanelProps{*payload, busy->first, busy->second,
                                             MouseHandler([seen](ui_runtime::Event&) { seen->calls.push_back("scan"); }),
                                             TextHandler([seen](std::string c) { seen->calls.push_back("code " + c); }),
                                             note("copied"), note("saved"), note("shared"), note("copy error"),
                                             TextHandler([seen](std::string t) { seen->calls.push_back("nfc " + t); }),
                                             note("written"),
                                             TextHandler([seen](std::string t) { seen->calls.push_back("nfc error " + t); })}))
        .child(component(ShareCodePanel, [] {
          ShareCodePanelProps o;
          o.payload = "other";
          return o;
        }()));
  }));
  auto& app = page.app();
  const auto rerender = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  const std::string box = *app.dom().attribute(app.find_one("(//button[@title='Tap to enlarge'])[1]"), "id");
  const std::string other = *app.dom().attribute(app.find_one("(//button[@title='Tap to enlarge'])[2]"), "id");
  EXPECT_NE(box, other);
  app.click("(//button[contains(.,'Scan their code')])[1]");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"scan"});
  seen->calls.clear();

  const char* more = "(//button[text()='More ways to connect' or text()='Hide other ways to connect'])[1]";
  EXPECT_EQ(app.text(more), "More ways to connect");
  EXPECT_TRUE(app.find("//textarea").empty());
  app.click(more);
  EXPECT_EQ(app.text(more), "Hide other ways to connect");
  // On the desktop: Save and the upload only; no Share, no NFC.
  EXPECT_EQ(app.text("//div[contains(@class,'flex flex-wrap gap-2')]/button"), "Save QR Code");
  EXPECT_EQ(app.find("//div[contains(@class,'flex flex-wrap gap-2')]/*").size(), 2u);
  EXPECT_TRUE(app.find("//button[contains(.,'NFC') or contains(.,'Share')]").empty());
  const std::string upload = *app.dom().attribute(app.find_one("//input[@type='file']"), "id");
  EXPECT_EQ(upload, box + "-upload");

  // Paste: blanks alone do nothing; surrounding blanks reach the caller.
  app.input("//textarea", " \n ");
  app.click("//button[text()='Use this code']");
  EXPECT_TRUE(seen->calls.empty());
  app.input("//textarea", "  on1:abc \n");
  app.click("//button[text()='Use this code']");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"code   on1:abc \n"});
  seen->calls.clear();

  // A picture without a code reports once and changes no line.
  const std::string before = page.html();
  app.dispatch("//input[@type='file']", "change", ui_runtime::testing::form_value(""));
  const auto picture = last_with(page, "readPicture");
  EXPECT_NE(picture->script().find("\"" + upload + "\""), std::string::npos);
  post(page, picture, R"({"error":"unreadable"})");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"copy error"});
  EXPECT_EQ(page.html(), before);
  app.dispatch("//input[@type='file']", "change", ui_runtime::testing::form_value(""));
  post(page, last_with(page, "readPicture"), R"({"value":" kq1:zz"})");
  EXPECT_EQ(seen->calls.back(), "code  kq1:zz");
  seen->calls.clear();

  // Copy through the page: "ok" reports a copy, anything else a failure.
  page.app().document().set_responder([](TestEvaluation& e) {
    if (e.script().find("execCommand('copy')") != std::string::npos) e.reply(Json("ok"));
  });
  app.click("//button[contains(.,'Copy code')]");
  page.app().document().set_responder([](TestEvaluation& e) {
    if (e.script().find("execCommand('copy')") != std::string::npos) e.reply(Json("fail"));
  });
  app.click("//button[contains(.,'Copy code')]");
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"copied", "copy error"}));
  EXPECT_NE(last_with(page, "execCommand('copy')")->script().find(payload->substr(0, 20)), std::string::npos);
  seen->calls.clear();

  // Save reports only a blank code; busy shows its notice in place of the image.
  app.click("//button[contains(.,'Save QR Code')]");
  EXPECT_TRUE(seen->calls.empty());
  *payload = "  ";
  rerender();
  EXPECT_EQ(app.text("//div[contains(@class,'flex flex-wrap gap-2')]/button"), "Save unavailable");
  app.click("//button[contains(.,'Save unavailable')]");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"copy error"});
  *busy = {true, ""};
  rerender();
  EXPECT_EQ(app.text("//div[contains(@class,'border-dashed')]"), "Preparing your code\u2026");
  *busy = {true, "Making <b>it</b>"};
  rerender();
  EXPECT_EQ(app.text("//div[contains(@class,'border-dashed')]"), "Making <b>it</b>");
  *busy = {false, ""};
  *payload = "kq1:back";
  rerender();
  EXPECT_EQ(*app.dom().attribute(app.find_one("(//button[@title='Tap to enlarge'])[1]"), "id"), box);
  page.html();
  EXPECT_EQ(app.dom().property(app.find_one("//textarea"), "value"), "  on1:abc \n");
  app.click(more);
  EXPECT_TRUE(app.find("//textarea").empty());
}

TEST(ShareCodePanel, NfcFailuresReportAndHideTheButtons) {
  auto seen = std::make_shared<Seen>();
  struct Case {
    std::string failure;
    bool supported_after;
    std::vector<std::string> calls;
  };
  for (const Case& c : std::vector<Case>{{"gesture", true, {"nfc error Tap the NFC button again to continue.", "copy error"}},
                                         {"abort", true, {"nfc error NFC timed out. Try again."}},
                                         {"unsupported", false, {"nfc error This device has no NFC.", "copy error"}}}) {
    seen->calls.clear();
    std::optional<ui_runtime::Signal<bool>> supported;
    std::optional<ui_runtime::Signal<std::string>> status;
    Page page(env_with([&](int) {
      if (!supported) {
        supported = ui_runtime::create_root_signal(true);
        status = ui_runtime::create_root_signal(std::string());
      }
      return h("p");
    }));
    report_nfc_fail(c.failure, *supported, *status,
                    TextHandler::fresh(), VoidHandler::fresh());
    TextHandler on_error = TextHandler([seen](std::string t) { seen->calls.push_back("nfc error " + t); });
    VoidHandler on_copy = VoidHandler([seen] { seen->calls.push_back("copy error"); });
    seen->calls.clear();
    report_nfc_fail(c.failure, *supported, *status, on_error, on_copy);
    EXPECT_EQ(seen->calls, c.calls) << c.failure;
    EXPECT_EQ(supported->peek(), c.supported_after) << c.failure;
    EXPECT_EQ(status->peek(), nfc_failure_message(c.failure));
  }
}

TEST(P2pPairingPanel, PhasesDecideHintStartAndShare) {
  struct Case {
    std::string phase;
    std::string hint;
    bool start;
    bool share;
    std::string busy_label;  // what the share panel shows while busy
  };
  const std::vector<Case> cases = {
      {"", "Share a code to connect instantly, without waiting for git.", true, false, ""},
      {"idle", "Share a code to connect instantly, without waiting for git.", true, false, ""},
      {"IDLE", "Share a code to connect instantly, without waiting for git.", true, false, ""},
      {" idle", "Share a code to connect instantly, without waiting for git.", false, false, ""},
      {"share_invite", "Show this invite. They scan it, then you scan their reply.", false, true, "Preparing your code\u2026"},
      {"Share_Reply", "Show this reply so they can finish the handshake.", false, true, "Preparing your code\u2026"},
      {"connecting", "Waiting for the data channel\u2026", false, true, "Waiting for the data channel\u2026"},
      {"live", "Live data channel.", false, false, ""},
      {"FAILED", "P2P failed. Try connecting again.", true, false, ""},
      {"mystery", "Share a code to connect instantly, without waiting for git.", false, false, ""},
  };
  for (const Case& c : cases) {
    auto seen = std::make_shared<Seen>();
    Page page(env_with([&c, seen](int) {
      P2pPairingPanelProps p;
      p.phase = c.phase;
      p.payload = "kq1:abc";
      p.busy = true;
      p.status_line = "status <i>x</i>";
      p.on_start_invite = MouseHandler([seen](ui_runtime::Event&) { seen->calls.push_back("start"); });
      return component(P2pPairingPanel, p);
    }));
    auto& app = page.app();
    EXPECT_EQ(app.text("//div[contains(@class,'relative flex flex-col gap-3')]/p[1]"), c.hint) << c.phase;
    EXPECT_EQ(app.text("//div[contains(@class,'relative flex flex-col gap-3')]/p[2]"), "status <i>x</i>") << c.phase;
    EXPECT_EQ(app.find("//button[text()='Connect now']").size(), c.start ? 1u : 0u) << c.phase;
    EXPECT_EQ(app.find("//div[contains(@class,'border-dashed')]").size(), c.share ? 1u : 0u) << c.phase;
    if (c.share) {
      EXPECT_EQ(app.text("//div[contains(@class,'border-dashed')]"), c.busy_label) << c.phase;
    }
    if (c.start) {
      app.click("//button[text()='Connect now']");
      EXPECT_EQ(seen->calls, std::vector<std::string>{"start"});
    }
  }
}

TEST(P2pPairingPanel, OwnTextsAndTheScannerOverAnyPhase) {
  auto seen = std::make_shared<Seen>();
  auto scanning = std::make_shared<bool>(true);
  Page page(env_with([seen, scanning](int) {
    P2pPairingPanelProps p;
    p.phase = "live";
    p.hint = "Onion <b>hint</b>";
    p.start_label = "Show onion invite";
    p.scanning = *scanning;
    p.on_code = TextHandler([seen](std::string c) { seen->calls.push_back("code " + c); });
    p.on_close_scan = MouseHandler([seen](ui_runtime::Event&) { seen->calls.push_back("close scan"); });
    return component(P2pPairingPanel, p);
  }));
  auto& app = page.app();
  EXPECT_EQ(app.text("(//p)[1]"), "Onion <b>hint</b>");
  ASSERT_EQ(app.find("//div[@class='fixed inset-0 z-[100]']//video").size(), 1u);
  post(page, last_with(page, "getUserMedia"), R"({"value":"on1:scanned"})");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"code on1:scanned"});
  app.click("//button[@title='Show my code']");
  EXPECT_EQ(seen->calls.back(), "close scan");
  // In "idle" the start button carries the caller's label.
  Page idle(env_with([](int) {
    P2pPairingPanelProps p;
    p.phase = "idle";
    p.start_label = "Show onion invite";
    return component(P2pPairingPanel, p);
  }));
  EXPECT_EQ(idle.app().find("//button[text()='Show onion invite']").size(), 1u);
}
