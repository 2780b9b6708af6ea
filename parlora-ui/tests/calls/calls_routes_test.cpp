// The calls section behind a router with a history, on the virtual clock:
// starting, ringing, answering, timing out and ending calls, and where each
// leaves the user. The main roads run on the interface state a real API's
// snapshot gives through the facade's adapter: a user with two contacts.
#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>

#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>

#include "facade_road.hpp"
#include "kit.hpp"
#include "parlora_ui/components/calls.hpp"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
using data::models::CallEntry;
using data::models::CallKind;
using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size() ? v : 0;
}

Element video(const char* id) {
  Element e = h("video");
  e.id(id).flag("autoplay", true).flag("playsinline", true).cls("h-full w-full object-cover");
  return e;
}

struct Route {
  std::string path;
  static Route parse(std::string_view p) { return Route{std::string(p)}; }
  std::string to_path() const { return path; }
  std::vector<Element> levels() const {
    std::string_view p = path;
    if (p == "/calls") return {component(CallsLayout, CallsLayoutProps{NavTarget::Calls(), component(Calls, CallsProps{})})};
    if (p.starts_with("/calls/")) {
      const std::uint64_t id = number(p.substr(7));
      return {component(CallsLayout, CallsLayoutProps{NavTarget::Call(id), component(CallDetails, CallDetailsProps{id})})};
    }
    if (p.starts_with("/call/")) {
      const auto rest = p.substr(6);
      const auto slash = rest.find('/');
      const std::string kind(rest.substr(0, slash));
      const std::uint64_t contact = slash == std::string_view::npos ? 0 : number(rest.substr(slash + 1));
      Element self = video("quarn-self-video");
      self.flag("muted", true);
      return {component(ActiveCallPage, ActiveCallPageProps{contact, kind, video("quarn-remote-video"), self, false})};
    }
    return {h("p").id("elsewhere").text_child(path)};
  }
  friend bool operator==(const Route&, const Route&) = default;
};

std::string path_of(const NavTarget& t) {
  switch (t.kind()) {
    case NavTarget::Kind::Calls: return "/calls";
    case NavTarget::Kind::Call: return "/calls/" + std::to_string(t.id());
    case NavTarget::Kind::ActiveCall: return "/call/" + t.call_kind() + "/" + std::to_string(t.id());
    case NavTarget::Kind::Chat: return "/chat/" + std::to_string(t.id());
    default: return "/other";
  }
}

// A memory history that also tells the router about pushes and
// replacements made outside it (the Nav bridge of the application does the
// same through the navigator).
class TestHistory final : public ui_runtime::History {
 public:
  explicit TestHistory(std::string initial) : inner_(std::move(initial)) {}
  std::string current_route() const override { return inner_.current_route(); }
  bool can_go_back() const override { return inner_.can_go_back(); }
  void go_back() override { inner_.go_back(); }
  bool can_go_forward() const override { return inner_.can_go_forward(); }
  void go_forward() override { inner_.go_forward(); }
  void push(std::string route) override {
    inner_.push(std::move(route));
    if (updater_) updater_();
  }
  void replace(std::string route) override {
    inner_.replace(std::move(route));
    if (updater_) updater_();
  }
  void set_updater(std::function<void()> updater) override {
    updater_ = updater;
    inner_.set_updater(std::move(updater));
  }

 private:
  ui_runtime::MemoryHistory inner_;
  std::function<void()> updater_;
};

struct Shared {
  std::shared_ptr<TestHistory> history;
  state::AppState initial;
  AppStateSignal app;
  CallControllerSignal calls;
};

struct RootProps {
  std::shared_ptr<Shared> s;
  friend bool operator==(const RootProps& a, const RootProps& b) { return a.s == b.s; }
};

Element Root(const RootProps& p) {
  const auto s = p.s;
  const nav::Nav nav = ui_runtime::use_hook([s] {
    return nav::Nav::make([s](NavTarget t) { s->history->push(path_of(t)); }, path_of,
                          [s](NavTarget t) { s->history->replace(path_of(t)); });
  });
  ui_runtime::provide_context(nav);
  const auto app = ui_runtime::use_signal_with([s] { return s->initial; });
  ui_runtime::provide_context(app);
  const auto calls = ui_runtime::use_signal_with([s] {
    call_state::CallController c;
    c.next_history_id = s->initial.next_call_history_id();
    return c;
  });
  ui_runtime::provide_context(calls);
  s->app = app;
  s->calls = calls;
  return component(ui_runtime::Router<Route>, ui_runtime::RouterProps<Route>{});
}

