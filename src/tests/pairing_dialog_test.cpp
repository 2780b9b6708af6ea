// The add-contact dialog's pairing modes in the session host on the
// in-memory page, with the onion module's and the live engine's operations
// scripted on the page's virtual clock: the auto-started invites, the
// chips, the state after each code, going live, the panel's texts, and
// tasks that end after their dialog was closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <api_core/app.hpp>
#include <quarn_client/handle.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "git_home.hpp"
#include "gui/app.hpp"
#include "gui/pairing.hpp"
#include "gui/session.hpp"
#include "kit.hpp"
#include "pairing_script.hpp"

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
namespace onion = quarn_app::onion;
using quarn_client::handle::ApiHandlePtr;
using quarn_live::IdSet;
using ui_runtime::testing::TestApp;

namespace {

using quarn_app::gui::testing::ops_of;
using quarn_app::gui::testing::Scripted;

struct DialogRootProps {
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const DialogRootProps&, const DialogRootProps&) = default;
};
ui_runtime::Element DialogRoot(const DialogRootProps& p) {
  return ui_runtime::fragment({ui_runtime::component(gui::App, gui::AppProps{}),
                               ui_runtime::h("button").id("test-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

// The pairing state as the tests compare it.
struct Seen {
  std::string phase, code, json, status, contact;
  bool busy;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class PairingDialog : public api_core::testing_home::LoginGit {
 protected:
  void SetUp() override {
    LoginGit::SetUp();
    gui::set_pairing_ops(ops_of(sc_));
    app_ = std::make_unique<TestApp>(DialogRoot, DialogRootProps{slot_});
    app_->provide_root_context(
        std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>(std::string("/"))));
    app_->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app_->provide_root_context(gui::HostSeams{{}, seen_});
    app_->start();
    app_->settle();
    // A session as far as the dialog needs one: a handle and no gate.
    act([this] {
      s().client.api.set(api_);
      s().host.start_view.set(false);
    });
  }
  void TearDown() override {
    app_.reset();
    gui::set_pairing_ops(std::nullopt);
  }
  gui::Session& s() { return **seen_; }
  const gui::PairingSignals& p() { return s().host.pairing; }
  void act(std::function<void()> fn) {
    *slot_ = std::move(fn);
    app_->click("//button[@id='test-act']");
  }
  void run_for(std::int64_t ms) { app_->advance(ms); }
  void open(lib::ContactSourceMode mode) {
    act([this, mode] {
      s().dialogs.add_contact_open.set(true);
      gui::choose_mode(s(), mode);
    });
  }
  void paste(std::string code, bool onion) {
    act([this, code, onion] {
      ui_runtime::spawn_app(onion ? gui::onion_code_task(s(), code) : gui::pair_now_code_task(s(), code));
    });
  }
  Seen seen() {
    return {p().phase.peek(), p().code.peek(), p().pair_json.peek(), p().status.peek(), p().contact_id.peek(),
            p().busy.peek()};
  }
  std::string html() {
    std::string h = app_->html();
    parlora_ui::test::record_classes(h);
    return h;
  }

  std::shared_ptr<Scripted> sc_ = std::make_shared<Scripted>();
  std::shared_ptr<std::function<void()>> slot_ = std::make_shared<std::function<void()>>();
  std::shared_ptr<std::optional<gui::Session>> seen_ = std::make_shared<std::optional<gui::Session>>();
  ApiHandlePtr api_ = quarn_client::handle::ApiHandle::create(api_core::ApiApp());
  std::unique_ptr<TestApp> app_;
};

void PrintTo(const Seen& v, std::ostream* os) {
  *os << "{" << v.phase << ", code '" << v.code << "', json '" << v.json << "', status '" << v.status << "', contact '"
      << v.contact << "', busy " << v.busy << "}";
}

TEST(PairingTexts, HintsByExactPhase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"share_invite", "Show this onion invite. They scan it, then you scan their reply."},
      {"share_reply", "Show this onion reply so they can finish pairing."},
      {"connecting", "Waiting for their onion hello\u2026"},
      {"live", "Onion chat is live."},
      {"failed", "Onion pairing failed. Try again after Tor is ready."},
      {"idle", "Share a code with your onion and profile."},
      {"", "Share a code with your onion and profile."},
      {"Connecting", "Share a code with your onion and profile."},
      {" live", "Share a code with your onion and profile."},
  };
  for (const auto& [phase, hint] : cases) EXPECT_EQ(gui::onion_pair_hint(phase), hint) << "'" << phase << "'";
  EXPECT_EQ(gui::kOnionNotYet, "Publishing your onion\xE2\x80\xA6 try again in a moment.");
}

TEST_F(PairingDialog, OnionInviteMintsOnOpeningWithTheBusyLabelUntilTheCodeShows) {
  open(lib::ContactSourceMode::Onion);
  EXPECT_EQ(sc_->calls, (std::vector<std::string>{"mint onion"}));
  EXPECT_EQ(seen(), (Seen{"share_invite", "", "", "", "", true}));
  std::string page = html();
  EXPECT_NE(page.find("Publishing your onion\u2026"), std::string::npos);
  EXPECT_NE(page.find("Show this onion invite. They scan it, then you scan their reply."), std::string::npos);
  run_for(150);
  EXPECT_EQ(seen(), (Seen{"share_invite", "on1:INVITE", "{\"inv\":1}", "", "pc-1", false}));
  page = html();
  EXPECT_EQ(page.find("Publishing your onion\u2026"), std::string::npos);
  EXPECT_NE(page.find("Your code"), std::string::npos);  // the code as a QR picture
  // Nothing mints again while the invite is shown.
  run_for(1000);
  EXPECT_EQ(sc_->calls.size(), 1u);

  // The chip of the mode shown changes nothing.
  const auto run_before = p().run.peek();
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::Onion); });
  EXPECT_EQ(p().run.peek(), run_before);
  EXPECT_EQ(seen().code, "on1:INVITE");

  // Pair now clears the onion code, the pairing contact and the status,
  // and mints its own invite at once.
  act([this] { p().status.set("an old line"); });
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::WebRtc); });
  EXPECT_TRUE(s().client.pair_now_mode.peek());
  EXPECT_FALSE(s().host.onion_mode.peek());
  EXPECT_EQ(sc_->calls.back(), "mint oob __pair__");
  EXPECT_EQ(seen(), (Seen{"share_invite", "", "", "", "", true}));
  run_for(150);
  EXPECT_EQ(seen(), (Seen{"share_invite", "kq1:OFFER", "{\"offer\":1}", "", "", false}));

  // Git turns both flags off and mints nothing.
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::Git); });
  EXPECT_FALSE(s().client.pair_now_mode.peek());
  EXPECT_FALSE(s().host.onion_mode.peek());
  EXPECT_EQ(seen(), (Seen{"idle", "", "", "", "", false}));
  run_for(500);
  EXPECT_EQ(sc_->calls.size(), 2u);
  EXPECT_NE(html().find("Peer git URL"), std::string::npos);
}

