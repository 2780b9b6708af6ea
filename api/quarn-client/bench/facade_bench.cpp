// The facade's costs against what they cannot avoid, measured in the same
// run; each benchmark reports the ratio as the counter "ratio", and the two
// poll benchmarks at the end print theirs against their goals after the run.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_core/app.hpp"
#include "api_core/db_ops.hpp"
#include "loop.hpp"
#include "mailbox_world.hpp"
#include "quarn_client/handle.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/ui_adapter.hpp"

namespace {

using namespace quarn_client;
using Clock = std::chrono::steady_clock;
using support::Json;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename T>
T run_task(ui_runtime::Task<T> task) {
  std::optional<T> out;
  auto holder = std::make_shared<std::optional<ui_runtime::Task<T>>>(std::move(task));
  testing::Loop loop([holder, &out]() -> ui_runtime::Task<void> { out.emplace(co_await std::move(**holder)); });
  loop.run_until([&] { return out.has_value(); });
  return std::move(*out);
}

// A dispatch through the API thread against the same request run directly.
void BM_DispatchThroughApiThread(benchmark::State& state) {
  api_core::ApiApp direct;
  auto api = handle::ApiHandle::create(api_core::ApiApp());
  Clock::duration via{}, plain{};
  std::int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    api_core::Response r = direct.dispatch("GET", "/auth/session", Json::object());
    plain += Clock::now() - t0;
    benchmark::DoNotOptimize(r);
    // Timed inside the task: from posting to the interface thread resuming.
    via += run_task([](handle::ApiHandlePtr h) -> ui_runtime::Task<Clock::duration> {
      const auto start = Clock::now();
      auto pending = h->dispatch("GET", "/auth/session", Json::object());
      api_core::Response answer = co_await std::move(pending);
      benchmark::DoNotOptimize(answer);
      co_return Clock::now() - start;
    }(api));
    ++n;
  }
  const double per_plain = seconds(plain) / static_cast<double>(n);
  const double per_via = seconds(via) / static_cast<double>(n);
  state.counters["direct_us"] = per_plain * 1e6;
  state.counters["api_thread_us"] = per_via * 1e6;
  // The goal: at most 1.1 x direct + 50 us.
  state.counters["budget_used"] = per_via / (1.1 * per_plain + 50e-6);
}
BENCHMARK(BM_DispatchThroughApiThread)->UseRealTime();

struct Answers {
  std::vector<std::string> texts;  // the six answers as JSON text
};

// 100 contacts x 100 messages in each of the inbox, outbound and sent lists,
// 5 % with a small attachment.
Answers make_answers() {
  Json contacts = Json::array(), inbox = Json::array(), outbound = Json::array(), sent = Json::array();
  for (int c = 0; c < 100; ++c) {
    const std::string cid = "contact-" + std::to_string(c), pid = "peer-" + std::to_string(c);
    contacts.push_back(Json::object({{"id", cid}, {"displayName", "Person " + std::to_string(c)},
                                     {"peerProfileId", pid}, {"gitUrl", "https://git.example.org/" + pid}}));
    for (int m = 0; m < 100; ++m) {
      const long long t = 1700000000000LL + c * 1000 + m;
      auto with_file = [&](Json row) {
        if (m % 20 == 0) {
          row.push("attachmentName", "f.png");
          row.push("attachmentMime", "image/png");
          row.push("attachmentSize", 3);
          row.push("attachmentData", "AQID");
        }
        return row;
      };
      const std::string n = std::to_string(c) + "-" + std::to_string(m);
      inbox.push_back(with_file(Json::object({{"id", "in-" + n}, {"fromContactId", cid}, {"senderId", pid},
                                              {"body", "incoming text " + n}, {"createdAt", t}})));
      outbound.push_back(with_file(Json::object(
          {{"id", "out-" + n}, {"recipientId", pid}, {"senderId", "me"}, {"body", "outgoing " + n}, {"createdAt", t}})));
      sent.push_back(with_file(Json::object({{"id", "sent-" + n}, {"contactId", cid}, {"outboundMessageId", "out-" + n},
                                             {"body", "outgoing " + n}, {"createdAt", t}, {"readAt", 0}})));
    }
  }
  Answers a;
  a.texts.push_back(Json::object({{"public", Json::object({{"id", "me"}})}}).dump());
  a.texts.push_back(Json::object({{"contacts", std::move(contacts)}}).dump());
  a.texts.push_back(Json::object({{"messages", std::move(inbox)}}).dump());
  a.texts.push_back(Json::object({{"messages", std::move(outbound)}}).dump());
  a.texts.push_back(Json::object({{"messages", std::move(sent)}}).dump());
  a.texts.push_back(Json::object({{"groups", Json::array()}}).dump());
  return a;
}

