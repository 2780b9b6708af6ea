// The contact screen's key tasks on the in-memory page: the key status,
// accepting a changed key against scripted API answers, and the rotation
// map through each step of the handshake and each failure, with the live
// engine's frame and reset operations scripted.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <api_core/app.hpp>
#include <ui_runtime/testing.hpp>

#include "gui/contact_keys.hpp"

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using support::Json;
using ui_runtime::testing::TestApp;

namespace {

// Runs the contact-key tasks inside a small test page and checks what they leave in its signals,
// the toast and the scripted traffic. KeysRoot creates the signals and hands them out through
// KeysProbe; the fixture's act() stores a job there and clicks the button that runs it in the
// page. The tasks then reach only scripted ends: request() answers API calls by path, and the
// installed rotation operations take their results from the queues in KeyScript. A test must
// therefore set answers and queue failures before calling act(), and read signals, frames and
// toast after it.
ui_runtime::Task<api_core::Response> answered(api_core::Response r) { co_return r; }
ui_runtime::Task<gui::RotationOps::Done> done_with(gui::RotationOps::Done d) { co_return d; }

// Answers stay in place and serve every later call to their path, while sends and resets are used
// up one per call from the front. An empty queue means success, so a test queues only failures. A
// reset is logged in frames too, as "c1 reset".
struct KeyScript {
  std::map<std::string, api_core::Response> answers;
  std::vector<std::pair<std::string, Json>> seen;
  std::deque<gui::RotationOps::Done> sends, resets;
  std::vector<std::string> frames;  // "contact rotation stage"
};

// The handles are optional because they are empty until KeysRoot has first rendered; SetUp starts
// and settles the page, so tests may dereference them without checking.
struct KeysProbe {
  std::optional<gui::KeyValues> keys;
  std::optional<gui::Sig<std::optional<gui::PendingKeyOffer>>> offer;
  std::optional<gui::Sig<gui::RotationMap>> map;
  std::optional<lib::ToastController> toast;
  std::function<void()> act;
};
struct KeysRootProps {
  std::shared_ptr<KeysProbe> probe;
  // Compares the shared pointer, not what it points to, so changing the probe's contents does not
  // make the props differ.
  friend bool operator==(const KeysRootProps&, const KeysRootProps&) = default;
};
ui_runtime::Element KeysRoot(const KeysRootProps& p) {
  p.probe->keys = ui_runtime::use_hook([] {
    return gui::KeyValues{ui_runtime::create_signal(std::string("old")), ui_runtime::create_signal(true)};
  });
  p.probe->offer = ui_runtime::use_hook([] { return ui_runtime::create_signal(std::optional<gui::PendingKeyOffer>()); });
  p.probe->map = ui_runtime::use_hook([] { return ui_runtime::create_signal(gui::RotationMap()); });
  p.probe->toast = ui_runtime::use_hook([] {
    return lib::ToastController(ui_runtime::create_signal(std::optional<lib::ToastMessage>()),
                                ui_runtime::create_signal(std::uint32_t{0}));
  });
  // The handler looks up probe->act at the moment of the click, so act() can swap the job without
  // rendering the button again.
  return ui_runtime::h("button").id("act").on("click", [probe = p.probe](ui_runtime::Event&) { probe->act(); });
}

class ContactKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::RotationOps ops;
    // Captures its own shared pointer to the script instead of the fixture, so the installed
    // operation keeps the script alive by itself.
    ops.send = [sc = sc_](quarn_client::handle::ApiHandlePtr, std::string c, std::string r, std::string stage) {
      // Logged before the result is chosen, so a send that fails still leaves its frame.
      sc->frames.push_back(c + " " + r + " " + stage);
      gui::RotationOps::Done d{};
      if (!sc->sends.empty()) {
        d = sc->sends.front();
        sc->sends.pop_front();
      }
      return done_with(d);
    };
    ops.reset = [sc = sc_](quarn_client::handle::ApiHandlePtr, std::string c) {
      sc->frames.push_back(c + " reset");
      gui::RotationOps::Done d{};
      if (!sc->resets.empty()) {
        d = sc->resets.front();
        sc->resets.pop_front();
      }
      return done_with(d);
    };
    // A fixed clock makes the outcome exact: a rotation started here gets the id
    // "rot-1700000000123" and the start time 1700000000123.
    ops.now_ms = [] { return std::int64_t{1700000000123}; };
    gui::set_rotation_ops(ops);
    app_ = std::make_unique<TestApp>(KeysRoot, KeysRootProps{probe_});
    app_->start();
    app_->settle();
  }
  void TearDown() override {
    // The page goes first, so the scripted operations stay installed for as long as it exists.
    app_.reset();
    gui::set_rotation_ops(std::nullopt);
  }
  // Takes a factory rather than a task, so the task is created and spawned inside the page's click
  // handler. The factory stays stored in probe_->act until the next call, which keeps a coroutine
  // lambda's captures alive while it runs. Settling afterwards lets the task finish before the
  // test checks its effects.
  void act(std::function<ui_runtime::Task<void>()> make) {
    probe_->act = [make] { ui_runtime::spawn_app(make()); };
    app_->click("//button[@id='act']");
    app_->settle();
  }
  // Logs each path and body but ignores the method. A path with no scripted answer gets an ok
  // response with an empty object, not an error.
  gui::ApiRequest request() {
    return [sc = sc_](std::string_view, std::string_view path, Json body) {
      sc->seen.emplace_back(std::string(path), body);
      auto it = sc->answers.find(std::string(path));
      return answered(it != sc->answers.end() ? it->second : api_core::Response::ok(Json::object()));
    };
  }
  // Takes the toast as well as reading it: a second call returns nothing, so a message from one
  // step cannot satisfy or spoil the check of the next.
  std::optional<lib::ToastMessage> toast() {
    auto t = probe_->toast->current().peek();
    probe_->toast->current().set(std::nullopt);
    return t;
  }

  std::shared_ptr<KeyScript> sc_ = std::make_shared<KeyScript>();
  std::shared_ptr<KeysProbe> probe_ = std::make_shared<KeysProbe>();
  std::unique_ptr<TestApp> app_;
  // The rotation tasks hand the handle to the scripted operations only.
  quarn_client::handle::ApiHandlePtr api_ = quarn_client::handle::ApiHandle::create(api_core::ApiApp());
};

