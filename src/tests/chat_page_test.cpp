// The chat route's page: its composer rules, the send road's decision and
// ids as tables, then the page on the in-memory DOM, first without an API
// (refused live sends, calls, the Members button, the open chat) and then
// against real API applications logged in on bare repositories: a send
// through the mailbox, a send the API refuses, a large message, read
// marking that takes only a group's messages in a group chat and runs
// again when the live set changes, and a chat of two thousand received
// messages marked in one commit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include <parlora_ui/components/settings.hpp>
#include <quarn_client/p2p.hpp>

#include "facade_road.hpp"
#include "ai_native/context.hpp"
#include "gui/chat_page.hpp"
#include "gui/live.hpp"
#include "gui/dialog_checks.hpp"
#include "gui/contexts.hpp"
#include "gui/route.hpp"
#include "kit.hpp"

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
namespace ua = quarn_client::ui_adapter;
namespace ops = quarn_client::ops;
using parlora_ui::data::models::Chat;
using parlora_ui::data::models::Contact;
using parlora_ui::data::models::DeliveryStatus;
using parlora_ui::data::models::DirectChat;
using parlora_ui::data::models::GroupChat;
using parlora_ui::data::models::Message;
using parlora_ui::nav::NavTarget;
using parlora_ui::state::AppState;
using support::Json;
using ui_runtime::Element;
using ui_runtime::testing::TestApp;

