// Two users writing live while either program stops at a random point
// around a text (before its frame leaves, after it left, after the peer
// answered with its receipt) and is started again from the same home: a
// text no receipt confirmed shows sent, never delivered, the next run sends
// it again (by mailbox, the link of the run before being gone), and every
// text reaches its reader exactly once.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "facade_road.hpp"
#include "loop.hpp"
#include "quarn_live/engine.hpp"
#include "scripted_links.hpp"

namespace quarn_live {
namespace restart_test {

using quarn_client::testing::run;
using testing::ScriptedLinks;
namespace road = quarn_client::road;
namespace fs = std::filesystem;

struct Program {
  road::Client c;
  fs::path work;
  std::shared_ptr<ScriptedLinks> links;
  std::unique_ptr<LiveEngine> engine;
  std::int64_t clock = 1'700'000'000'000;
};

inline quarn_client::ops::LoginRequest login_of(const Program& s) {
  quarn_client::ops::LoginRequest l = road::login_of(s.c);
  l.workdir = s.work.string();
  return l;
}

inline int count_of(road::Client& c, std::string_view list, std::string_view body) {
  const Json answer = road::ok(c, "GET", std::string("/messages/") + std::string(list));
  int n = 0;
  for (const Json& row : answer.find("messages")->items()) n += road::text_of(row, "body") == body ? 1 : 0;
  return n;
}

inline std::set<std::string> waiting_ids(road::Client& c) {
  std::set<std::string> out;
  const Json listed = road::ok(c, "GET", "/messages/awaiting-receipt");
  for (const Json& row : listed.find("messages")->items()) {
    out.insert(road::text_of(row, "id"));
  }
  return out;
}

class TwoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Program* s : {&a_, &b_}) {
      s->work = home_.root() / (s->c.name + "-mailbox");
      s->c.bare = home_.root() / (s->c.name + ".git");
      ASSERT_EQ(people_test::sh("git init -q --bare " + people_test::q(s->c.bare)), 0);
      open(*s);
      Json setup = road::ok(s->c, "POST", "/profile/setup",
                            Json::object({{"displayName", s->c.name}, {"handle", s->c.name}}));
      s->c.profile_id = road::text_of(setup, "id");
      road::ok(s->c, "POST", "/devices/ensure", Json::object({{"id", s->c.name + "-laptop"}, {"label", "Laptop"}}));
    }
  }

  // A program's start on its home: a new API application on the mailbox
  // folder the last one left, and a new engine whose links know nothing.
  void open(Program& s) {
    auto made = run(road::ApiHandle::memory());
    ASSERT_TRUE(made.has_value()) << made.error();
    s.c.api = *made;
    road::started_handles().push_back(s.c.api);
    auto logged = run(quarn_client::ops::login(s.c.api, login_of(s)));
    ASSERT_TRUE(logged.has_value()) << logged.error();
    s.links = std::make_shared<ScriptedLinks>();
    s.engine = std::make_unique<LiveEngine>(s.links, quarn_client::files::make_transfers());
    s.engine->set_clock([p = &s] { return p->clock; });
  }
  // The program stops where it is: its engine, its links with what they
  // held and its API application go; the store keeps what it wrote.
  void stop_and_start(Program& s) {
    s.engine.reset();
    s.links.reset();
    s.c.api.reset();
    open(s);
    cut();
  }
  // No link between the two: the one of the stopped program went with it.
  void cut() {
    a_.links->open.clear();
    b_.links->open.clear();
    a_.links->peer = nullptr;
    b_.links->peer = nullptr;
  }
  void join() {
    const std::string ab = a_.c.contact_of.at("bob");
    const std::string ba = b_.c.contact_of.at("alice");
    a_.links->open = {ab};
    b_.links->open = {ba};
    a_.links->peer = b_.links.get();
    a_.links->peer_key = {{ab, ba}};
    b_.links->peer = a_.links.get();
    b_.links->peer_key = {{ba, ab}};
  }
  Program& other(Program& s) { return &s == &a_ ? b_ : a_; }
  Json contact_row(Program& s) {
    const Json listed = road::ok(s.c, "GET", "/contacts");
    for (const Json& row : listed.find("contacts")->items()) {
      if (road::text_of(row, "id") == contact_of(s)) return row;
    }
    ADD_FAILURE() << s.c.name << " has no contact of " << other(s).c.name;
    return Json::object();
  }
  std::string contact_of(Program& s) { return s.c.contact_of.at(other(s).c.name); }

  // What the chat thread does at Enter on the live road: the row, waiting.
  void record(Program& s, const std::string& id, const std::string& body) {
    road::ok(s.c, "POST", "/messages/direct",
             Json::object({{"toContactId", contact_of(s)}, {"body", body}, {"id", id}, {"awaitReceipt", true}}));
  }
  void send(Program& s, const std::string& id, const std::string& body) {
    auto sent = run(s.engine->send_live_text(s.c.api, contact_of(s), "", id, body, s.clock));
    EXPECT_TRUE(sent.has_value()) << sent.error();
  }
  void intake(Program& s) {
    IdSet live;
    (void)run(s.engine->handle_dc_frames_with(s.c.api, live, std::nullopt, {}));
  }
  // One turn of what the running programs do: frames, the texts' settling
  // (their time moved on), the mailbox.
  void turn(Program& s) {
    intake(s);
    s.clock += kLiveConfirmMs;
    run(s.engine->settle_pending_live(s.c.api));
    road::poll(s.c);
  }
  const parlora_ui::data::models::Message* shown(Program& s, const std::string& body) {
    shown_state_ = road::snapshot(s.c);
    return road::find_text(road::direct_chat(shown_state_, s.c, other(s).c.name), body);
  }

  people_test::HermeticHome home_;
  Program a_{road::user("alice"), {}, {}, {}};
  Program b_{road::user("bob"), {}, {}, {}};
  road::AppState shown_state_ = road::AppState::empty();
};