TEST(ContactKeyBodies, AcceptKeySendsOnlyTheExtrasThatAreThere) {
  struct Case {
    gui::PendingKeyOffer offer;
    std::string body;
  };
  // The key and bundles are sent even when empty, as the last row shows, while the peer profile,
  // device and onion fields appear only when filled. The offer's safety number "123" is in no
  // body, and bundles travel as text, not as nested JSON.
  const std::vector<Case> cases = {
      {{"c1", "123", "KEY", "{\"b\":1}", "", "", ""}, R"({"contactId":"c1","publicKey":"KEY","protocolBundles":"{\"b\":1}"})"},
      {{"c1", "123", "KEY", "B", "p1", "", ""}, R"({"contactId":"c1","publicKey":"KEY","protocolBundles":"B","peerProfileId":"p1"})"},
      {{"c1", "123", "KEY", "B", "", "d1", "x.onion"},
       R"({"contactId":"c1","publicKey":"KEY","protocolBundles":"B","deviceId":"d1","onionAddress":"x.onion"})"},
      {{"c1", "123", "", "", "p1", "d1", "x.onion"},
       R"({"contactId":"c1","publicKey":"","protocolBundles":"","peerProfileId":"p1","deviceId":"d1","onionAddress":"x.onion"})"},
  };
  // Compares the serialized text, so the order of the fields counts too.
  for (const Case& c : cases) EXPECT_EQ(gui::accept_key_body(c.offer).dump(), c.body);
}