TEST_F(PairingDialog, MintingFailuresAndCodesBeforeTheInvite) {
  // Tor stopped: the phase fails, the hint says why, and the Tor failure
  // toast offers "Retry".
  sc_->invite = std::unexpected(std::string("Tor is not bootstrapped"));
  open(lib::ContactSourceMode::Onion);
  run_for(150);
  EXPECT_EQ(seen(), (Seen{"failed", "", "", "Tor is not bootstrapped", "", false}));
  EXPECT_NE(html().find("Onion pairing failed. Try again after Tor is ready."), std::string::npos);
  auto toast = s().toast.current().peek();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text, "Tor failed: Tor is not bootstrapped");
  EXPECT_EQ(toast->action_label, std::optional<std::string>("Retry"));
  // "failed" does not restart by itself; the start button does.
  run_for(1000);
  EXPECT_EQ(sc_->calls.size(), 1u);

  // A code before any invite was minted: the user is told to wait, and
  // nothing is asked of the API.
  paste("on1:THEIRS", true);
  EXPECT_EQ(seen(), (Seen{"failed", "", "", std::string(gui::kOnionNotYet), "", false}));
  EXPECT_EQ(sc_->calls.size(), 1u);

  // Other errors fail the invite without a toast.
  act([this] { s().toast.current().set(std::nullopt); });
  sc_->invite = std::unexpected(std::string("Profile not ready."));
  act([this] { ui_runtime::spawn_app(gui::onion_invite_task(s())); });
  run_for(150);
  EXPECT_EQ(seen(), (Seen{"failed", "", "", "Profile not ready.", "", false}));
  EXPECT_FALSE(s().toast.current().peek());

  // Signed out: the invite fails at once, a code does nothing.
  act([this] { s().client.api.set(nullptr); });
  act([this] { ui_runtime::spawn_app(gui::onion_invite_task(s())); });
  EXPECT_EQ(seen(), (Seen{"failed", "", "", std::string(gui::kNotSignedIn), "", false}));
  paste("on1:X", true);
  paste("kq1:X", false);
  EXPECT_EQ(seen(), (Seen{"failed", "", "", std::string(gui::kNotSignedIn), "", false}));
  EXPECT_EQ(sc_->calls.size(), 2u);

  // A Pair now invite that cannot be made fails with its text.
  act([this] { s().client.api.set(api_); });
  sc_->offer = std::unexpected(std::string("This webview has no RTCPeerConnection."));
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::WebRtc); });
  run_for(150);
  EXPECT_EQ(seen(), (Seen{"failed", "", "", "This webview has no RTCPeerConnection.", "", false}));
}