class LiveRestart : public TwoPrograms {
 protected:
  void SetUp() override {
    TwoPrograms::SetUp();
    road::add(a_.c, b_.c);
    road::add(b_.c, a_.c);
    join();
    // Each has written to the other once: the sessions have started. (A
    // restart around a session's first seal is a matter of its own.)
    for (Program* s : {&a_, &b_}) {
      record(*s, s->c.name + "-hello", s->c.name + " hello");
      send(*s, s->c.name + "-hello", s->c.name + " hello");
      intake(other(*s));
      intake(*s);
    }
  }
};

// Where a program stops around the text it sends.
enum class Stop : int { BeforeTheFrame, AfterTheFrame, AfterThePeersReceipt, Never };

TEST_F(LiveRestart, ATextNoReceiptConfirmedIsSentAgainAfterARestartAndReadOnce) {
  const char* given = std::getenv("QUARN_RESTART_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_RESTART_SEED replays it)");
  std::mt19937 random(seed);
  std::vector<std::pair<Program*, std::string>> texts;
  int shown_waiting = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::map<Program*, Stop> stop;
    std::map<Program*, std::string> body;
    for (Program* s : {&a_, &b_}) {
      stop[s] = static_cast<Stop>(std::uniform_int_distribution<int>(0, 3)(random));
      body[s] = s->c.name + " r" + std::to_string(round);
      texts.emplace_back(s, body[s]);
      record(*s, s->c.name + "-" + std::to_string(round), body[s]);
    }
    for (Program* s : {&a_, &b_}) {
      if (stop[s] == Stop::BeforeTheFrame) stop_and_start(*s);
      else send(*s, s->c.name + "-" + std::to_string(round), body[s]);
    }
    // Stopped with its frame gone and no receipt back (what came to it on
    // the link is lost with it).
    for (Program* s : {&a_, &b_}) {
      if (stop[s] == Stop::AfterTheFrame) stop_and_start(*s);
    }
    for (Program* s : {&a_, &b_}) intake(*s);
    // The peer's receipt waits in links that go with the program.
    for (Program* s : {&a_, &b_}) {
      if (stop[s] == Stop::AfterThePeersReceipt) stop_and_start(*s);
    }
    // What still waits shows sent: no receipt came, no mailbox carried it.
    for (Program* s : {&a_, &b_}) {
      const auto* m = shown(*s, body[s]);
      ASSERT_NE(m, nullptr) << body[s] << " is not shown";
      const bool waits = waiting_ids(s->c).contains(s->c.name + "-" + std::to_string(round));
      if (waits) {
        EXPECT_EQ(m->delivery, DeliveryStatus::Sent) << body[s];
        ++shown_waiting;
      }
    }
    // A new link comes up.
    join();
    // Hang guard: a few turns carry everything; ten times as many at most.
    bool settled = false;
    int turns = 0;
    for (; !settled && turns < 40; ++turns) {
      for (Program* s : {&a_, &b_}) turn(*s);
      settled = waiting_ids(a_.c).empty() && waiting_ids(b_.c).empty() && count_of(b_.c, "inbox", body[&a_]) > 0 &&
                count_of(a_.c, "inbox", body[&b_]) > 0;
    }
    std::printf("round %d: stops %d/%d, settled after %d turns\n", round, static_cast<int>(stop[&a_]),
                static_cast<int>(stop[&b_]), turns);
    ASSERT_TRUE(settled) << "the texts never settled";
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d texts were seen waiting after a restart\n", shown_waiting);
  // Every text once at its reader and once in its writer's chat, none
  // waiting, each shown delivered.
  for (auto& [s, text] : texts) {
    EXPECT_EQ(count_of(other(*s).c, "inbox", text), 1) << text;
    EXPECT_EQ(count_of(s->c, "sent", text), 1) << text;
    const auto* m = shown(*s, text);
    ASSERT_NE(m, nullptr) << text;
    EXPECT_NE(m->delivery, DeliveryStatus::Sent) << text;
    int in_chat = 0;
    for (const auto& msg : road::direct_chat(shown_state_, s->c, other(*s).c.name)->messages) {
      in_chat += msg.text == text ? 1 : 0;
    }
    EXPECT_EQ(in_chat, 1) << text;
  }
}