std::vector<Json> member(const Json& v, std::string_view key) { return v.find(key)->items(); }

void BM_AdapterAgainstParsing(benchmark::State& state) {
  const Answers a = make_answers();
  std::vector<Json> parsed;
  for (const auto& t : a.texts) parsed.push_back(*support::parse_json(t));
  const auto contacts = member(parsed[1], "contacts"), inbox = member(parsed[2], "messages"),
             outbound = member(parsed[3], "messages"), sent = member(parsed[4], "messages");
  Clock::duration parse{}, adapt{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& t : a.texts) benchmark::DoNotOptimize(support::parse_json(t));
    auto t1 = Clock::now();
    auto s = ui_adapter::app_state_from_api_with_groups(parsed[0], contacts, inbox, outbound, sent, {}, {});
    benchmark::DoNotOptimize(s);
    auto t2 = Clock::now();
    parse += t1 - t0;
    adapt += t2 - t1;
  }
  state.counters["ratio"] = seconds(adapt) / seconds(parse);  // goal: at most 1
}
BENCHMARK(BM_AdapterAgainstParsing)->Unit(benchmark::kMillisecond)->UseRealTime();

// An application logged in on an in-memory store with 1000 inbox messages.
api_core::ApiApp filled_app() {
  api_core::ApiApp app;
  auto& s = app.session();
  s.logged_in = true;
  s.password = "pw";
  s.profile_id = "me";
  s.private_key = {1, 2, 3};
  auto q = [&](std::string_view text, Json vars) { (void)api_core::db_ops::query(app.database(), text, std::move(vars)); };
  for (int c = 0; c < 10; ++c) {
    q("mutation($n: String!, $p: ID!) { createContact(displayName: $n, gitUrl: \"\", peerProfileId: $p) { id } }",
      Json::object({{"n", "P" + std::to_string(c)}, {"p", "peer-" + std::to_string(c)}}));
  }
  for (int m = 0; m < 1000; ++m) {
    q("mutation($s: ID!, $b: String!, $o: ID!, $f: ID!, $t: Int) { createInboxMessage(senderId: $s, body: $b, "
      "outboundMessageId: $o, fromContactId: $f, createdAt: $t) { id } }",
      Json::object({{"s", "peer-" + std::to_string(m % 10)}, {"b", "text " + std::to_string(m)},
                    {"o", "o" + std::to_string(m)}, {"f", "c" + std::to_string(m % 10)}, {"t", 1000 + m}}));
  }
  return app;
}