namespace {

constexpr const char* kField = "//textarea";

// --- Tables.

Contact contact(std::uint64_t id, std::string status, std::string git_url = "https://example.invalid/x.git") {
  Contact c;
  c.id = id;
  c.display_name = "C" + std::to_string(id);
  c.status = std::move(status);
  c.git_url = std::move(git_url);
  return c;
}

Chat direct(std::uint64_t id) {
  Chat c;
  c.id = id;
  c.kind = DirectChat{id};
  return c;
}

Chat group(std::uint64_t id, std::vector<std::uint64_t> members) {
  Chat c;
  c.id = id;
  GroupChat g;
  g.title = "Team";
  g.member_ids = std::move(members);
  c.kind = std::move(g);
  return c;
}

AppState people() {
  return AppState::make({contact(1, "Active"), contact(2, "Pending"), contact(3, "Unreachable")},
                        {direct(1), direct(2), direct(3), group(10, {}), group(11, {1, 2})}, {}, {});
}

TEST(ChatPageRules, TheComposerByChat) {
  AppState s = AppState::make({contact(1, "Active"), contact(2, "Pending"), contact(3, "Unreachable"),
                               contact(4, "Active", "webrtc://p4"), contact(5, "Active", "webrtc://p5"),
                               contact(6, "Active", "onion:abc.onion")},
                              {direct(1), direct(2), direct(3), direct(4), direct(5), direct(6), group(10, {}),
                               group(11, {1, 2})},
                              {}, {});
  s.contacts[1].git_url = "/srv/pending.git";
  s.contacts[2].git_url = "";
  s.contacts[4].git_mailbox = "https://example.invalid/p5.git";
  const std::string no_mailbox(gui::kNoMailboxHint);
  const std::string reach(gui::kReachPlaceholder);
  const std::string none(gui::kNoMembersPlaceholder);
  struct Case {
    std::uint64_t chat;
    gui::ComposerRules want;
  };
  const Case cases[] = {
      {10, {true, std::string(gui::kNoMembersHint), true, true, false, none}},
      {11, {false, std::nullopt, false, true, false, std::nullopt}},  // a group has no status
      {1, {false, std::nullopt, false, false, false, std::nullopt}},
      // Not reached yet: where it is looked for, and "Try again" (attaching stays open).
      {2, {true, "Cannot reach /srv/pending.git yet.", false, false, true, reach}},
      {3, {true, "Cannot reach this contact yet.", false, false, true, reach}},
      // Reached only live: said where the user writes, and writing stays open.
      {4, {false, no_mailbox, false, false, false, std::nullopt}},
      {5, {false, std::nullopt, false, false, false, std::nullopt}},
      {6, {false, no_mailbox, false, false, false, std::nullopt}},
      {parlora_ui::data::models::kLocalAiId, {false, std::nullopt, false, false, false, std::nullopt}},
      {999, {false, std::nullopt, false, false, false, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::composer_rules(s, c.chat), c.want) << c.chat;
}

// What the add-contact dialog refuses before the API is asked, and how a
// failed reach reads.
TEST(ChatPageRules, AddContactRefusalsAndReachProblems) {
  const std::vector<std::pair<std::string, std::string>> known{{"Ann", "/srv/ann.git"}};
  EXPECT_EQ(gui::add_contact_refusal("  ", "/srv/bo.git", known), "Give the contact a name.");
  EXPECT_EQ(gui::add_contact_refusal("Bo", " ", known), "Paste the contact's git URL.");
  EXPECT_EQ(gui::add_contact_refusal("Bo", "file:///srv/ann.git/", known), "\u201CAnn\u201D already has this git URL.");
  EXPECT_EQ(gui::add_contact_refusal("Bo", "/srv/bo.git", known), "");
  EXPECT_TRUE(gui::same_git_url(" https://h/x.git/ ", "https://h/x.git"));
  EXPECT_FALSE(gui::same_git_url("https://h/x.git", "https://h/y.git"));
  EXPECT_EQ(gui::reach_problem("storage: could not find repository at '/srv/none.git'"), "no mailbox was found there");
  EXPECT_EQ(gui::reach_problem("git: authentication required (401)"), "it refused the user name or token");
  EXPECT_EQ(gui::reach_problem("git: failed to resolve address for nowhere.invalid"), "the network did not answer");
  EXPECT_EQ(gui::reach_problem("peer profile-public.json missing"), "no mailbox was found there");
  EXPECT_EQ(gui::reach_problem("odd"), "it did not answer as a mailbox");
}

TEST(ChatPageRules, TheLiveDecisionAndTheIds) {
  using R = gui::SendRoad;
  struct Case {
    const char* url;
    const char* mailbox;
    bool open, live_set;
    R want;
  };
  const Case cases[] = {
      {"webrtc:peer", "", true, true, R::Live},        {"webrtc:peer", "", true, false, R::NotReady},
      {"webrtc:peer", "", false, true, R::NotReady},   {"webrtc:peer", "", false, false, R::NotReady},
      {"onion:abc.onion", "", true, true, R::Live},    {"onion:abc.onion", "", true, false, R::NotReady},
      {"onion:abc.onion", "", false, true, R::NotReady}, {"onion:abc.onion", " ", false, false, R::NotReady},
      {"https://h/x.git", "", true, true, R::Live},    {"https://h/x.git", "", true, false, R::Mailbox},
      {"https://h/x.git", "", false, true, R::Mailbox}, {"https://h/x.git", "", false, false, R::Mailbox},
      {"", "", false, false, R::Mailbox},              {"", "", true, false, R::Mailbox},
      // A live contact that named its mailbox in its hello falls back on it.
      {"webrtc:peer", "https://h/p.git", true, true, R::Live},
      {"webrtc:peer", "https://h/p.git", false, true, R::Mailbox},
      {"onion:abc.onion", "https://h/p.git", true, false, R::Mailbox},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::send_road(c.url, c.mailbox, c.open, c.live_set), c.want)
        << c.url << " " << c.mailbox << " " << c.open << c.live_set;
  }

  EXPECT_EQ(gui::client_message_text(17), "c17");
  EXPECT_EQ(gui::client_message_text(1), "c1");
  struct Answer {
    const char* json;
    const char* want;
  };
  const Answer answers[] = {
      {R"({"outboundMessageId":"o1","id":"m1"})", "o1"},
      {R"({"outboundMessageId":7,"id":"m1"})", "c5"},  // the key is there: "id" is not consulted
      {R"({"id":"m1"})", "m1"},
      {R"({"id":3})", "c5"},
      {R"({})", "c5"},
      {R"([])", "c5"},
  };
  for (const Answer& a : answers) EXPECT_EQ(gui::server_message_id(*support::parse_json(a.json), "c5"), a.want) << a.json;
}

// --- The page.

struct Held {
  AppState initial = AppState::empty();
  gui::ClientCtx client;
  gui::GroupMembersEdit members;
  lib::AppStateSignal state;
  parlora_ui::CallControllerSignal calls;
  lib::ToastController toast;
  std::function<void(gui::ClientCtx&)> prepare;
  std::optional<ui_runtime::Signal<bool>> focused;  // whether the window is active
};

struct HostProps {
  std::shared_ptr<Held> held;
  friend bool operator==(const HostProps&, const HostProps&) = default;
};

// The session host's place: its contexts and the router.
Element Host(const HostProps& p) {
  const auto held = p.held;
  const auto client = ui_runtime::provide_context(ui_runtime::use_hook([held] {
    gui::ClientCtx c = gui::make_client_ctx();
    if (held->prepare) held->prepare(c);
    return c;
  }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_dialog_flags(); }));
  (void)quarn_app::ai_native::provide_ai_ctx();
  held->members = ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_group_members_edit(); }));
  held->client = client;
  held->toast = lib::use_toast();
  std::vector<Element> parts;
  parts.push_back(ui_runtime::component(ui_runtime::Router<gui::Route>, ui_runtime::RouterProps<gui::Route>{}));
  return ui_runtime::fragment(std::move(parts));
}