TEST_F(ContactKeys, KeyStatusAndAcceptingAChangedKey) {
  struct StatusCase {
    api_core::Response answer;
    std::string number;
    bool established;
  };
  // The order of the rows matters. A number where a text is expected, or a text where a bool is,
  // reads as "" and false; the 500 row then expects those same values because a failed answer,
  // even one carrying "999", changes nothing.
  const std::vector<StatusCase> statuses = {
      {api_core::Response::ok(Json::object({{"safetyNumber", "1234567890"}, {"sessionEstablished", true}})), "1234567890", true},
      {api_core::Response::ok(Json::object({{"safetyNumber", 5}, {"sessionEstablished", "true"}})), "", false},
      {api_core::Response{Json::object({{"safetyNumber", "999"}}), 500}, "", false},  // unchanged from the last
  };
  for (const StatusCase& c : statuses) {
    sc_->answers["/peer/key-status"] = c.answer;
    act([this] { return gui::fetch_key_status_with(request(), "c1", *probe_->keys); });
    EXPECT_EQ(probe_->keys->safety_number.peek(), c.number);
    EXPECT_EQ(probe_->keys->session_established.peek(), c.established);
  }
  EXPECT_EQ(sc_->seen.back().second, Json::object({{"contactId", "c1"}}));

  const gui::PendingKeyOffer offer{"c1", "11111222223333344444", "KEY", "B", "", "", ""};
  struct AcceptCase {
    const char* what;
    api_core::Response answer;
    bool accepted;
    std::string toast, number;
  };
  // Acceptance needs both a good status and "connected" true. The number in a refused row is not
  // compared, since the loop expects "before" there.
  const std::vector<AcceptCase> accepts = {
      {"200 with connected false keeps the offer", api_core::Response::ok(Json::object({{"connected", false}})), false,
       R"(Could not accept key: accept-key failed: {"connected":false})", ""},
      {"an error status keeps the offer", api_core::Response{Json::object({{"error", "no"}}), 409}, false,
       R"(Could not accept key: accept-key failed: {"error":"no"})", ""},
      {"accepted without a number: the offer's", api_core::Response::ok(Json::object({{"connected", true}})), true,
       "New key accepted. Safety number: 11111 22222 33333 44444", "11111222223333344444"},
      {"accepted with the API's number",
       api_core::Response::ok(Json::object({{"connected", true}, {"safetyNumber", "5555566666"}})), true,
       "New key accepted. Safety number: 55555 66666", "5555566666"},
  };
  for (const AcceptCase& c : accepts) {
    SCOPED_TRACE(c.what);
    // Every row starts from the same state, because an accepted one clears the offer and changes
    // the number. The session starts as established so that acceptance, which must end it, shows
    // as a change to false.
    probe_->offer->set(offer);
    probe_->keys->safety_number.set("before");
    probe_->keys->session_established.set(true);
    sc_->answers["/peer/accept-key"] = c.answer;
    act([this, offer] {
      return gui::accept_key_change_with(request(), offer, *probe_->offer, *probe_->keys, *probe_->toast);
    });
    auto t = toast();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, c.toast);
    EXPECT_EQ(t->kind, c.accepted ? lib::ToastKind::Success : lib::ToastKind::Error);
    EXPECT_EQ(probe_->offer->peek().has_value(), !c.accepted);
    EXPECT_EQ(probe_->keys->safety_number.peek(), c.accepted ? c.number : "before");
    EXPECT_EQ(probe_->keys->session_established.peek(), !c.accepted);
  }

  probe_->offer->set(offer);
  // keep_previous_key is a plain call, so it is wrapped in a coroutine to go through act() like
  // the tasks.
  act([this]() -> ui_runtime::Task<void> {
    gui::keep_previous_key(*probe_->offer, *probe_->toast);
    co_return;
  });
  EXPECT_FALSE(probe_->offer->peek());
  EXPECT_EQ(toast()->text, gui::kKeptPreviousKey);
}

