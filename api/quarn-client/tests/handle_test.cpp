// The API thread: requests run there one at a time in the order posted,
// their answers wake the interface thread, and the interface thread keeps
// its timers while a long request runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "messaging_fixture.hpp"
#include "quarn_client/handle.hpp"
#include "task_runner.hpp"

namespace quarn_client {
namespace {

using api_core::Response;
using handle::ApiHandle;
using handle::ApiHandlePtr;
using support::Json;
using testing::Loop;
using testing::run;

std::string error_of(const Response& r) {
  const Json* e = r.body.find("error");
  return e != nullptr && e->is_string() ? e->as_string() : std::string();
}

TEST(ApiHandle, MemoryAnswersPublicRoutesAndRefusesTheRest) {
  auto made = run(ApiHandle::memory());
  ASSERT_TRUE(made.has_value()) << made.error();
  ApiHandlePtr api = *made;
  Response session = run(api->dispatch("GET", "/auth/session"));
  EXPECT_EQ(session.status, 200) << session.body.dump();
  Response contacts = run(api->dispatch("GET", "/contacts"));
  EXPECT_EQ(contacts.status, 401);
  EXPECT_TRUE(error_of(contacts).starts_with("unauthorized: ")) << contacts.body.dump();
  Response bad = run(api->dispatch("PATCH", "/contacts"));
  EXPECT_EQ(bad.status, 400);
  // Still usable after the failures; a clone is the same handle.
  ApiHandlePtr clone = api;
  EXPECT_EQ(clone, api);
  EXPECT_EQ(run(clone->dispatch("GET", "/auth/session")).status, 200);
  auto other = run(ApiHandle::memory());
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, api);
}

TEST(ApiHandle, RequestsRunInTheOrderPostedAndSeeEarlierChanges) {
  api_core::testing::User u("me");
  ApiHandlePtr api = ApiHandle::create(std::move(u.app()));
  std::vector<std::string> log;
  bool done = false;
  Loop loop([&]() -> ui_runtime::Task<void> {
    // Both are posted before either is awaited.
    auto create = api->dispatch("POST", "/resources/contacts",
                                Json::object({{"displayName", "Ann"}, {"gitUrl", ""}, {"peerProfileId", "pa"}}));
    auto list = api->dispatch("GET", "/contacts");
    Response second = co_await std::move(list);
    Response first = co_await std::move(create);
    log.push_back(std::to_string(first.status));
    const Json* rows = second.body.find("contacts");
    log.push_back(std::to_string(rows != nullptr ? rows->size() : 0));
    done = true;
  });
  ASSERT_TRUE(loop.run_until([&] { return done; }));
  EXPECT_EQ(log, (std::vector<std::string>{"200", "1"}));
  Response missing = run(api->dispatch("GET", "/no/such/route"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(error_of(missing).starts_with("not found: ")) << missing.body.dump();
  EXPECT_EQ(run(api->dispatch("GET", "/contacts")).status, 200);
}

TEST(ApiHandle, ASequenceRunsAsOneJobAndStopsAtTheFirstRefusal) {
  api_core::testing::User u("me");
  ApiHandlePtr api = ApiHandle::create(std::move(u.app()));
  auto contact = [](const char* name, const char* profile) {
    return ApiHandle::Request{"POST", "/resources/contacts",
                              Json::object({{"displayName", name}, {"gitUrl", ""}, {"peerProfileId", profile}})};
  };
  std::vector<Response> stopped, whole;
  Response listed;
  bool done = false;
  Loop loop([&]() -> ui_runtime::Task<void> {
    auto seq = api->dispatch_while_ok({contact("Ann", "pa"), {"PATCH", "/contacts"}, contact("Bob", "pb")});
    // Posted before the sequence is awaited, it still runs after all of it.
    auto list = api->dispatch("GET", "/contacts");
    stopped = co_await std::move(seq);
    listed = co_await std::move(list);
    auto both = api->dispatch_while_ok({{"GET", "/contacts"}, {"GET", "/auth/session"}});
    whole = co_await std::move(both);
    done = true;
  });
  ASSERT_TRUE(loop.run_until([&] { return done; }));
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].status, 200) << stopped[0].body.dump();
  EXPECT_EQ(stopped[1].status, 400);
  // Nothing after the refusal ran: Bob was never added.
  const Json* rows = listed.body.find("contacts");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->size(), 1u) << listed.body.dump();
  EXPECT_EQ(rows->items()[0].find("displayName")->as_string(), "Ann");
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].status, 200);
  EXPECT_EQ(whole[1].status, 200);
}