Element Root(const HostProps& p) {
  const auto held = p.held;
  held->state = ui_runtime::provide_context(lib::AppStateSignal(ui_runtime::use_signal_with([held] { return held->initial; })));
  held->calls = ui_runtime::provide_context(
      parlora_ui::CallControllerSignal(ui_runtime::use_signal(parlora_ui::call_state::CallController{})));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  held->focused = ui_runtime::provide_context(lib::WindowFocus{ui_runtime::use_signal(true)}).focused;
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(Host, p)});
}

struct Page {
  std::shared_ptr<Held> held = std::make_shared<Held>();
  std::shared_ptr<ui_runtime::MemoryHistory> history;
  std::unique_ptr<TestApp> app;

  std::string html() {
    std::string h = app->html();
    parlora_ui::test::record_classes(h);
    return h;
  }
  std::string field() { return app->dom().property(app->find_one(kField), "value").value_or("<none>"); }
  // The error toast showing, or "".
  std::string notice() {
    const auto shown = held->toast.current().peek();
    return shown && shown->kind == lib::ToastKind::Error ? shown->text : std::string();
  }
  // What a link of the page does: the history moves and the router follows.
  void go(const std::string& path) {
    history->push(path);
    history->go_back();
    history->go_forward();
    app->settle();
  }
  const Chat* chat(std::uint64_t id) { return held->state.peek().chat(id); }
  // Types the text and presses Enter.
  void send(const std::string& text) {
    app->input(kField, text);
    app->key_down(kField, "Enter");
  }
  // Runs the interface thread until `done`, as the program's loop would
  // while the API thread answers.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      app->settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app->settle();
    return done();
  }
};

std::unique_ptr<Page> open_page(std::string path, AppState initial, std::function<void(gui::ClientCtx&)> prepare = {}) {
  auto p = std::make_unique<Page>();
  p->held->initial = std::move(initial);
  p->held->prepare = std::move(prepare);
  p->app = std::make_unique<TestApp>(Root, HostProps{p->held});
  p->history = std::make_shared<ui_runtime::MemoryHistory>(std::move(path));
  p->app->provide_root_context(std::shared_ptr<ui_runtime::History>(p->history));
  p->app->provide_root_context(std::make_shared<webview_host::DesktopService>());
  p->app->start();
  p->app->settle();
  p->html();
  return p;
}

std::vector<std::string> texts(const Chat* chat) {
  std::vector<std::string> out;
  if (chat == nullptr) return out;
  for (const Message& m : chat->messages) {
    if (!m.author.is_system()) out.push_back(m.text);
  }
  return out;
}

TEST(ChatPage, WithoutAnApiNothingIsShownAndTheCounterStays) {
  auto page = open_page("/chats/1", people());
  page->send("hello");
  EXPECT_TRUE(texts(page->chat(1)).empty());
  EXPECT_EQ(page->held->client.counter.peek(), 1u);
  EXPECT_TRUE(page->held->client.sent_cache.peek().empty());
}