state::AppState two_contacts() {
  state::AppState s = state::AppState::empty();
  Contact ann;
  ann.id = 11;
  ann.display_name = "Ann";
  ann.avatar = "🦊";
  ann.color_seed = 3;
  ann.git_url = "https://ann:s3cret-token@git.example/ann/mailbox.git";
  Contact bob;
  bob.id = 12;
  bob.display_name = "Bob";
  bob.avatar = "🐻";
  bob.git_url = "https://git.example/bob.git";
  s.contacts = {ann, bob};
  return s;
}

// Three users with mailboxes of their own; "me" has Ann and Bob as verified
// contacts. Made once: each user's keys take a while.
struct ApiWorld {
  people_test::HermeticHome home;
  quarn_client::road::Client me = quarn_client::road::user("me", "Me"), ann = quarn_client::road::user("ann", "Ann"),
                             bob = quarn_client::road::user("bob", "Bob");
  std::uint64_t ann_id = 0;
  std::uint64_t bob_id = 0;
  state::AppState state;

  ApiWorld() {
    for (auto* u : {&me, &ann, &bob}) quarn_client::road::start(*u, home.root());
    quarn_client::road::add(me, ann);
    quarn_client::road::add(me, bob);
    if (me.contact_of.contains("ann")) ann_id = quarn_client::road::contact_ui_id(me, "ann");
    if (me.contact_of.contains("bob")) bob_id = quarn_client::road::contact_ui_id(me, "bob");
    state = snapshot();
  }
  state::AppState snapshot() { return quarn_client::road::snapshot(me); }
};

ApiWorld& world() {
  static ApiWorld w;
  return w;
}

std::string id_text(std::uint64_t id) { return std::to_string(id); }

class Routed : public ::testing::Test {
 protected:
  void open(std::string path, state::AppState initial = two_contacts()) {
    s_ = std::make_shared<Shared>();
    s_->history = std::make_shared<TestHistory>(std::move(path));
    s_->initial = std::move(initial);
    app_ = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{s_});
    app_->provide_root_context(std::shared_ptr<ui_runtime::History>(s_->history));
    app_->start();
    app_->settle();
  }
  ui_runtime::testing::TestApp& app() { return *app_; }
  std::string route() const { return s_->history->current_route(); }
  std::string html() {
    std::string out = app_->html();
    test::record_classes(out);
    return out;
  }
  bool has_text(const std::string& t) { return html().find(t) != std::string::npos; }
  const call_state::CallController& calls() const { return s_->calls.peek(); }
  const std::vector<CallEntry>& history() const { return s_->app.peek().calls; }
  void choose(const std::string& label) {
    app().click("//button[@title='Menu']");
    app().click("//button[text()='" + label + "']");
  }
  std::string status() { return app().text("//div[@class='min-w-0']/p[2]"); }

  std::shared_ptr<Shared> s_;
  std::unique_ptr<ui_runtime::testing::TestApp> app_;
};

// The real API's state: both contacts by their mailboxes, none of them
// with the local ids a hand-made state would use.
class RoutedOnApi : public Routed {
 protected:
  void SetUp() override {
    ApiWorld& w = world();
    ASSERT_NE(w.ann_id, 0u);
    ASSERT_NE(w.bob_id, 0u);
    ASSERT_EQ(w.state.contacts.size(), 2u);
    ann = w.ann_id;
    bob = w.bob_id;
  }
  void open_on_api(std::string path) { open(std::move(path), world().state); }
  std::uint64_t ann = 0;
  std::uint64_t bob = 0;
};

