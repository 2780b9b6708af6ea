// The contact screen: its texts and bodies as tables, and the screen itself
// at "/contacts/1" in the session host on the in-memory page, with the
// pairing operations scripted and a real API application answering the
// stores: the reach panel by address, the rotation dialog that opens by
// itself, a key offer for another contact, the switches' stored texts and
// the git form's save.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <api_core/app.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_live/state.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "git_home.hpp"
#include "gui/app.hpp"
#include "gui/contact_screen.hpp"
#include "gui/session.hpp"
#include "kit.hpp"

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using lib::ContactSourceMode;
using support::Json;
using ui_runtime::testing::TestApp;

namespace {

TEST(ContactScreenTexts, DialogKindsByTheCurrentWay) {
  struct Case {
    std::string kind;
    ContactSourceMode mode;
    gui::ConfirmTexts texts;
  };
  const std::vector<Case> cases = {
      {"git", ContactSourceMode::Onion,
       {"Replace how you reach them?", "This contact currently uses onion. This git URL replaces that single address.",
        "Replace", "Cancel"}},
      {"onion", ContactSourceMode::Git,
       {"Replace how you reach them?", "This contact currently uses git. Onion pairing replaces that single address.",
        "Replace", "Cancel"}},
      {"onion", ContactSourceMode::WebRtc,
       {"Replace how you reach them?", "This contact currently uses P2P. Onion pairing replaces that single address.",
        "Replace", "Cancel"}},
      {"rotate", ContactSourceMode::Git,
       {"Rotate session keys?",
        "Both of you must confirm. Your cascade session will be cleared and re-established over the live link. The "
        "safety number stays the same.",
        "Confirm rotate", "Cancel"}},
      {"accept_key", ContactSourceMode::Git,
       {"Accept new safety number?",
        "New safety number:\n12345 67890 12\n\nAccept only if you verified this change with your contact. The old "
        "session will be cleared.",
        "Accept new key", "Reject"}},
      {"rotate_incoming", ContactSourceMode::Git,
       {"Peer requests key rotate",
        "Your contact wants to rotate session keys on this live link. Confirm only if you expect this.", "Confirm rotate",
        "Reject"}},
      {"Rotate", ContactSourceMode::Git, {"", "", "OK", "Cancel"}},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::confirm_texts(c.kind, c.mode, "1234567890 12"), c.texts) << c.kind;
}

TEST(ContactScreenTexts, ReachStoredSwitchesAndTheMailboxBody) {
  // The way and the peer onion an address gives.
  struct Reach {
    std::string address;
    ContactSourceMode mode;
    std::optional<std::string> onion;
  };
  for (const Reach& r : std::vector<Reach>{{"onion://pairing", ContactSourceMode::Onion, std::nullopt},
                                           {" onion:PAIRING", ContactSourceMode::Onion, std::nullopt},
                                           {"onion://abc.onion/repo", ContactSourceMode::Onion, "abc.onion"},
                                           {"webrtc:x", ContactSourceMode::WebRtc, std::nullopt},
                                           {"https://git.example/x", ContactSourceMode::Git, std::nullopt},
                                           {"", ContactSourceMode::Git, std::nullopt}}) {
    EXPECT_EQ(gui::reach_of(r.address), (gui::ContactReach{r.mode, r.onion})) << r.address;
  }
  // Switches are stored as texts and read back by the live engine's rules.
  EXPECT_EQ(gui::transport_text(true), "true");
  EXPECT_EQ(gui::transport_text(false), "false");
  struct Read {
    std::optional<std::string> stored;
    bool enable, force;
  };
  for (const Read& r : std::vector<Read>{{std::nullopt, true, false},
                                         {"true", true, true},
                                         {"false", false, false},
                                         {" 1 ", true, true},
                                         {"on", true, true},
                                         {"yes", true, false},
                                         {"0", false, false},
                                         {"off", false, false}}) {
    Json row = Json::object();
    if (r.stored) {
      row.set("gitEnabled", Json(*r.stored));
      row.set("forceStun", Json(*r.stored));
    }
    EXPECT_EQ(quarn_live::contact_flag_on(row, "gitEnabled"), r.enable) << r.stored.value_or("missing");
    EXPECT_EQ(quarn_live::contact_flag_off_default(row, "forceStun"), r.force) << r.stored.value_or("missing");
  }
  EXPECT_EQ(gui::mailbox_body(" u ", "  ", "").dump(), R"({"gitUrl":" u ","verify":true})");
  EXPECT_EQ(gui::mailbox_body("u", " me ", " t ").dump(), R"({"gitUrl":"u","verify":true,"username":" me ","token":" t "})");
}

struct ScreenRootProps {
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const ScreenRootProps&, const ScreenRootProps&) = default;
};
ui_runtime::Element ScreenRoot(const ScreenRootProps& p) {
  return ui_runtime::fragment({ui_runtime::component(gui::App, gui::AppProps{}),
                               ui_runtime::h("button").id("test-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

class ContactScreenPage : public api_core::testing_home::LoginGit {
 protected:
  void open(std::string address) {
    app_ = std::make_unique<TestApp>(ScreenRoot, ScreenRootProps{slot_});
    history_ = std::make_shared<ui_runtime::MemoryHistory>(std::string("/"));
    app_->provide_root_context(std::shared_ptr<ui_runtime::History>(history_));
    app_->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app_->provide_root_context(gui::HostSeams{{}, seen_});
    app_->start();
    app_->settle();
    act([this, address] {
      s().host.start_view.set(false);
      parlora_ui::state::AppState state = s().state.peek();
      parlora_ui::data::models::Contact c;
      c.id = 1;
      c.display_name = "Bob";
      c.git_url = address;
      state.contacts = {c};
      s().state.set(state);
      s().client.contact_ids.set({{1, "c-1"}});
    });
    // The screen reads the contact as it is when it opens.
    // What a link does: the history moves (back and forth notify) and the
    // router follows.
    act([this] {
      history_->push("/contacts/1");
      history_->go_back();
      history_->go_forward();
    });
    app_->settle();
  }
  gui::Session& s() { return **seen_; }
  void act(std::function<void()> fn) {
    *slot_ = std::move(fn);
    app_->click("//button[@id='test-act']");
  }
  std::string html() {
    std::string h = app_->html();
    parlora_ui::test::record_classes(h);
    return h;
  }

  std::shared_ptr<std::function<void()>> slot_ = std::make_shared<std::function<void()>>();
  std::shared_ptr<std::optional<gui::Session>> seen_ = std::make_shared<std::optional<gui::Session>>();
  std::shared_ptr<ui_runtime::MemoryHistory> history_;
  std::unique_ptr<TestApp> app_;
};

TEST_F(ContactScreenPage, ThePanelFollowsTheAddressAndARotationRequestOpensItsDialog) {
  struct Case {
    std::string address, shows, hides;
  };
  for (const Case& c : std::vector<Case>{{"onion://pairing", "Show onion invite", "Go live"},
                                         {"onion://abcdefghij.onion", "abcdefghij.onion", "Show onion invite"},
                                         {"https://git.example/bob.git", "Access token", "Show onion invite"}}) {
    SCOPED_TRACE(c.address);
    open(c.address);
    const std::string page = html();
    EXPECT_NE(page.find(c.shows), std::string::npos);
    EXPECT_EQ(page.find(c.hides), std::string::npos);
  }

  // A rotation request of this contact opens its dialog by itself; one of
  // another contact, or a key offer for another, shows nothing here.
  act([this] { s().client.key_offer.set(gui::PendingKeyOffer{"c-2", "99999", "K", "B", "", "", ""}); });
  act([this] { s().client.rotations.set({{"c-2", gui::RotatePending{"rot-1", "incoming", 1, false}}}); });
  EXPECT_EQ(html().find("Peer requests key rotate"), std::string::npos);
  EXPECT_EQ(html().find("99999"), std::string::npos);
  act([this] { s().client.rotations.set({{"c-1", gui::RotatePending{"rot-2", "incoming", 1, false}}}); });
  EXPECT_NE(html().find("Peer requests key rotate"), std::string::npos);
}

}  // namespace