// A handle that was never logged in: the refused sends below make no
// request at all, which a logged-out API would answer 401.
quarn_client::handle::ApiHandlePtr idle_handle() {
  auto made = quarn_client::testing::run(quarn_client::handle::ApiHandle::memory());
  EXPECT_TRUE(made.has_value());
  return made ? *made : nullptr;
}

TEST(ChatPage, AContactThatCanOnlyBeLiveIsNotReadyAndGetsItsTextBack) {
  const auto api = idle_handle();
  for (const char* url : {"webrtc:peer-1", "onion:abcdef.onion"}) {
    AppState s = AppState::make({contact(4, "Active", url)}, {direct(4)}, {}, {});
    auto page = open_page("/chats/4", s, [api](gui::ClientCtx& c) {
      c.api.set(api);
      c.contact_ids.set({{4, "k4"}});
      c.live_contacts.set({"k4"});  // the hello came, but no link is open here
    });
    page->send("are you there");
    EXPECT_TRUE(texts(page->chat(4)).empty()) << url;
    EXPECT_EQ(page->notice(), std::string(gui::kLiveNotReady)) << url;
    EXPECT_EQ(page->field(), "are you there") << url;
    EXPECT_TRUE(page->held->client.sent_cache.peek().empty()) << url;
    // The counter grows on a failure too: the next send is c2.
    EXPECT_EQ(page->held->client.counter.peek(), 2u) << url;
    page->send("again");
    EXPECT_EQ(page->held->client.counter.peek(), 3u) << url;
    EXPECT_EQ(page->field(), "again") << url;
  }
}

TEST(ChatPage, ACallRingsAtOnceAndOpensTheCallPage) {
  AppState s = people();
  auto page = open_page("/chats/1", s, [](gui::ClientCtx& c) { c.contact_ids.set({{1, "k1"}}); });
  page->app->click("//button[@title='Video call']");
  page->html();
  EXPECT_EQ(page->history->current_route(), "/call/1/video");
  const auto& calls = page->held->calls.peek();
  ASSERT_TRUE(calls.current.has_value());
  EXPECT_EQ(calls.current->contact_id, 1u);
  EXPECT_TRUE(calls.current->video);
  EXPECT_EQ(calls.current->direction, parlora_ui::data::models::CallKind::Outgoing);
  // It rings until the peer accepts: the call screen's stand-in phases do
  // not run for it.
  EXPECT_EQ(calls.current->phase, static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Calling));
  EXPECT_TRUE(page->held->state.peek().calls.empty()) << "the call placed is the only one, and not over";

  // A chat without an API contact: no call, no call page.
  auto other = open_page("/chats/2", s);
  other->app->click("//button[@title='Voice call']");
  EXPECT_FALSE(other->held->toast.current().peek().has_value());
  EXPECT_FALSE(other->held->calls.peek().current.has_value());
  EXPECT_EQ(other->history->current_route(), "/chats/2");
}