// Two programs paired by a code, with no contact of each other before: each
// hello names its program's mailbox, which the other keeps as the contact's
// mailbox (its address stays the live one), and after a cut of the link the
// texts go by mailbox and arrive once. A contact that named no mailbox keeps
// what is written to it after a cut, shown sent, until the link's next
// hello carries it.
class PairNowCut : public TwoPrograms {
 protected:
  void SetUp() override {
    TwoPrograms::SetUp();
    for (Program* s : {&a_, &b_}) {
      s->links->open = {std::string(kPairId)};
      s->links->peer = other(*s).links.get();
      s->links->peer_key = {{std::string(kPairId), std::string(kPairId)}};
    }
    run(a_.engine->send_hello(a_.c.api, std::string(kPairId)));
    std::optional<std::string> at_a, at_b;
    // Hang guard: two or three exchanges pair them; ten times as many at most.
    for (int step = 0; step < 30 && !(at_a && at_b); ++step) {
      IdSet live;
      if (auto got = run(b_.engine->handle_dc_frames_with(b_.c.api, live, std::nullopt, {})).paired_contact) at_b = got;
      if (auto got = run(a_.engine->handle_dc_frames_with(a_.c.api, live, std::nullopt, {})).paired_contact) at_a = got;
    }
    ASSERT_TRUE(at_a && at_b) << "the code did not pair them";
    a_.c.contact_of["bob"] = *at_a;
    b_.c.contact_of["alice"] = *at_b;
    join();
  }
  // Frames both ways until neither has anything left to read (hang guard:
  // a handful of passes; ten times as many at most).
  void exchange() {
    for (int pass = 0; pass < 20; ++pass) {
      const bool quiet = a_.links->dc_inbox.members().empty() && b_.links->dc_inbox.members().empty();
      if (quiet) return;
      intake(a_);
      intake(b_);
    }
    ADD_FAILURE() << "the links never went quiet";
  }
};

