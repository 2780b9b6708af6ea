// The contact screen: its texts and bodies as tables, and the screen itself
// at "/contacts/1" in the session host on the in-memory page, with the
// pairing operations scripted and a real API application answering the
// stores: the reach panel by address, the rotation dialog that opens by
// itself, a key offer for another contact, the switches' stored texts and
// the git form's save.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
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
      s().client.contact_ids.set({{1, contact_id_}});
      if (api_) s().client.api.set(api_);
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
  // A logged-in application with one contact; its API id stands for the
  // screen's contact.
  std::string sign_in_with_contact(const std::string& address) {
    api_core::ApiApp app;
    const auto repo = bare("me.git");
    auto call = [&app](std::string_view method, std::string_view path, Json body) {
      api_core::Response r = app.dispatch(method, path, std::move(body));
      EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body.dump();
      return r.body;
    };
    call("POST", "/auth/login", Json::object({{"password", "pw"}, {"remotes", Json::array({Json::object({{"url", repo.string()}})})}}));
    call("POST", "/profile/setup", Json::object({{"displayName", "Me"}, {"handle", "me"}}));
    const Json added = call("POST", "/contacts", Json::object({{"gitUrl", address}, {"displayName", "Bob"},
                                                               {"peerProfileId", "pending"}, {"verify", false}}));
    api_ = quarn_client::handle::ApiHandle::create(std::move(app));
    return quarn_live::text_of(added, "id");
  }
  Json stored_contact(const std::string& id) {
    auto listed = std::make_shared<std::optional<api_core::Response>>();
    act([this, listed] {
      ui_runtime::spawn_app([](quarn_client::handle::ApiHandlePtr api,
                               std::shared_ptr<std::optional<api_core::Response>> out) -> ui_runtime::Task<void> {
        auto asking = api->dispatch("GET", "/contacts", Json::object());
        out->emplace(co_await std::move(asking));
      }(api_, listed));
    });
    for (int i = 0; i < 2000 && !*listed; ++i) {
      app_->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Json* row = *listed ? quarn_live::find_contact((*listed)->body, id) : nullptr;
    return row != nullptr ? *row : Json();
  }
  // Runs the page until `done` holds, a real second at most.
  bool drive(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      app_->settle();
      if (done()) return true;
      app_->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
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
  quarn_client::handle::ApiHandlePtr api_;
  std::string contact_id_ = "c-1";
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

TEST_F(ContactScreenPage, SwitchesAreStoredAsTextsOnTheContact) {
  contact_id_ = sign_in_with_contact("onion://peerpeerpeer.onion");
  ASSERT_FALSE(contact_id_.empty());
  open("onion://peerpeerpeer.onion");
  // One switch: a stored preference starts a refresh, which numbers the
  // contacts as the API lists them.
  app_->dispatch("//label[contains(., 'Tor / onion')]/input", "change", ui_runtime::testing::form_value("false"));
  ASSERT_TRUE(drive([&] { return stored_contact(contact_id_).find("torEnabled") != nullptr &&
                                 quarn_live::text_of(stored_contact(contact_id_), "torEnabled") == "false"; }));
  const Json row = stored_contact(contact_id_);
  ASSERT_TRUE(row.find("torEnabled")->is_string());  // a text, not a JSON bool
  EXPECT_EQ(quarn_live::text_of(row, "gitEnabled"), "");  // one field per request
  EXPECT_EQ(s().client.notice.peek(), "");
}

}  // namespace