// A call that rings here opens its page from wherever the user is; its
// media wait for the accept, start once however often the page renders, and
// never for a contact the page cannot name.
TEST(ChatPage, ARingingCallOpensItsPageAndItsMediaStartOnceOnTheAccept) {
  AppState s = people();
  auto page = open_page("/chats/2", s, [](gui::ClientCtx& c) { c.contact_ids.set({{1, "k-ringing"}}); });
  const std::size_t before = gui::live_engine().media_starts();
  page->held->calls.with_mut([](parlora_ui::call_state::CallController& c) {
    parlora_ui::call_state::CurrentCall call;
    call.contact_id = 1;
    call.session = c.next_session++;
    call.phase = static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Incoming);
    call.direction = parlora_ui::data::models::CallKind::Incoming;
    call.video = true;
    c.current = call;
  });
  page->app->settle();
  const std::string html = page->html();
  EXPECT_EQ(page->history->current_route(), "/call/1/video");
  EXPECT_NE(html.find("Incoming call"), std::string::npos);
  EXPECT_FALSE(page->app->find("//*[text()='Accept']").empty()) << html;
  EXPECT_FALSE(page->app->find("//*[text()='Decline']").empty()) << html;
  EXPECT_EQ(gui::live_engine().media_starts(), before) << "the camera stays off while the call rings";

  page->held->calls.with_mut([](parlora_ui::call_state::CallController& c) {
    c.current->phase = static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Connecting);
  });
  page->app->settle();
  page->held->state.with_mut([](AppState& st) { st.contacts[0].display_name = "renamed"; });
  page->app->settle();
  page->html();
  EXPECT_EQ(gui::live_engine().media_starts(), before + 1) << "the accept and the page share one start";

  // The page of a contact without an API id starts nothing.
  auto stranger = open_page("/call/9/voice", s);
  stranger->app->settle();
  EXPECT_EQ(gui::live_engine().media_starts(), before + 1);
  // A call that ends while it rings never starts them.
  auto missed = open_page("/chats/2", s, [](gui::ClientCtx& c) { c.contact_ids.set({{1, "k-missed"}}); });
  missed->held->calls.with_mut([](parlora_ui::call_state::CallController& c) {
    parlora_ui::call_state::CurrentCall call;
    call.contact_id = 1;
    call.session = c.next_session++;
    call.phase = static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Incoming);
    call.direction = parlora_ui::data::models::CallKind::Incoming;
    c.current = call;
  });
  missed->app->settle();
  EXPECT_EQ(missed->history->current_route(), "/call/1/voice");
  missed->held->calls.with_mut([](parlora_ui::call_state::CallController& c) { c.current.reset(); });
  missed->app->settle();
  missed->html();
  EXPECT_EQ(gui::live_engine().media_starts(), before + 1);
  // The call's end stops its media, so that the next call starts them again.
  page->held->calls.with_mut([](parlora_ui::call_state::CallController& c) { c.current.reset(); });
  page->app->settle();
}

TEST(ChatPage, GroupsShowMembersAndTheOpenChatIsRemembered) {
  AppState s = people();
  auto page = open_page("/chats/11", s, [](gui::ClientCtx& c) { c.contact_ids.set({{1, "k1"}, {2, "k2"}}); });
  const std::string members = "//div[@class='flex justify-end px-3 pt-2']/button[text()='Members']";
  ASSERT_EQ(page->app->find(members).size(), 1u) << page->html();
  page->app->click(members);
  EXPECT_TRUE(page->held->members.open.peek());
  EXPECT_EQ(page->held->members.group.peek(), std::optional<std::uint64_t>(11));
  EXPECT_EQ(page->held->members.members.peek(), (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(page->held->client.optional_text.peek(), std::nullopt);  // a group has no direct contact

  // A group without members still has the button; a direct chat has none.
  page->go("/chats/10");
  EXPECT_EQ(page->app->find(members).size(), 1u);
  EXPECT_TRUE(page->app->dom().attribute(page->app->find_one(kField), "disabled").has_value());
  page->go("/chats/1");
  EXPECT_TRUE(page->app->find(members).empty());
  EXPECT_EQ(page->held->client.optional_text.peek(), std::optional<std::string>("k1"));
  // Leaving the chat forgets it.
  page->go("/contacts/");
  EXPECT_EQ(page->held->client.optional_text.peek(), std::nullopt);
}

// --- Against real API applications.

using quarn_client::road::Client;
using quarn_client::road::ok;
using quarn_client::road::text_of;

class ChatPageRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new people_test::HermeticHome();
    for (const char* name : {"alice", "bob", "carol"}) {
      auto c = std::make_unique<Client>();
      c->name = name;
      quarn_client::road::start(*c, home_->root());
      clients_[name] = std::move(c);
    }
    quarn_client::road::add(user("alice"), user("bob"));
    quarn_client::road::add(user("bob"), user("alice"));
    quarn_client::road::add(user("alice"), user("carol"));
  }
  static void TearDownTestSuite() {
    clients_.clear();
    delete home_;
  }
  static Client& user(const std::string& n) { return *clients_.at(n); }

  // The page of `owner`'s chat `chat` over a fresh snapshot, with the
  // lookup tables the session host keeps.
  static std::unique_ptr<Page> page_of(Client& owner, std::uint64_t chat, std::map<std::uint64_t, std::string> groups = {}) {
    AppState s = quarn_client::road::snapshot(owner);
    std::map<std::uint64_t, std::string> contacts;
    for (const auto& [other, id] : owner.contact_of) contacts[ua::contact_chat_id(id)] = id;
    auto api = owner.api;
    return open_page("/chats/" + std::to_string(chat), std::move(s), [api, contacts, groups](gui::ClientCtx& c) {
      c.api.set(api);
      c.contact_ids.set(contacts);
      c.group_ids.set(groups);
    });
  }

  static inline people_test::HermeticHome* home_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<Client>> clients_;
};