TEST_F(PairNowCut, TheHelloNamesTheMailboxAndAfterACutTextsGoByItOnce) {
  for (Program* s : {&a_, &b_}) {
    const Json row = contact_row(*s);
    EXPECT_EQ(road::text_of(row, "gitMailbox"), other(*s).c.bare.string()) << s->c.name;
    EXPECT_TRUE(road::text_of(row, "gitUrl").starts_with("webrtc:")) << road::text_of(row, "gitUrl");
  }
  for (Program* s : {&a_, &b_}) {
    record(*s, s->c.name + "-live", s->c.name + " over the link");
    send(*s, s->c.name + "-live", s->c.name + " over the link");
  }
  exchange();
  cut();
  for (Program* s : {&a_, &b_}) {
    record(*s, s->c.name + "-cut", s->c.name + " after the cut");
    send(*s, s->c.name + "-cut", s->c.name + " after the cut");
  }
  // Hang guard: one or two turns carry them; ten times as many at most.
  bool arrived = false;
  for (int turns = 0; !arrived && turns < 20; ++turns) {
    for (Program* s : {&a_, &b_}) turn(*s);
    arrived = count_of(b_.c, "inbox", "alice after the cut") > 0 && count_of(a_.c, "inbox", "bob after the cut") > 0;
  }
  ASSERT_TRUE(arrived);
  for (Program* s : {&a_, &b_}) {
    EXPECT_TRUE(waiting_ids(s->c).empty()) << s->c.name;
    for (const char* text : {" over the link", " after the cut"}) {
      EXPECT_EQ(count_of(other(*s).c, "inbox", s->c.name + text), 1) << s->c.name << text;
      EXPECT_EQ(count_of(s->c, "sent", s->c.name + text), 1) << s->c.name << text;
    }
  }
}

TEST_F(PairNowCut, AContactWithNoMailboxKeepsTheTextsOfACutUndeliveredUntilTheLinkIsBack) {
  // Bob's hello named no mailbox (as a program without one sends it).
  road::ok(a_.c, "POST", "/contacts/" + contact_of(a_) + "/addresses", Json::object({{"gitMailbox", ""}}));
  ASSERT_EQ(road::text_of(contact_row(a_), "gitMailbox"), "");
  cut();
  record(a_, "alice-kept", "kept for the link");
  send(a_, "alice-kept", "kept for the link");
  for (int i = 0; i < 3; ++i) turn(a_);
  EXPECT_EQ(waiting_ids(a_.c), (std::set<std::string>{"alice-kept"}));
  ASSERT_NE(shown(a_, "kept for the link"), nullptr);
  EXPECT_EQ(shown(a_, "kept for the link")->delivery, DeliveryStatus::Sent) << "no receipt, no mailbox: not delivered";
  EXPECT_EQ(road::ok(a_.c, "GET", "/messages/outbound").find("messages")->size(), 0u);
  // The link comes back: the hellos carry the text, and its receipt ends
  // the wait.
  join();
  for (Program* s : {&a_, &b_}) s->engine->link_up(contact_of(*s));
  run(b_.engine->send_hello(b_.c.api, contact_of(b_)));
  exchange();
  EXPECT_EQ(count_of(b_.c, "inbox", "kept for the link"), 1);
  EXPECT_TRUE(waiting_ids(a_.c).empty());
  ASSERT_NE(shown(a_, "kept for the link"), nullptr);
  EXPECT_NE(shown(a_, "kept for the link")->delivery, DeliveryStatus::Sent);
}

}  // namespace restart_test
}  // namespace quarn_live