TEST_F(PairingDialog, CodesMoveThePhaseAndAHelloClosesTheDialog) {
  struct Case {
    const char* what;
    bool onion;
    std::function<void(Scripted&)> arrange;
    Seen while_waiting;
    Seen after;
    bool live;
  };
  const Seen invite_shown{"share_invite", "on1:INVITE", "{\"inv\":1}", "", "pc-1", false};
  const std::vector<Case> cases = {
      {"onion: their reply, then their hello",
       true,
       [](Scripted& s) {
         s.applied = onion::OnionApplied(onion::Connected{"pc-1"});
         s.onion_hello = "pc-1";
       },
       {"connecting", "on1:INVITE", "{\"inv\":1}", "", "pc-1", true},
       {"idle", "", "", "", "", false},
       true},
      {"onion: their reply, no hello",
       true,
       [](Scripted& s) { s.applied = onion::OnionApplied(onion::Connected{"pc-1"}); },
       {"connecting", "on1:INVITE", "{\"inv\":1}", "", "pc-1", true},
       {"connecting", "on1:INVITE", "{\"inv\":1}", std::string(gui::kNoHello), "pc-1", false},
       false},
      {"onion: their invite, our reply stays when no hello comes",
       true,
       [](Scripted& s) { s.applied = onion::OnionApplied(onion::ReplyToShow{{"{\"rep\":1}", "on1:REPLY"}, "pc-2"}); },
       {"share_reply", "on1:REPLY", "{\"rep\":1}", "", "pc-2", false},
       {"share_reply", "on1:REPLY", "{\"rep\":1}", "", "pc-2", false},
       false},
      {"onion: their invite, then their hello",
       true,
       [](Scripted& s) {
         s.applied = onion::OnionApplied(onion::ReplyToShow{{"{\"rep\":1}", "on1:REPLY"}, "pc-2"});
         s.onion_hello = "pc-2";
       },
       {"share_reply", "on1:REPLY", "{\"rep\":1}", "", "pc-2", false},
       {"idle", "", "", "", "", false},
       true},
      {"onion: a refused code leaves the phase",
       true,
       [](Scripted& s) { s.applied = std::unexpected(std::string("That's your own code.")); },
       {"share_invite", "on1:INVITE", "{\"inv\":1}", "That's your own code.", "pc-1", false},
       {"share_invite", "on1:INVITE", "{\"inv\":1}", "That's your own code.", "pc-1", false},
       false},
      {"pair now: their answer, then a hello naming the contact",
       false,
       [](Scripted& s) { s.oob_hello = std::optional<std::string>("c-7"); },
       {"connecting", "kq1:OFFER", "{\"offer\":1}", "", "", true},
       {"idle", "", "", "", "", false},
       true},
      {"pair now: their offer, our answer, no hello",
       false,
       [](Scripted& s) { s.oob_applied = std::optional<gui::PairingOps::Code>(gui::PairingOps::Code{"{\"ans\":1}", "kq1:ANSWER"}); },
       {"share_reply", "kq1:ANSWER", "{\"ans\":1}", "", "", false},
       {"share_reply", "kq1:ANSWER", "{\"ans\":1}", std::string(gui::kNoHello), "", false},
       false},
      {"pair now: a hello still under the pairing key counts as none",
       false,
       [](Scripted& s) { s.oob_hello = std::optional<std::string>("__pair__"); },
       {"connecting", "kq1:OFFER", "{\"offer\":1}", "", "", true},
       {"connecting", "kq1:OFFER", "{\"offer\":1}", std::string(gui::kNoHello), "", false},
       false},
      {"pair now: the wait fails",
       false,
       [](Scripted& s) { s.oob_hello = std::unexpected(std::string("Timed out waiting for the data channel.")); },
       {"connecting", "kq1:OFFER", "{\"offer\":1}", "", "", true},
       {"connecting", "kq1:OFFER", "{\"offer\":1}", "Timed out waiting for the data channel.", "", false},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *sc_ = Scripted{};
    c.arrange(*sc_);
    act([this] { gui::close_add_contact(s()); });
    act([this] { s().client.live_contacts.set({"old"}); });
    open(c.onion ? lib::ContactSourceMode::Onion : lib::ContactSourceMode::WebRtc);
    run_for(150);
    if (c.onion) {
      ASSERT_EQ(seen(), invite_shown);
    }
    act([this] { p().scanning.set(true); });
    paste(c.onion ? "on1:THEIRS" : "kq1:THEIRS", c.onion);
    EXPECT_FALSE(p().scanning.peek());
    EXPECT_TRUE(p().busy.peek());
    run_for(150);
    EXPECT_EQ(seen(), c.while_waiting);
    run_for(150);
    EXPECT_EQ(seen(), c.after);
    EXPECT_EQ(s().dialogs.add_contact_open.peek(), !c.live);
    const IdSet live = s().client.live_contacts.peek();
    if (c.live) {
      EXPECT_TRUE(live.contains(c.onion ? *sc_->onion_hello : **sc_->oob_hello));
      EXPECT_TRUE(live.contains("old"));
      EXPECT_EQ(live.contains("seen-by-wait"), c.onion);
    } else {
      EXPECT_EQ(live, (IdSet{"old"}));
    }
    // What the code task handed on: the pairing contact, the code and both
    // own codes.
    const std::string applied = c.onion ? "apply onion pc-1 on1:THEIRS own {\"inv\":1} on1:INVITE"
                                        : "apply oob __pair__ kq1:THEIRS own {\"offer\":1} kq1:OFFER";
    EXPECT_NE(std::find(sc_->calls.begin(), sc_->calls.end(), applied), sc_->calls.end());
  }
  // Reopened after going live, the dialog mints a fresh invite.
  sc_->calls.clear();
  open(lib::ContactSourceMode::Onion);
  EXPECT_EQ(sc_->calls, (std::vector<std::string>{"mint onion"}));
}

// After our reply, their hello comes only once a person has scanned it: the
// dialog keeps waiting while the reply shows, and a hello the frame loop
// took first (the contact live) finishes the pairing too. After their reply
// a late hello is waited for the same way.
TEST_F(PairingDialog, OurOnionReplyWaitsForTheirHelloWhoeverTakesIt) {
  *sc_ = Scripted{};
  sc_->applied = onion::OnionApplied(onion::ReplyToShow{{"{\"rep\":1}", "on1:REPLY"}, "pc-2"});
  act([this] { s().client.live_contacts.set({"old"}); });
  open(lib::ContactSourceMode::Onion);
  run_for(150);
  paste("on1:THEIRS", true);
  run_for(300);
  const auto waits = [this] { return std::count(sc_->calls.begin(), sc_->calls.end(), "wait onion pc-2"); };
  const auto first = waits();
  run_for(10'000);
  EXPECT_EQ(p().phase.peek(), "share_reply");
  EXPECT_TRUE(s().dialogs.add_contact_open.peek());
  EXPECT_GT(waits(), first);

  act([this] { s().client.live_contacts.set({"old", "pc-2"}); });
  run_for(1'500);
  EXPECT_FALSE(s().dialogs.add_contact_open.peek());
  EXPECT_EQ(p().phase.peek(), "idle");
  EXPECT_TRUE(s().client.live_contacts.peek().contains("pc-2"));

  // After their reply, a hello later than the first wait: the dialog says
  // it is late, keeps waiting, and closes when it comes, whether a later
  // wait or the frame loop takes it.
  for (const bool by_loop : {false, true}) {
    SCOPED_TRACE(by_loop ? "the frame loop takes it" : "a later wait takes it");
    *sc_ = Scripted{};
    sc_->applied = onion::OnionApplied(onion::Connected{"pc-1"});
    act([this] { s().client.live_contacts.set({"old"}); });
    open(lib::ContactSourceMode::Onion);
    run_for(150);
    paste("on1:THEIRS", true);
    run_for(300);
    EXPECT_EQ(seen(), (Seen{"connecting", "on1:INVITE", "{\"inv\":1}", std::string(gui::kNoHello), "pc-1", false}));
    run_for(5'000);
    EXPECT_TRUE(s().dialogs.add_contact_open.peek());
    if (by_loop) act([this] { s().client.live_contacts.set({"old", "pc-1"}); });
    else sc_->onion_hello = "pc-1";
    run_for(1'500);
    EXPECT_FALSE(s().dialogs.add_contact_open.peek());
    EXPECT_TRUE(s().client.live_contacts.peek().contains("pc-1"));
  }

  // Closed while waiting: the wait ends and asks no more.
  *sc_ = Scripted{};
  sc_->applied = onion::OnionApplied(onion::ReplyToShow{{"{\"rep\":1}", "on1:REPLY"}, "pc-3"});
  open(lib::ContactSourceMode::Onion);
  run_for(150);
  paste("on1:THEIRS", true);
  run_for(300);
  act([this] { gui::close_add_contact(s()); });
  run_for(1'500);
  const auto after_close = std::count(sc_->calls.begin(), sc_->calls.end(), "wait onion pc-3");
  run_for(10'000);
  EXPECT_EQ(std::count(sc_->calls.begin(), sc_->calls.end(), "wait onion pc-3"), after_close);
}

// After our Pair now answer the channel opens only once they have applied
// it: a wait that finds no channel is tried again while the answer shows,
// until their hello closes the dialog or the dialog is closed.
TEST_F(PairingDialog, OurPairNowAnswerWaitsForTheChannelWhileItShows) {
  for (const bool hello_comes : {true, false}) {
    SCOPED_TRACE(hello_comes ? "their hello after a few waits" : "the dialog closed");
    *sc_ = Scripted{};
    sc_->oob_applied = std::optional<gui::PairingOps::Code>(gui::PairingOps::Code{"{\"ans\":1}", "kq1:ANSWER"});
    sc_->oob_hello = std::unexpected(std::string("Timed out waiting for the data channel."));
    open(lib::ContactSourceMode::WebRtc);
    run_for(150);
    paste("kq1:THEIRS", false);
    const auto waits = [this] { return std::count(sc_->calls.begin(), sc_->calls.end(), "wait oob __pair__"); };
    run_for(6'000);
    EXPECT_GT(waits(), 2);
    EXPECT_EQ(seen(), (Seen{"share_reply", "kq1:ANSWER", "{\"ans\":1}", "", "", false}));
    if (hello_comes) {
      sc_->oob_hello = std::optional<std::string>("c-8");
      run_for(1'500);
      EXPECT_FALSE(s().dialogs.add_contact_open.peek());
      EXPECT_TRUE(s().client.live_contacts.peek().contains("c-8"));
    } else {
      act([this] { gui::close_add_contact(s()); });
      run_for(1'500);
      const auto closed_at = waits();
      run_for(6'000);
      EXPECT_EQ(waits(), closed_at);
      EXPECT_EQ(seen(), (Seen{"idle", "", "", "", "", false}));
    }
  }
}

TEST_F(PairingDialog, TasksThatEndAfterTheDialogClosedWriteNothingButAHelloStillCounts) {
  // An invite minted after the dialog closed: no code, no pairing contact.
  open(lib::ContactSourceMode::Onion);
  act([this] { gui::close_add_contact(s()); });
  run_for(150);
  EXPECT_EQ(seen(), (Seen{"idle", "", "", "", "", false}));

  // Nor after a switch of mode: the onion code never shows in Pair now.
  sc_->delay = 300;
  open(lib::ContactSourceMode::Onion);
  run_for(50);
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::WebRtc); });
  run_for(400);
  EXPECT_EQ(seen(), (Seen{"share_invite", "kq1:OFFER", "{\"offer\":1}", "", "", false}));

  // A code applied, then the dialog closed: the hello that still comes
  // makes the contact live, and the closed dialog stays as it is.
  sc_->delay = 100;
  sc_->applied = onion::OnionApplied(onion::Connected{"pc-1"});
  sc_->onion_hello = "pc-1";
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::Onion); });
  run_for(150);
  paste("on1:THEIRS", true);
  run_for(150);
  ASSERT_EQ(seen().phase, "connecting");
  act([this] { gui::close_add_contact(s()); });
  run_for(200);
  EXPECT_EQ(seen(), (Seen{"idle", "", "", "", "", false}));
  EXPECT_FALSE(s().dialogs.add_contact_open.peek());
  EXPECT_TRUE(s().client.live_contacts.peek().contains("pc-1"));

  // Reopened meanwhile in another mode: the late result of the old code
  // task leaves the new mode's state alone.
  sc_->delay = 300;
  sc_->applied = onion::OnionApplied(onion::ReplyToShow{{"{\"rep\":1}", "on1:REPLY"}, "pc-3"});
  sc_->onion_hello.reset();
  open(lib::ContactSourceMode::Onion);
  run_for(350);
  paste("on1:THEIRS", true);
  run_for(50);
  act([this] { gui::choose_mode(s(), lib::ContactSourceMode::WebRtc); });
  run_for(1000);
  EXPECT_EQ(seen(), (Seen{"share_invite", "kq1:OFFER", "{\"offer\":1}", "", "", false}));
}

}  // namespace