TEST_F(RoutedOnApi, AnOutgoingVideoCallFromTheSheetToTheHistoryAndBack) {
  open_on_api("/calls");
  choose("New call");
  const std::string sheet = html();
  EXPECT_NE(sheet.find("Ann"), std::string::npos);
  EXPECT_NE(sheet.find("Bob"), std::string::npos);
  EXPECT_NE(sheet.find(world().ann.bare.string()), std::string::npos);

  app().click("//div[p[text()='Ann']]/../button[@title='Video call']");
  EXPECT_TRUE(app().find("//button[@title='Video call']").empty());  // the sheet is closed
  EXPECT_EQ(route(), "/call/video/" + id_text(ann));
  ASSERT_TRUE(calls().current);
  EXPECT_TRUE(calls().current->video && calls().current->camera_on);
  EXPECT_EQ(app().text("//div[@class='min-w-0']/p[1]"), "Ann");
  EXPECT_EQ(status(), "Calling…");
  EXPECT_TRUE(has_text(">HD<"));

  app().advance(1500);
  EXPECT_EQ(status(), "Connecting…");
  app().advance(1000);
  EXPECT_EQ(status(), "00:00");
  app().advance(1000);
  EXPECT_EQ(status(), "00:01");
  // The application's video elements fill the large tile and the corner.
  EXPECT_EQ(app().find("//div[contains(@class,'absolute inset-0')]/div/video[@id='quarn-remote-video']").size(), 1u);
  EXPECT_EQ(app().find("//div[contains(@class,'bottom-36')]//video[@id='quarn-self-video']").size(), 1u);

  app().click("//button[@title='Minimize']");
  EXPECT_TRUE(calls().current->minimized);
  EXPECT_EQ(app().find("//button[contains(@class,'w-44')]").size(), 1u);
  app().click("//button[contains(@class,'w-44')]");
  EXPECT_FALSE(calls().current->minimized);

  app().click("//button[span[text()='End']]");
  EXPECT_EQ(route(), "/calls");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0], (CallEntry{"Just now", 1, ann, true, CallKind::Outgoing}));
  const std::string row = app().text("//div[contains(@class,'overflow-y-auto')]/div[1]");
  for (const char* t : {"Ann", "Outgoing", "Video", "Just now"}) EXPECT_NE(row.find(t), std::string::npos) << t;

  // Back after a hang-up returns before the call: nothing is started.
  s_->history->go_back();
  app().settle();
  app().advance(5000);
  EXPECT_FALSE(calls().current);
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(route(), "/calls");

  app().click("//a[@href='/calls/1']");
  EXPECT_EQ(route(), "/calls/1");
  EXPECT_TRUE(has_text("Just now · Outgoing · Video"));
  app().click("//a[@title='Message']");
  EXPECT_EQ(route(), "/chat/" + id_text(ann));
}

TEST_F(Routed, TheSheetHidesTheTokenInAMailboxAddress) {
  open("/calls");
  choose("New call");
  const std::string sheet = html();
  EXPECT_EQ(sheet.find("s3cret"), std::string::npos);
  EXPECT_NE(sheet.find("https://git.example/ann/mailbox.git"), std::string::npos);
  EXPECT_NE(sheet.find("https://git.example/bob.git"), std::string::npos);
}

TEST_F(RoutedOnApi, IncomingCallsAnswerDeclineAndTimeOut) {
  open_on_api("/calls");
  // An invite rings from the first contact of the list.
  const std::uint64_t first = world().state.contacts.front().id;
  choose("Incoming voice");
  EXPECT_EQ(route(), "/call/voice/" + id_text(first));
  EXPECT_EQ(app().text("//div[@class='min-w-0']/p[1]"), world().state.contacts.front().display_name);
  EXPECT_EQ(status(), "Incoming call");
  ASSERT_EQ(app().find("//button[span]").size(), 2u);
  EXPECT_EQ(app().find("//button[span[text()='Decline']]").size(), 1u);
  app().click("//button[span[text()='Accept']]");
  EXPECT_EQ(status(), "Connecting…");
  app().advance(799);
  EXPECT_EQ(status(), "Connecting…");
  app().advance(1);
  EXPECT_EQ(status(), "00:00");
  app().click("//button[span[text()='End']]");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].kind, CallKind::Incoming);

  // Left alone, the call leaves for the list at 20 s as a missed call.
  choose("Incoming video");
  app().advance(19999);
  EXPECT_EQ(route(), "/call/video/" + id_text(first));
  app().advance(1);
  EXPECT_EQ(route(), "/calls");
  ASSERT_EQ(history().size(), 2u);
  EXPECT_EQ(history()[0].kind, CallKind::Missed);
  EXPECT_EQ(app().find("//div[contains(@class,'overflow-y-auto')]/div[1]//span[contains(@class,'text-red-500')]").size(),
            1u);

  choose("Incoming voice");
  app().click("//button[span[text()='Decline']]");
  EXPECT_EQ(route(), "/calls");
  ASSERT_EQ(history().size(), 3u);
  EXPECT_EQ(history()[0].kind, CallKind::Missed);
  app().advance(25000);  // the declined call's timeout finds nothing
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(RoutedOnApi, TheScreenShowsTheCallsOwnContact) {
  open_on_api("/calls");
  const auto& contacts = world().state.contacts;
  choose("Incoming voice");  // rings from the first contact
  // An invite from the other one replaces the call while the first one's
  // route is shown.
  const std::uint64_t other = contacts[1].id;
  s_->calls.with_mut([other](call_state::CallController& c) { c.start_call(other, CallKind::Incoming, false); });
  app().settle();
  EXPECT_EQ(route(), "/call/voice/" + id_text(contacts[0].id));
  EXPECT_EQ(app().text("//div[@class='min-w-0']/p[1]"), contacts[1].display_name);
}

