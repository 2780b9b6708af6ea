// The contact screen: its texts and bodies as tables, and the screen itself
// at "/contacts/1" in the session host on the in-memory page, with the
// pairing operations scripted and a real API application answering the
// stores: the reach panel by address, the rotation dialog that opens by
// itself, a key offer for another contact, the switches' stored texts and
// the git form's save, going live over a known onion and Pair now.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "gui/pairing.hpp"
#include "gui/session.hpp"
#include "kit.hpp"
#include "pairing_script.hpp"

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
  void TearDown() override {
    app_.reset();
    gui::set_pairing_ops(std::nullopt);
  }
  // The pairing operations scripted; a handle to an empty application
  // stands for the session.
  void script() {
    gui::set_pairing_ops(gui::testing::ops_of(sc_));
    if (!api_) api_ = quarn_client::handle::ApiHandle::create(api_core::ApiApp());
  }
  std::string route() { return history_->current_route(); }
  bool shows(std::string_view text) { return html().find(text) != std::string::npos; }
  // Each names exactly one element (the test kit stops the test otherwise).
  void click(const std::string& caption) { app_->click("//button[normalize-space()='" + caption + "']"); }
  void type(const std::string& label, std::string value) {
    app_->dispatch("//label[span[text()='" + label + "']]/*[self::input or self::textarea]", "input",
                   ui_runtime::testing::form_value(std::move(value)));
  }
  std::string value_of(const std::string& label) {
    return app_->dom().property(app_->find_one("//label[span[text()='" + label + "']]/input"), "value").value_or("");
  }
  void paste(std::string code) {
    if (!shows("Paste a code")) click("More ways to connect");
    type("Paste a code", std::move(code));
    click("Use this code");
  }
  // A fresh application on "/", with this test's history and seams.
  void start_app() {
    app_ = std::make_unique<TestApp>(ScreenRoot, ScreenRootProps{slot_});
    history_ = std::make_shared<ui_runtime::MemoryHistory>(std::string("/"));
    app_->provide_root_context(std::shared_ptr<ui_runtime::History>(history_));
    app_->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app_->provide_root_context(gui::HostSeams{{}, seen_});
    app_->start();
    app_->settle();
  }
  void open(std::string address) {
    start_app();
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
  // The screen of the signed-in application's contact, numbered as the
  // session's own refresh numbers it, so that the refresh a store starts
  // keeps the screen on it.
  void open_listed() {
    start_app();
    act([this] {
      s().host.start_view.set(false);
      s().client.api.set(api_);
      ui_runtime::spawn_app(gui::snapshot_refresh(s().refresh()));
    });
    std::uint64_t number = 0;
    ASSERT_TRUE(drive([&] {
      for (const auto& [n, id] : s().client.contact_ids.peek())
        if (id == contact_id_) number = n;
      return number != 0;
    }));
    act([this, number] {
      history_->push("/contacts/" + std::to_string(number));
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
    // The API thread answers in milliseconds; the half minute is a hang
    // guard only.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !*listed && std::chrono::steady_clock::now() < end;) {
      app_->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Json* row = *listed ? quarn_live::find_contact((*listed)->body, id) : nullptr;
    return row != nullptr ? *row : Json();
  }
  // Runs the page in 16 ms steps of its clock until `done` holds, as the
  // API thread answers beside it: that takes a fraction of a second, and
  // the half minute is a hang guard only.
  bool drive(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      app_->settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      app_->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
  std::shared_ptr<gui::testing::Scripted> sc_ = std::make_shared<gui::testing::Scripted>();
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
  // Answered, it stays closed while the map still holds the request (here
  // for good: no session to answer with); the next request opens it again.
  app_->click("//button[normalize-space()='Confirm rotate']");
  EXPECT_EQ(html().find("Peer requests key rotate"), std::string::npos);
  act([this] { s().client.rotations.with_mut([](gui::RotationMap& m) { m.at("c-1").since_ms = 2; }); });
  EXPECT_EQ(html().find("Peer requests key rotate"), std::string::npos);
  act([this] { s().client.rotations.set({{"c-1", gui::RotatePending{"rot-3", "incoming", 3, false}}}); });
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


// The git form's save against a real application: the address and a user
// name that is not blank are stored, the token input empties only after
// the store took it, a new way asks first, and a refusal keeps the inputs.
TEST_F(ContactScreenPage, SavingTheAddressStoresItAndAsksBeforeANewWay) {
  const std::string onion = "onion://peerpeerpeer.onion";
  contact_id_ = sign_in_with_contact(onion);
  ASSERT_FALSE(contact_id_.empty());
  ASSERT_NO_FATAL_FAILURE(open_listed());
  // Their onion is known: the reach card; the git form is one chip away.
  EXPECT_TRUE(shows("Go live"));
  click("Git");
  EXPECT_EQ(value_of("Peer git URL"), onion);

  const std::string mailbox = bare("bob.git").string();
  type("Peer git URL", mailbox);
  type("Username (optional)", "  ");
  type("Access token (optional)", "tok");
  click("Save git details");
  // Another way replaces the one address: asked first, and "Cancel" keeps it.
  ASSERT_TRUE(shows("Replace how you reach them?"));
  EXPECT_TRUE(shows("This contact currently uses onion. This git URL replaces that single address."));
  click("Cancel");
  EXPECT_FALSE(shows("Replace how you reach them?"));
  app_->advance(500);
  EXPECT_EQ(quarn_live::text_of(stored_contact(contact_id_), "gitUrl"), onion);
  EXPECT_EQ(value_of("Access token (optional)"), "tok");

  click("Save git details");
  click("Replace");
  ASSERT_TRUE(drive([&] { return quarn_live::text_of(stored_contact(contact_id_), "gitUrl") == mailbox; }));
  ASSERT_TRUE(drive([&] { return value_of("Access token (optional)").empty(); }));
  const Json row = stored_contact(contact_id_);
  EXPECT_EQ(quarn_live::text_of(row, "username"), "");  // a blank user name is not sent
  EXPECT_FALSE(shows("Update mailbox: "));
  EXPECT_FALSE(shows("Saving\u2026"));

  // The same way again saves at once. A refusal (the contact is gone from
  // the store) shows in the form's error line and keeps what was typed.
  type("Access token (optional)", "tok2");
  auto removed = std::make_shared<std::optional<api_core::Response>>();
  act([this, removed] {
    ui_runtime::spawn_app([](quarn_client::handle::ApiHandlePtr api, std::string id,
                             std::shared_ptr<std::optional<api_core::Response>> out) -> ui_runtime::Task<void> {
      auto removing = api->dispatch("DELETE", "/contacts/" + id, Json::object());
      out->emplace(co_await std::move(removing));
    }(api_, contact_id_, removed));
  });
  ASSERT_TRUE(drive([&] { return removed->has_value(); }));
  ASSERT_EQ((*removed)->status, 200) << (*removed)->body.dump();
  click("Save git details");
  EXPECT_FALSE(shows("Replace how you reach them?"));
  ASSERT_TRUE(drive([&] { return shows("Update mailbox: "); }));
  EXPECT_EQ(value_of("Access token (optional)"), "tok2");
  EXPECT_FALSE(shows("Saving\u2026"));

  // Signed out: the form says so and asks nothing.
  act([this] { s().client.api.set(nullptr); });
  click("Save git details");
  EXPECT_TRUE(shows("Not signed in."));
}

// Going live over a contact's known onion: the card is busy while the
// live engine waits, a wait without their hello says so, and their hello
// makes the contact live and opens its chat.
TEST_F(ContactScreenPage, GoLiveWaitsForTheirHelloThenOpensTheChat) {
  script();
  open("onion://peerpeerpeer.onion");
  act([this] { s().client.live_contacts.set({"old"}); });

  click("Go live");
  EXPECT_TRUE(shows("Connecting\u2026"));
  app_->advance(150);
  EXPECT_TRUE(shows("Timed out waiting for onion hello."));
  EXPECT_TRUE(shows("Go live"));
  EXPECT_EQ(s().client.live_contacts.peek(), (quarn_live::IdSet{"old"}));
  EXPECT_EQ(route(), "/contacts/1");

  // Their hello: a fresh try clears the old line, and the chat opens.
  sc_->onion_hello = "c-1";
  click("Go live");
  EXPECT_FALSE(shows("Timed out waiting for onion hello."));
  app_->advance(150);
  EXPECT_TRUE(s().client.live_contacts.peek().contains("c-1"));
  EXPECT_TRUE(s().client.live_contacts.peek().contains("old"));
  EXPECT_EQ(route(), "/chats/1");
  EXPECT_EQ(sc_->calls, (std::vector<std::string>{"wait onion c-1", "wait onion c-1"}));

  // Live or not, the card follows the set; a change of it renders only the
  // card's line and button, not the card or the panel around them.
  open("onion://peerpeerpeer.onion");
  const auto reach = app_->renders("ReachPart"), card = app_->renders("OnionReachCard");
  act([this] { s().client.live_contacts.set({"c-1"}); });
  EXPECT_TRUE(shows("Onion chat is live."));
  EXPECT_TRUE(shows("Reconnect"));
  act([this] { s().client.live_contacts.set({}); });
  EXPECT_TRUE(shows("You already have their onion address. Go live to send Hello over Tor."));
  EXPECT_TRUE(shows("Go live"));
  EXPECT_EQ(app_->renders("ReachPart"), reach);
  EXPECT_EQ(app_->renders("OnionReachCard"), card);

  // Signed out: nothing is asked of the engine.
  act([this] { s().client.api.set(nullptr); });
  click("Go live");
  EXPECT_TRUE(shows("Not signed in."));
  EXPECT_EQ(sc_->calls.size(), 2u);
}

// Pair now on the contact screen: the invite under the contact's own key
// after its session was reset, the code applied with both own codes, and
// every way the connection can end.
// An onion code whose key is not the contact's, pasted on its screen, goes
// no further: the key panel offers the change as a hello's changed key is,
// the line under the code says what to do, and nothing waits for a hello.
TEST_F(ContactScreenPage, AnOnionCodeWithAnotherKeyOffersTheChange) {
  *sc_ = gui::testing::Scripted{};
  const onion::KeyChangeOffered offered{"c-1", "11111222223333344444", "EVE-KEY", "EVE-BUNDLES",
                                        "eve",  "eve-phone",            "eve.onion"};
  sc_->applied = onion::OnionApplied(offered);
  script();
  contact_id_ = "c-1";
  open("https://git.example/bob.git");
  click("Onion");
  click("Show onion invite");
  click("Replace");
  app_->advance(150);
  paste("on1:EVE");
  app_->advance(150);
  EXPECT_EQ(sc_->calls, (std::vector<std::string>{"mint onion for c-1", "apply onion c-1 on1:EVE own {\"inv\":2} on1:FOR"}));
  EXPECT_EQ(s().client.key_offer.peek(), std::optional<gui::PendingKeyOffer>(gui::key_offer_of(offered)));
  EXPECT_EQ(s().client.key_offer.peek()->public_key, "EVE-KEY");
  EXPECT_TRUE(shows(gui::kCodeKeyChanged)) << html();
  EXPECT_TRUE(shows("Safety number changed"));
  EXPECT_TRUE(shows("Accept new key"));
  app_->advance(1000);
  EXPECT_TRUE(std::none_of(sc_->calls.begin(), sc_->calls.end(),
                           [](const std::string& c) { return c.starts_with("wait"); }))
      << "nothing waits for their hello";
  EXPECT_EQ(route(), "/contacts/1");
}

TEST_F(ContactScreenPage, PairNowConnectsUnderTheContactsKey) {
  using Code = gui::PairingOps::Code;
  struct Case {
    const char* what;
    std::string api_id;
    std::function<void(gui::testing::Scripted&)> arrange;
    bool already_live;
    std::string shown_after_code;  // the code on screen once theirs was applied
    std::string ends;              // "chat", or the status line of a failure
  };
  const std::vector<Case> cases = {
      {"their answer, then a hello naming them", "c-1",
       [](gui::testing::Scripted& s) { s.oob_hello = std::optional<std::string>("c-1"); }, false, "kq1:OFFER", "chat"},
      {"their offer: our answer shows, then their hello", "c-1",
       [](gui::testing::Scripted& s) {
         s.oob_applied = std::optional<Code>(Code{"{\"ans\":1}", "kq1:ANSWER"});
         s.oob_hello = std::optional<std::string>("c-1");
       },
       false, "kq1:ANSWER", "chat"},
      {"no hello, but the frame loop made them live meanwhile", "c-1", [](gui::testing::Scripted&) {}, true, "kq1:OFFER", "chat"},
      {"their hello on the contact's own link, seen by the wait", "c-1",
       [](gui::testing::Scripted& s) { s.oob_wait_live = "c-1"; }, false, "kq1:OFFER", "chat"},
      {"no hello at all", "c-1", [](gui::testing::Scripted&) {}, false, "kq1:OFFER",
       "Timed out waiting for the peer hello."},
      {"a hello, but the channel closed", "c-1",
       [](gui::testing::Scripted& s) {
         s.oob_hello = std::optional<std::string>("__pair__");
         s.open = false;
       },
       false, "kq1:OFFER", "Timed out waiting for the data channel."},
      {"the wait fails", "c-1",
       [](gui::testing::Scripted& s) { s.oob_hello = std::unexpected(std::string("Peer connection failed.")); }, false,
       "kq1:OFFER", "Peer connection failed."},
      {"no API id: the pairing key, and no other id ever known", "",
       [](gui::testing::Scripted& s) { s.oob_hello = std::optional<std::string>("__pair__"); }, false, "kq1:OFFER",
       "Timed out waiting for the data channel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *sc_ = gui::testing::Scripted{};
    c.arrange(*sc_);
    script();
    contact_id_ = c.api_id;
    const std::string key = c.api_id.empty() ? "__pair__" : c.api_id;
    open("https://git.example/bob.git");
    act([this] { s().client.live_contacts.set({"old"}); });
    click("P2P");
    click("Connect now");
    app_->advance(250);
    ASSERT_EQ(sc_->calls, (std::vector<std::string>{"reset " + key, "mint oob " + key}));
    EXPECT_TRUE(shows("Show this invite. They scan it, then you scan their reply."));

    paste("kq1:THEIRS");
    app_->advance(150);
    EXPECT_EQ(sc_->calls.at(2), "apply oob " + key + " kq1:THEIRS own {\"offer\":1} kq1:OFFER");
    if (c.shown_after_code == "kq1:ANSWER") {
      EXPECT_TRUE(shows("Show this reply so they can finish the handshake."));
    } else {
      EXPECT_TRUE(shows("Waiting for the data channel\u2026"));
    }
    if (c.already_live) act([this, key] { s().client.live_contacts.with_mut([&](quarn_live::IdSet& l) { l.insert(key); }); });
    app_->advance(300);
    if (c.ends == "chat") {
      EXPECT_EQ(route(), "/chats/1");
      EXPECT_TRUE(s().client.live_contacts.peek().contains(key));
      EXPECT_TRUE(s().client.live_contacts.peek().contains("old"));
    } else {
      EXPECT_EQ(route(), "/contacts/1");
      EXPECT_TRUE(shows("P2P failed. Try connecting again.")) << html();
      EXPECT_TRUE(shows(c.ends));
      EXPECT_EQ(s().client.live_contacts.peek(), (quarn_live::IdSet{"old"}));
    }
    EXPECT_EQ(s().client.notice.peek(), "");
  }

  // Our answer shows until they have applied it: a wait that finds no
  // channel is tried again while it shows, and their hello still opens the
  // chat; another way chosen ends the waits.
  const std::string no_channel = "Timed out waiting for the data channel.";
  for (const bool hello_comes : {true, false}) {
    SCOPED_TRACE(hello_comes ? "their hello after a few waits" : "the panel left");
    *sc_ = gui::testing::Scripted{};
    sc_->oob_applied = std::optional<Code>(Code{"{\"ans\":1}", "kq1:ANSWER"});
    sc_->oob_hello = std::unexpected(std::string(no_channel));
    script();
    contact_id_ = "c-1";
    open("https://git.example/bob.git");
    click("P2P");
    click("Connect now");
    app_->advance(250);
    paste("kq1:THEIRS");
    const auto waits = [this] { return std::count(sc_->calls.begin(), sc_->calls.end(), "wait oob c-1"); };
    app_->advance(6'000);
    EXPECT_GT(waits(), 2);
    EXPECT_TRUE(shows("Show this reply so they can finish the handshake.")) << html();
    EXPECT_FALSE(shows(no_channel));
    if (hello_comes) {
      sc_->oob_hello = std::optional<std::string>("c-1");
      app_->advance(1'500);
      EXPECT_EQ(route(), "/chats/1");
      EXPECT_TRUE(s().client.live_contacts.peek().contains("c-1"));
    } else {
      click("Git");
      app_->advance(1'500);
      const auto left_at = waits();
      app_->advance(6'000);
      EXPECT_EQ(waits(), left_at);
      EXPECT_EQ(route(), "/contacts/1");
    }
  }

  // Refusals go to the notice and leave what the panel showed.
  *sc_ = gui::testing::Scripted{};
  contact_id_ = "c-1";
  open("https://git.example/bob.git");
  click("P2P");
  click("Connect now");
  app_->advance(250);
  sc_->oob_applied = std::unexpected(std::string("That's your own code."));
  paste("kq1:MINE");
  app_->advance(150);
  EXPECT_EQ(s().client.notice.peek(), "That's your own code.");
  EXPECT_TRUE(shows("Show this invite. They scan it, then you scan their reply."));
  EXPECT_EQ(sc_->calls.size(), 3u);  // no wait after a refused code

  // An invite that cannot be made: the notice says why, the panel stays.
  *sc_ = gui::testing::Scripted{};
  sc_->offer = std::unexpected(std::string("This webview has no RTCPeerConnection."));
  open("https://git.example/bob.git");
  click("P2P");
  click("Connect now");
  app_->advance(250);
  EXPECT_EQ(s().client.notice.peek(), "This webview has no RTCPeerConnection.");
  EXPECT_TRUE(shows("Share a code to connect instantly, without waiting for git."));
  EXPECT_TRUE(shows("Connect now"));
}

}  // namespace