TEST(ApiHandle, DroppingTheLastCloneDropsTheApplication) {
  api_core::testing::User u("me");
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  u.app().database().set_executor([alive](const graphql_core::Request&) {
    return Json::object({{"data", nullptr}, {"errors", Json::array()}});
  });
  alive.reset();
  ApiHandlePtr api = ApiHandle::create(std::move(u.app()));
  ApiHandlePtr clone = api;
  api.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(run(clone->dispatch("GET", "/auth/session")).status, 200);
  clone.reset();
  EXPECT_TRUE(watch.expired());
}

ui_runtime::Task<void> store_answer(ui_runtime::Task<Response> t, std::optional<Response>* out) {
  *out = co_await std::move(t);
}

ui_runtime::Task<void> store_answers(ui_runtime::Task<std::vector<Response>> t, std::vector<Response>* out) {
  *out = co_await std::move(t);
}

TEST(ApiHandle, ARequestPostedFromInsideARequestIsRefusedAtOnce) {
  api_core::testing::User u("me");
  auto api_slot = std::make_shared<ApiHandlePtr>();
  std::optional<Response> nested;
  std::vector<Response> nested_sequence;
  // A handler that, running on the API thread, posts to its own handle.
  u.app().database().set_executor([api_slot, &nested, &nested_sequence](const graphql_core::Request&) {
    // The refusal needs no executor, so it can be driven right here.
    auto h = store_answer((*api_slot)->dispatch("GET", "/auth/session"), &nested).release();
    h.resume();
    EXPECT_TRUE(h.done());
    h.destroy();
    auto s = store_answers((*api_slot)->dispatch_while_ok({{"GET", "/auth/session"}, {"GET", "/auth/session"}}),
                           &nested_sequence)
                 .release();
    s.resume();
    EXPECT_TRUE(s.done());
    s.destroy();
    return Json::object({{"data", nullptr}, {"errors", Json::array({Json::object({{"message", "x"}})})}});
  });
  *api_slot = ApiHandle::create(std::move(u.app()));
  Response r = run((*api_slot)->dispatch("GET", "/contacts"));
  EXPECT_NE(r.status, 200);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->status, 500);
  EXPECT_EQ(error_of(*nested), handle::kNestedRequestError);
  ASSERT_EQ(nested_sequence.size(), 1u);
  EXPECT_EQ(nested_sequence[0].status, 500);
  EXPECT_EQ(error_of(nested_sequence[0]), handle::kNestedRequestError);
  // The outer request still ended and the handle keeps working.
  EXPECT_EQ(run((*api_slot)->dispatch("GET", "/auth/session")).status, 200);
  api_slot->reset();
}

TEST(ApiHandle, TheInterfaceThreadKeepsItsTimersWhileAPollRuns) {
  api_core::testing::User u("me");
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-client-poll-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  constexpr int kContacts = 5;
  for (int i = 0; i < kContacts; ++i) {
    const auto repo = dir / ("c" + std::to_string(i) + ".git");
    ASSERT_EQ(std::system(("git init -q --bare '" + repo.string() + "'").c_str()), 0);
    const std::string id = u.add_contact(Json::object(
        {{"peerProfileId", "p" + std::to_string(i)}, {"gitUrl", repo.string()}}));
    u.gql("mutation($id: ID!) { updateContact(id: $id, connectionStatus: \"active\") { id } }",
          Json::object({{"id", id}}));
  }
  // The poll's first store request is held on the API thread until the
  // interface thread's timer has fired five times: if the interface thread
  // waited on the poll, the timer could not fire and the hold would end only
  // at its hang guard.
  std::atomic<int> ticks{0};
  std::atomic<bool> hold_next{false};
  std::atomic<int> ticks_while_held{-1};
  u.before_requests([&](const graphql_core::Request&) {
    if (!hold_next.exchange(false)) return;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ticks.load() < 5 && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ticks_while_held = ticks.load();
  });
  ApiHandlePtr api = ApiHandle::create(std::move(u.app()));
  bool polled = false;
  Loop loop([&]() -> ui_runtime::Task<void> {
    ui_runtime::spawn_app([](bool* stop, std::atomic<int>* n) -> ui_runtime::Task<void> {
      while (!*stop) {
        co_await ui_runtime::sleep_ms(16);
        ++*n;
      }
    }(&polled, &ticks));
    hold_next = true;
    auto pending = api->dispatch("POST", "/messages/poll");
    Response r = co_await std::move(pending);
    EXPECT_EQ(r.status, 200) << r.body.dump();
    const Json* metrics = r.body.find("metrics");
    EXPECT_EQ(metrics != nullptr ? metrics->find("contacts")->dump() : "", std::to_string(kContacts)) << r.body.dump();
    polled = true;
  });
  ASSERT_TRUE(loop.run_until([&] { return polled; }));
  EXPECT_GE(ticks_while_held.load(), 5) << "the interface thread's timer stood still while the poll ran";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarn_client