std::size_t rows_in(Client& c, const char* path) {
  const Json listed = ok(c, "GET", path);
  return listed.find("messages")->size();
}

TEST_F(ChatPageRoad, ASendShowsAtOnceWithOneTickAndGoesThroughTheMailbox) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  const std::uint64_t chat = quarn_client::road::contact_ui_id(alice, "bob");
  auto page = page_of(alice, chat);
  page->send("  over the mailbox  ");
  // Before the API has answered: the bubble, one tick, an empty field.
  ASSERT_EQ(texts(page->chat(chat)), std::vector<std::string>{"over the mailbox"});  // the composer trims
  EXPECT_EQ(page->chat(chat)->messages.back().delivery, DeliveryStatus::Sent);
  EXPECT_EQ(page->chat(chat)->messages.back().id, ua::client_message_id("c1"));
  EXPECT_EQ(page->field(), "");
  ASSERT_TRUE(page->run_until([&] { return page->held->client.sent_cache.peek().at(0).api_id.has_value(); }));
  const ua::SentMessageCache entry = page->held->client.sent_cache.peek().at(0);
  EXPECT_EQ(entry.client_id, "c1");
  EXPECT_EQ(entry.to_contact_id, alice.contact_of["bob"]);
  EXPECT_EQ(entry.group_id, std::nullopt);
  EXPECT_EQ(page->notice(), "");
  // The cache names the message by the API's id (the send route's "id").
  const Json sent = ok(alice, "GET", "/messages/sent");
  ASSERT_EQ(sent.find("messages")->size(), 1u) << sent.dump();
  EXPECT_EQ(text_of(sent.find("messages")->items()[0], "outboundMessageId"), *entry.api_id);
  poll(bob);
  EXPECT_FALSE(quarn_client::road::got_id_of(bob, "over the mailbox").empty());
}

TEST_F(ChatPageRoad, AMessageOfOneMebibyteArrives) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  const std::uint64_t chat = quarn_client::road::contact_ui_id(alice, "bob");
  auto page = page_of(alice, chat);
  std::string big(1 << 20, 'x');
  big.replace(0, 5, "big: ");
  page->send(big);
  ASSERT_TRUE(page->run_until([&] {
    const auto& cache = page->held->client.sent_cache.peek();
    return !page->notice().empty() || (!cache.empty() && cache.back().api_id.has_value());
  }, std::chrono::seconds(120)));
  ASSERT_EQ(page->notice(), "");
  poll(bob);
  EXPECT_FALSE(quarn_client::road::got_id_of(bob, big).empty());
}