void BM_SnapshotAgainstDispatch(benchmark::State& state) {
  api_core::ApiApp direct = filled_app();
  auto api = handle::ApiHandle::create(filled_app());
  const char* paths[] = {"/profile", "/contacts", "/messages/inbox", "/messages/outbound", "/messages/sent", "/groups"};
  Clock::duration plain{}, facade{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const char* p : paths) benchmark::DoNotOptimize(direct.dispatch("GET", p, Json::object()));
    auto t1 = Clock::now();
    plain += t1 - t0;
    // Timed inside the task, from the first request to the built state.
    auto timed = run_task([](handle::ApiHandlePtr h) -> ui_runtime::Task<std::pair<Clock::duration, std::string>> {
      const auto start = Clock::now();
      auto pending = ops::fetch_snapshot(h);
      auto snap = co_await std::move(pending);
      if (!snap) co_return std::pair{Clock::duration{}, snap.error()};
      auto s = std::move(*snap).to_app_state({});
      benchmark::DoNotOptimize(s);
      co_return std::pair{Clock::now() - start, std::string()};
    }(api));
    if (!timed.second.empty()) {
      state.SkipWithError(timed.second.c_str());
      break;
    }
    facade += timed.first;
  }
  state.counters["ratio"] = seconds(facade) / seconds(plain);  // goal: at most 1.2
}
BENCHMARK(BM_SnapshotAgainstDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeCacheAgainstSorting(benchmark::State& state) {
  const Answers a = make_answers();
  std::vector<Json> parsed;
  for (const auto& t : a.texts) parsed.push_back(*support::parse_json(t));
  const ui_adapter::AppState base = ui_adapter::app_state_from_api_with_groups(
      parsed[0], member(parsed[1], "contacts"), member(parsed[2], "messages"), {}, {}, {}, {});
  std::vector<ui_adapter::SentMessageCache> cache;
  for (int i = 0; i < 200; ++i) {
    ui_adapter::SentMessageCache e;
    e.client_id = std::to_string(100000 + i);
    e.to_contact_id = "contact-" + std::to_string(i % 100);
    e.body = "cached";
    e.chat_id = ui_adapter::contact_chat_id(e.to_contact_id);
    e.created_ms = 1700000000000LL + (i % 100) * 1000 + 50;
    cache.push_back(std::move(e));
  }
  Clock::duration merge{}, sort{};
  for (auto _ : state) {
    ui_adapter::AppState one = base, two = base;
    auto t0 = Clock::now();
    ui_adapter::merge_sent_cache_into_state(one, cache, {});
    auto t1 = Clock::now();
    for (auto& c : two.chats) {
      std::stable_sort(c.messages.begin(), c.messages.end(),
                       [](const auto& x, const auto& y) { return x.seq < y.seq; });
    }
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(one);
    benchmark::DoNotOptimize(two);
    merge += t1 - t0;
    sort += t2 - t1;
  }
  state.counters["ratio"] = seconds(merge) / seconds(sort);  // goal: at most 2
}
BENCHMARK(BM_MergeCacheAgainstSorting)->Unit(benchmark::kMillisecond)->UseRealTime();

// The world's user behind an API handle, as the program holds it; 200
// contacts, 10 in the smoke run.
struct PollClient {
  mailbox_world::World* world = nullptr;
  handle::ApiHandlePtr api;
};

PollClient& poll_client() {
  static PollClient c = [] {
    PollClient made;
    made.world = &mailbox_world::world(std::getenv("QUARN_BENCH_SMOKE") != nullptr ? 10 : 200);
    // The world's first polls cloned every mailbox; the handle takes the app.
    made.api = handle::ApiHandle::create(std::move(*made.world->me.app));
    return made;
  }();
  return c;
}

// Until the push a send handed to the sync supervisor's threads has ended,
// so that each measurement starts with none running.
void settle(const handle::ApiHandlePtr& api) {
  for (;;) {
    const std::optional<bool> running =
        run_task(api->with_app([](api_core::ApiApp& app) { return app.database().own_round_running(); }));
    if (!running || !*running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// From posting the send to the interface thread resuming with its answer.
ui_runtime::Task<Clock::duration> timed_send(handle::ApiHandlePtr api, std::string to, int n) {
  const auto start = Clock::now();
  auto pending = api->dispatch("POST", "/messages/send",
                               Json::object({{"toContactId", to}, {"body", "note " + std::to_string(n)}}));
  api_core::Response r = co_await std::move(pending);
  const Clock::duration took = Clock::now() - start;
  if (r.status != 200) mailbox_world::fail("send: " + r.body.dump());
  co_return took;
}

// What the two benchmarks below measured, for the lines after the run.
struct PollFigures {
  double send_alone_s = 0;
  double send_during_s = 0;
  double worst_late_ms = -1;
  int contacts = 0;
  std::size_t changed = 0;
};
PollFigures& poll_figures() {
  static PollFigures f;
  return f;
}

// A send to the world's sender, answered with no poll running.
void BM_SendAlone(benchmark::State& state) {
  PollClient& c = poll_client();
  static int n = 0;
  double total = 0;
  for (auto _ : state) {
    settle(c.api);
    const Clock::duration took = run_task(timed_send(c.api, c.world->me_to_sender, ++n));
    state.SetIterationTime(seconds(took));
    total += seconds(took);
  }
  if (state.iterations() > 0) poll_figures().send_alone_s = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SendAlone)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same send posted while the interface polls the world's contacts, ten
// of whose mailboxes got a row just before, the way the program polls (the
// listings and fetches on the sync supervisor's threads, the ingest as a
// request): the send goes one frame after the poll began, while the
// listings run. Beside it the interface thread's 16 ms timer runs the whole
// poll, and its worst lateness is set against the frame it has to keep; a
// poll that held the interface thread would show as a lateness of the whole
// poll. Goals: the send at most 1.5 times the send alone, the timer under
// one frame late ("frame_used" below 1).
void BM_SendDuringPoll(benchmark::State& state) {
  PollClient& c = poll_client();
  static int n = 0;
  static int round = 0;
  double total = 0, worst_ms = 0, poll_ms = 0;
  for (auto _ : state) {
    settle(c.api);
    poll_figures().changed = c.world->change_others(10, ++round).size();
    Clock::duration took{};
    bool polled = false, done = false;
    api_core::Response answer;
    testing::Loop loop([&]() -> ui_runtime::Task<void> {
      ui_runtime::spawn_app([](const bool* stop, double* worst) -> ui_runtime::Task<void> {
        auto last = Clock::now();
        while (!*stop) {
          co_await ui_runtime::sleep_ms(16);
          const auto now = Clock::now();
          *worst = std::max(*worst, std::chrono::duration<double, std::milli>(now - last).count() - 16.0);
          last = now;
        }
      }(&polled, &worst_ms));
      const auto start = Clock::now();
      ui_runtime::spawn_app([](handle::ApiHandlePtr api, api_core::Response* out, bool* end) -> ui_runtime::Task<void> {
        auto polling = ops::poll_mailboxes(api);
        *out = co_await std::move(polling);
        *end = true;
      }(c.api, &answer, &polled));
      co_await ui_runtime::sleep_ms(16);
      auto sending = timed_send(c.api, c.world->me_to_sender, ++n);
      took = co_await std::move(sending);
      while (!polled) co_await ui_runtime::sleep_ms(1);
      poll_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      done = true;
    });
    loop.run_until([&] { return done; }, std::chrono::minutes(10));
    const Json* metrics = answer.body.find("metrics");
    const Json* contacts = metrics != nullptr ? metrics->find("contacts") : nullptr;
    if (!done || answer.status != 200 || contacts == nullptr || contacts->as_int() != c.world->contacts) {
      state.SkipWithError(("poll: " + answer.body.dump().substr(0, 300)).c_str());
      break;
    }
    state.SetIterationTime(seconds(took));
    total += seconds(took);
  }
  const double iterations = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["contacts"] = c.world->contacts;
  // The cores this process may run on (taskset narrows them).
  cpu_set_t usable;
  CPU_ZERO(&usable);
  state.counters["cores"] = sched_getaffinity(0, sizeof usable, &usable) == 0
                                ? CPU_COUNT(&usable)
                                : static_cast<double>(std::thread::hardware_concurrency());
  state.counters["poll_ms"] = poll_ms / iterations;
  state.counters["worst_late_ms"] = worst_ms;
  state.counters["frame_used"] = worst_ms / 16.0;
  PollFigures& f = poll_figures();
  f.send_during_s = total / iterations;
  f.worst_late_ms = worst_ms;
  f.contacts = c.world->contacts;
}
BENCHMARK(BM_SendDuringPoll)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const PollFigures& f = poll_figures();
  if (f.send_alone_s > 0 && f.send_during_s > 0) {
    std::printf("a send during a poll of %d contacts with %zu changed / the send alone: %.3f (goal <= 1.5)\n",
                f.contacts, f.changed, f.send_during_s / f.send_alone_s);
  }
  if (f.worst_late_ms >= 0) {
    std::printf("the interface's 16 ms timer during that poll: at worst %.1f ms late, %.2f of the 16 ms frame "
                "(goal: under 1)\n",
                f.worst_late_ms, f.worst_late_ms / 16.0);
  }
  return 0;
}