TEST_F(RoutedOnApi, TasksAndTheirOwners) {
  // The outbound task outlives the screen; the ticker does not, and a new
  // screen goes on from the stored count.
  open_on_api("/call/voice/" + id_text(bob));
  EXPECT_EQ(app().text("//div[@class='min-w-0']/p[1]"), "Bob");
  EXPECT_EQ(status(), "Calling…");
  s_->history->push("/calls");
  app().settle();
  app().advance(2500);
  ASSERT_TRUE(calls().current);
  EXPECT_EQ(calls().current->phase, 3);
  app().advance(3000);
  EXPECT_EQ(calls().current->elapsed_secs, 0u);  // no screen, no ticker
  s_->history->go_back();
  app().settle();
  app().advance(3000);
  EXPECT_EQ(calls().current->elapsed_secs, 3u);
  EXPECT_EQ(status(), "00:03");
  s_->history->push("/calls");
  app().settle();
  app().advance(4000);
  EXPECT_EQ(calls().current->elapsed_secs, 3u);
  s_->history->go_back();
  app().settle();
  app().advance(1000);
  EXPECT_EQ(status(), "00:04");

  // A second call started while the first one's task waits moves only by
  // its own task.
  app().click("//button[span[text()='End']]");
  choose("New call");
  app().click("//div[p[text()='Ann']]/../button[@title='Voice call']");
  app().advance(1000);
  s_->history->replace("/calls");
  app().settle();
  choose("New call");
  app().click("//div[p[text()='Bob']]/../button[@title='Video call']");
  const std::uint64_t second = calls().current->session;
  app().advance(500);  // the first call's 1500 ms are over
  EXPECT_EQ(calls().current->phase, 0);
  app().advance(1000);
  EXPECT_EQ(calls().current->phase, 2);
  EXPECT_EQ(calls().current->session, second);
  app().advance(1000);
  EXPECT_EQ(calls().current->phase, 3);
}

TEST_F(Routed, BadRouteValues) {
  struct Case {
    const char* path;
    const char* shows;
    bool video;
  };
  for (const Case& c : {Case{"/call/video/11", "Calling…", true}, Case{"/call/Video/11", "Calling…", false},
                        Case{"/call/anything/11", "Calling…", false}, Case{"/call/video/99", "Contact not found", true},
                        Case{"/calls/42", "Call not found.", false}}) {
    SCOPED_TRACE(c.path);
    open(c.path);
    EXPECT_TRUE(has_text(c.shows));
    if (std::string_view(c.path).starts_with("/call/")) {
      ASSERT_TRUE(calls().current);
      EXPECT_EQ(calls().current->video, c.video);
    }
    if (std::string_view(c.shows) == "Contact not found") {
      EXPECT_TRUE(app().find("//button").empty());
    }
  }
  // A record whose contact was removed renders as nothing; the rest stays.
  state::AppState s = two_contacts();
  s.calls = {CallEntry{"Yesterday", 7, 99, false, CallKind::Incoming}, CallEntry{"Monday", 3, 12, true, CallKind::Missed}};
  open("/calls/7", s);
  EXPECT_TRUE(has_text("Contact not found."));
  EXPECT_EQ(app().find("//div[contains(@class,'overflow-y-auto')]/div").size(), 1u);
  EXPECT_TRUE(has_text("Monday"));
  // History ids 3 and 7: the next record is 8.
  app().click("//button[@title='Video call']");  // the row's call-back
  app().settle();
  EXPECT_EQ(route(), "/call/video/12");
  app().click("//button[span[text()='End']]");
  EXPECT_EQ(history().front().id, 8u);
}

TEST_F(RoutedOnApi, AnOpenCallStaysThroughASnapshotRefresh) {
  open_on_api("/call/voice/" + id_text(bob));
  app().advance(3000);
  app().click("//button[span[text()='End']]");
  s_->history->push("/calls/1");
  app().settle();
  // The refresh after a hang-up replaces the state whole with a new fetch,
  // which brings no call history.
  state::AppState fresh = world().snapshot();
  ASSERT_EQ(fresh.contacts.size(), 2u);
  EXPECT_TRUE(fresh.calls.empty());
  fresh.retain_session(s_->app.peek());
  s_->app.set(std::move(fresh));
  app().settle();
  EXPECT_FALSE(has_text("Call not found."));
  EXPECT_TRUE(has_text("Just now · Outgoing · Voice"));
}

TEST_F(Routed, TheEngineEndingTheCallLeavesTheScreen) {
  for (int at : {0, 1600, 2600, 9000}) {
    SCOPED_TRACE(at);
    open("/call/video/11");
    app().advance(at);
    s_->calls.with_mut([this](call_state::CallController& c) {
      if (auto e = c.end_call(false)) s_->app.with_mut([&](state::AppState& a) { a.prepend_call(*e); });
    });
    app().settle();
    EXPECT_EQ(route(), "/calls");
    app().advance(5000);
    EXPECT_FALSE(calls().current);
    EXPECT_EQ(history().size(), 1u);
  }
}

}  // namespace