TEST_F(ChatPageRoad, AGroupChatMarksOnlyTheGroupsMessagesAndAChangedLiveSetMarksAgain) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  Json made = ok(alice, "POST", "/groups",
                 Json::object({{"title", "Pair"}, {"memberContactIds", Json::array({alice.contact_of["bob"]})}}));
  const std::string gid = text_of(*made.find("group"), "id");
  ASSERT_FALSE(gid.empty()) << made.dump();
  auto direct_sent = quarn_client::testing::run(
      ops::send_text(alice.api, ops::SendRequest{alice.contact_of["bob"], "direct words", std::nullopt, std::nullopt,
                                                 std::nullopt, false}));
  ASSERT_TRUE(direct_sent.has_value()) << direct_sent.error();
  auto group_sent = quarn_client::testing::run(ops::send_text(
      alice.api, ops::SendRequest{alice.contact_of["bob"], "group words", std::nullopt, gid, std::nullopt, false}));
  ASSERT_TRUE(group_sent.has_value()) << group_sent.error();
  poll(bob);

  auto stamp_of = [&](const std::string& body) -> std::int64_t {
    const Json inbox = ok(bob, "GET", "/messages/inbox");
    for (const Json& row : inbox.find("messages")->items()) {
      if (text_of(row, "body") == body) return ua::i64_from_field(row, "readAt");
    }
    ADD_FAILURE() << "no row " << body;
    return -1;
  };
  std::string bob_gid;
  const Json inbox = ok(bob, "GET", "/messages/inbox");
  for (const Json& row : inbox.find("messages")->items()) {
    if (text_of(row, "body") == "group words") bob_gid = text_of(row, "groupId");
  }
  ASSERT_FALSE(bob_gid.empty());
  ASSERT_EQ(stamp_of("direct words"), 0);

  const std::uint64_t group_chat = ua::group_chat_id(bob_gid);
  auto page = page_of(bob, group_chat, {{group_chat, bob_gid}});
  ASSERT_TRUE(page->run_until([&] { return stamp_of("group words") > 0; }));
  EXPECT_EQ(stamp_of("direct words"), 0);

  // The direct chat marks the direct message and leaves the group's alone.
  page->go("/chats/" + std::to_string(quarn_client::road::contact_ui_id(bob, "alice")));
  ASSERT_TRUE(page->run_until([&] { return stamp_of("direct words") > 0; }));

  // A message that arrives while the chat stays open is marked when the
  // page looks again: here when the contact's hello makes it live.
  auto later = quarn_client::testing::run(ops::send_text(
      alice.api, ops::SendRequest{alice.contact_of["bob"], "later words", std::nullopt, std::nullopt, std::nullopt, false}));
  ASSERT_TRUE(later.has_value()) << later.error();
  poll(bob);
  page->run_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(stamp_of("later words"), 0);
  page->held->client.live_contacts.set({bob.contact_of["alice"]});
  ASSERT_TRUE(page->run_until([&] { return stamp_of("later words") > 0; }));
}

TEST_F(ChatPageRoad, OpeningAChatOfTwoThousandReceivedMessagesAddsAtMostOneCommit) {
  Client& alice = user("alice");
  // A user whose store is filled before its handle starts: two thousand
  // messages from Alice, as polls would have filed them.
  const std::filesystem::path bare = home_->root() / "dana.git";
  ASSERT_EQ(people_test::sh("git init -q --bare " + people_test::q(bare)), 0);
  api_core::ApiApp app;
  auto call = [&app](std::string_view method, std::string_view path, Json body) {
    api_core::Response r = app.dispatch(method, path, std::move(body));
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body.dump();
    return r.body;
  };
  call("POST", "/auth/login",
       Json::object({{"password", "pw-dana"}, {"remotes", Json::array({Json::object({{"url", bare.string()}})})}}));
  call("POST", "/profile/setup", Json::object({{"displayName", "dana"}, {"handle", "dana"}}));
  const std::string contact =
      text_of(call("POST", "/contacts", Json::object({{"gitUrl", alice.bare.string()}, {"displayName", "alice"}})), "id");
  ASSERT_FALSE(contact.empty());
  constexpr int kFiled = 2000;
  people_test::file_inbox_rows(app.database(), alice.profile_id, contact, kFiled, 1700000000000LL);
  call("POST", "/push", Json::object());
  auto commits = [&bare] {
    return std::stoi(people_test::output_of("git --git-dir=" + people_test::q(bare) + " rev-list --count main"));
  };

  Client dana;
  dana.name = "dana";
  dana.api = quarn_client::handle::ApiHandle::create(std::move(app));
  dana.contact_of["alice"] = contact;
  // The program's first refresh lists the chats (and fills in the contact's
  // profile) before a chat can be opened.
  (void)quarn_client::road::snapshot(dana);
  // Pushes run behind the handle: count from where that refresh's push left
  // the remote, and count again only once the chat's push has gone too.
  (void)quarn_client::testing::run(quarn_client::ops::pushes_done(dana.api));
  const int before = commits();
  auto unread = [&] {
    const Json inbox = ok(dana, "GET", "/messages/inbox");
    int n = 0;
    for (const Json& row : inbox.find("messages")->items()) n += ua::i64_from_field(row, "readAt") < 1 ? 1 : 0;
    return n;
  };
  ASSERT_EQ(unread(), kFiled);
  auto page = page_of(dana, ua::contact_chat_id(contact));
  ASSERT_TRUE(page->run_until([&] { return unread() == 0; }, std::chrono::seconds(120)));
  (void)quarn_client::testing::run(quarn_client::ops::pushes_done(dana.api));
  EXPECT_LE(commits() - before, 1);
}