TEST_F(ContactKeys, RotationMapThroughEachStepAndFailure) {
  using gui::RotatePending;
  const std::string rot = "rot-1700000000123";
  auto start = [this] { act([this] { return gui::start_rotation(api_, "c1", *probe_->map, *probe_->toast); }); };
  auto accept = [this] { act([this] { return gui::accept_rotation(api_, "c1", *probe_->map, *probe_->toast); }); };
  auto end = [this](gui::RotationEnd how) {
    act([this, how] { return gui::end_rotation(api_, "c1", *probe_->map, *probe_->toast, how); });
  };

  // Started here: the request goes out and the entry waits for the peer.
  start();
  EXPECT_EQ(sc_->frames.back(), "c1 " + rot + " request");
  // The last field is true for a rotation started here and false for the peer's request, as in
  // "incoming" below.
  EXPECT_EQ(probe_->map->peek().at("c1"), (RotatePending{rot, "awaiting_peer", 1700000000123, true}));
  EXPECT_EQ(toast()->text, "Waiting for peer to confirm rotate\u2026");
  // Cancelled: a reject goes out and the entry leaves.
  end(gui::RotationEnd::Cancel);
  EXPECT_EQ(sc_->frames.back(), "c1 " + rot + " reject");
  EXPECT_TRUE(probe_->map->peek().empty());
  EXPECT_EQ(toast()->text, "Session rotate cancelled.");
  // A request that is not sent leaves no entry.
  sc_->sends.push_back(std::unexpected(std::string("no live link")));
  start();
  EXPECT_TRUE(probe_->map->peek().empty());
  EXPECT_EQ(toast()->text, "Could not start rotate: no live link");

  // Their request, accepted: reset, "completing", accept sent.
  const RotatePending incoming{"rot-9", "incoming", 5, false};
  probe_->map->set({{"c1", incoming}});
  accept();
  // Checks the order as well as the content: the session is reset before the peer is told of the
  // acceptance.
  EXPECT_EQ((std::vector<std::string>(sc_->frames.end() - 2, sc_->frames.end())),
            (std::vector<std::string>{"c1 reset", "c1 rot-9 accept"}));
  EXPECT_EQ(probe_->map->peek().at("c1").phase, "completing");
  EXPECT_EQ(toast()->text, "Accepted. Waiting for peer to finish rotate\u2026");
  // A failed reset keeps the request, to be confirmed again.
  probe_->map->set({{"c1", incoming}});
  sc_->resets.push_back(std::unexpected(std::string("reset-session failed: {}")));
  accept();
  EXPECT_EQ(probe_->map->peek().at("c1"), incoming);
  EXPECT_EQ(toast()->text, "Could not reset session: reset-session failed: {}");
  // An accept that is not sent drops the entry.
  sc_->sends.push_back(std::unexpected(std::string("link down")));
  accept();
  EXPECT_TRUE(probe_->map->peek().empty());
  EXPECT_EQ(toast()->text, "Could not accept rotate: link down");

  // Rejected or dismissed: the reject's outcome does not matter.
  for (auto how : {gui::RotationEnd::Reject, gui::RotationEnd::Dismiss}) {
    // The second contact's entry shows that ending a rotation removes only its own contact's.
    probe_->map->set({{"c1", incoming}, {"c2", incoming}});
    sc_->sends.push_back(std::unexpected(std::string("link down")));
    end(how);
    EXPECT_EQ(probe_->map->peek().size(), 1u);
    EXPECT_TRUE(probe_->map->peek().contains("c2"));
    auto t = toast();
    if (how == gui::RotationEnd::Reject) {
      ASSERT_TRUE(t);
      EXPECT_EQ(t->text, "Session rotate rejected.");
    } else {
      EXPECT_FALSE(t);
    }
  }
  // Nothing pending: nothing sent, nothing shown.
  const auto frames = sc_->frames.size();
  probe_->map->set({});
  accept();
  end(gui::RotationEnd::Reject);
  EXPECT_EQ(sc_->frames.size(), frames);
  EXPECT_FALSE(toast());
  // Without a handle every task ends silently.
  probe_->map->set({{"c1", incoming}});
  act([this] { return gui::accept_rotation(nullptr, "c1", *probe_->map, *probe_->toast); });
  // Starting would normally write a fresh "awaiting_peer" entry for c1, so finding the incoming
  // one untouched shows that the task stopped before the map.
  act([this] { return gui::start_rotation(nullptr, "c1", *probe_->map, *probe_->toast); });
  EXPECT_EQ(sc_->frames.size(), frames);
  EXPECT_EQ(probe_->map->peek().at("c1"), incoming);
}

}  // namespace