// What arrives while the chat is open is marked as it shows, but only
// while the window is active: in the background it waits for the window to
// come back.
TEST_F(ChatPageRoad, WhatArrivesInTheOpenChatIsReadOnlyWhileTheWindowIsActive) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  auto read_at = [&](const std::string& body) -> std::int64_t {
    ok(bob, "POST", "/messages/poll");
    const Json inbox = ok(bob, "GET", "/messages/inbox");
    for (const Json& row : inbox.find("messages")->items()) {
      if (text_of(row, "body") == body) return ua::i64_from_field(row, "readAt");
    }
    return -1;
  };
  auto arrives = [&](Page& page, const std::string& body) {
    auto sent = quarn_client::testing::run(ops::send_text(
        alice.api, ops::SendRequest{alice.contact_of["bob"], body, std::nullopt, std::nullopt, std::nullopt, false}));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    // The poll that finds it files it; nothing is read yet.
    ASSERT_EQ(read_at(body), 0);
    // The snapshot refresh brings it to the open chat.
    AppState fresh = quarn_client::road::snapshot(bob);
    fresh.retain_session(page.held->state.peek());
    page.held->state.set(std::move(fresh));
  };
  const std::uint64_t chat = quarn_client::road::contact_ui_id(bob, "alice");
  auto page = page_of(bob, chat);
  ASSERT_NO_FATAL_FAILURE(arrives(*page, "while you look"));
  EXPECT_TRUE(page->run_until([&] { return read_at("while you look") > 0; }));

  page->held->focused->set(false);
  ASSERT_NO_FATAL_FAILURE(arrives(*page, "while you are away"));
  page->run_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(read_at("while you are away"), 0);
  EXPECT_EQ(page->chat(chat)->unread, 1u);  // the screen does not read it either
  page->held->focused->set(true);
  EXPECT_TRUE(page->run_until([&] { return read_at("while you are away") > 0; }));
  EXPECT_EQ(page->chat(chat)->unread, 0u);
}

TEST_F(ChatPageRoad, ARefusedSendIsWithdrawnSaysWhyAndStoresNothing) {
  Client& alice = user("alice");
  const std::uint64_t chat = quarn_client::road::contact_ui_id(alice, "carol");
  auto page = page_of(alice, chat);
  const std::size_t sent_before = rows_in(alice, "/messages/sent");
  const std::size_t outbound_before = rows_in(alice, "/messages/outbound");
  // The contact goes through the API just before Enter.
  ok(alice, "DELETE", "/contacts/" + alice.contact_of["carol"]);
  page->send("too late");
  ASSERT_TRUE(page->run_until([&] { return !page->notice().empty(); }));
  EXPECT_TRUE(page->notice().starts_with("Send: ")) << page->notice();
  EXPECT_TRUE(texts(page->chat(chat)).empty()) << texts(page->chat(chat)).size();
  EXPECT_TRUE(page->held->client.sent_cache.peek().empty());
  EXPECT_EQ(page->field(), "too late");
  EXPECT_EQ(rows_in(alice, "/messages/sent"), sent_before);
  EXPECT_EQ(rows_in(alice, "/messages/outbound"), outbound_before);
}

}  // namespace
