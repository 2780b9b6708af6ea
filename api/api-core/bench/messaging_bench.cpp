// Sending and polling through git mailboxes on the local disk, with 10, 50
// and 200 contacts. One contact is a second API user who really sends; the
// others are mailboxes published straight into bare repositories (a profile
// and an outbound row for somebody else). Beside the poll with nothing new
// run the bare fetches of every contact clone (one `git fetch` each, with
// the options its sync handle holds, one after another on a thread of the
// sync supervisor, at the priority of the poll's own), so that the cost
// of the poll shows as the ratio of the two (goal: at most 0.1); beside the
// poll after ten contacts pushed a row run the ten bare fetches of those
// clones plus the ingest the poll did (goal: at most 1.3). Both print the
// git processes a poll started (goal for nothing new: none), and the
// ratios and goals are printed again after the run.
//
// QUARN_BENCH_CONTACTS (a comma-separated list) replaces the contact counts;
// the smoke run in the test suite uses it to stay short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mailbox_world.hpp"

namespace {

using mailbox_world::fail;
using mailbox_world::must;
using mailbox_world::scratch;
using mailbox_world::uint_of;
using mailbox_world::World;
using mailbox_world::world;
using support::Json;
using Clock = std::chrono::steady_clock;

// A ratio a benchmark measured, for the summary after the run.
struct Result {
  std::string what;
  int contacts = 0;
  double ratio = 0;
  double goal = 0;
  double processes = 0;  // git processes started per poll
};
// The last run of each benchmark and contact count (google benchmark runs
// a benchmark more than once to settle its iteration count).
struct Results {
  std::vector<Result> all;
  void push_back(Result r) {
    for (Result& old : all) {
      if (old.what == r.what && old.contacts == r.contacts) {
        old = std::move(r);
        return;
      }
    }
    all.push_back(std::move(r));
  }
};
Results& results() {
  static Results r;
  return r;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

api_core::Response poll(World& w) { return w.me.app->dispatch("POST", "/messages/poll", Json::object()); }

// A poll whose wall time is the iteration's, added to `total_s`.
api_core::Response timed_poll(World& w, benchmark::State& state, double& total_s) {
  const auto start = Clock::now();
  api_core::Response r = poll(w);
  const double took = seconds_since(start);
  state.SetIterationTime(took);
  total_s += took;
  return r;
}

// A message to the sender: the rows, the seal and the write pass with its push.
void BM_Send(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    api_core::Response r = w.me.app->dispatch(
        "POST", "/messages/send", Json::object({{"toContactId", w.me_to_sender}, {"body", "note " + std::to_string(++n)}}));
    if (r.status != 200) state.SkipWithError(r.body.dump().c_str());
  }
}

// Nothing changed since the last poll; the bare fetches of the same clones
// run beside it and the ratio of the two is reported.
void BM_PollNothingNew(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  must(poll(w), "settling poll");
  double poll_s = 0, fetch_s = 0;
  std::uint64_t peer_ms = 0, ingest_ms = 0, processes = 0;
  for (auto _ : state) {
    api_core::Response r = timed_poll(w, state, poll_s);
    const Json* m = r.body.find("metrics");
    if (r.status != 200 || m == nullptr || uint_of(r.body, "newMessages") != 0 ||
        uint_of(*m, "contacts") != static_cast<std::uint64_t>(w.contacts)) {
      state.SkipWithError(r.body.dump().substr(0, 400).c_str());
      break;
    }
    peer_ms += uint_of(*m, "peer_fetch_ms");
    ingest_ms += uint_of(*m, "ingest_ms");
    processes += uint_of(*m, "git_processes");
    const auto fetch_start = Clock::now();
    w.bare_fetches();
    fetch_s += seconds_since(fetch_start);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && fetch_s > 0) {
    state.counters["git_processes"] = static_cast<double>(processes) / iterations;  // goal: 0
    results().push_back({"poll with nothing new / sequential bare fetches of every clone", w.contacts, poll_s / fetch_s,
                         0.1, static_cast<double>(processes) / iterations});
    state.counters["poll_ms"] = poll_s * 1000 / iterations;
    state.counters["fetches_ms"] = fetch_s * 1000 / iterations;
    // The poll fetches side by side: the ratio depends on the cores there are
    // and on how many fetches may run at once.
    state.counters["poll_per_fetches"] = poll_s / fetch_s;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["parallel_fetches"] = static_cast<double>(w.me.app->session().poll_fetch_limit);
    // Where the poll's time went: fetching and reading the clones, ingesting.
    state.counters["peer_ms"] = static_cast<double>(peer_ms) / iterations;
    state.counters["ingest_ms"] = static_cast<double>(ingest_ms) / iterations;
  }
}

// Ten of the published mailboxes got a row just before each poll (all of
// them below eleven contacts). Then ten more rows go to the same mailboxes
// and their clones are fetched one after another; those fetches plus the
// ingest the poll reported are what the poll is set against. A poll outside
// the timing takes what they brought.
void BM_PollTenChanged(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  must(poll(w), "settling poll");
  double poll_s = 0, plain_s = 0;
  std::uint64_t processes = 0;
  // Every run of the benchmark writes rows of its own.
  static int round = 0;
  for (auto _ : state) {
    const std::vector<std::string> changed = w.change_others(10, ++round);
    api_core::Response r = timed_poll(w, state, poll_s);
    const Json* m = r.body.find("metrics");
    std::size_t fetched = 0;
    if (m != nullptr && m->find("contacts_detail") != nullptr) {
      for (const Json& d : m->find("contacts_detail")->items()) {
        const Json* f = d.find("fetched");
        fetched += f != nullptr && f->is_bool() && f->as_bool() ? 1 : 0;
      }
    }
    if (r.status != 200 || m == nullptr || fetched != changed.size()) {
      state.SkipWithError(("fetched " + std::to_string(fetched) + ": " + r.body.dump().substr(0, 400)).c_str());
      break;
    }
    processes += uint_of(*m, "git_processes");
    const double ingest_s = static_cast<double>(uint_of(*m, "ingest_ms")) / 1000;
    w.change_others(10, ++round);
    const auto fetch_start = Clock::now();
    w.bare_fetches(changed);
    plain_s += seconds_since(fetch_start) + ingest_s;
    must(poll(w), "absorbing poll");
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && plain_s > 0) {
    state.counters["poll_ms"] = poll_s * 1000 / iterations;
    state.counters["fetches_and_ingest_ms"] = plain_s * 1000 / iterations;
    state.counters["poll_per_fetches_and_ingest"] = poll_s / plain_s;  // goal: at most 1.3
    state.counters["git_processes"] = static_cast<double>(processes) / iterations;
    results().push_back({"poll with 10 changed / their 10 bare fetches and ingest", w.contacts, poll_s / plain_s, 1.3,
                         static_cast<double>(processes) / iterations});
  }
}

// The sender pushed one new message just before each poll.
void BM_PollOneNew(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  must(poll(w), "settling poll");
  int n = 0;
  for (auto _ : state) {
    w.sender_sends("news " + std::to_string(++n));
    const auto start = Clock::now();
    api_core::Response r = poll(w);
    state.SetIterationTime(seconds_since(start));
    if (r.status != 200 || uint_of(r.body, "newMessages") != 1) {
      state.SkipWithError(r.body.dump().substr(0, 400).c_str());
      break;
    }
  }
}

// The fetches alone, one per contact clone.
void BM_BareFetches(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) w.bare_fetches();
}

std::vector<int> contact_counts() {
  std::vector<int> out;
  const char* env = std::getenv("QUARN_BENCH_CONTACTS");
  std::string text = env != nullptr && *env != '\0' ? env : "10,50,200";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const int n = std::atoi(text.substr(start, comma - start).c_str());
    if (n > 0) out.push_back(n);
    start = comma + 1;
  }
  if (out.empty()) fail("QUARN_BENCH_CONTACTS names no contact count");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  scratch();
  const std::vector<int> counts = contact_counts();
  // The time is git's children's, not this process's: wall time decides.
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_Send", BM_Send)->Arg(n)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_PollNothingNew", BM_PollNothingNew)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_PollTenChanged", BM_PollTenChanged)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_PollOneNew", BM_PollOneNew)->Arg(n)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_BareFetches", BM_BareFetches)->Arg(n)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  std::printf("cores: %u, parallel fetches per poll: %zu\n", std::thread::hardware_concurrency(),
              api_core::Session{}.poll_fetch_limit);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Result& r : results().all) {
    std::printf("%s at %d contacts: %.3f (goal <= %.1f), git processes per poll: %.1f%s\n", r.what.c_str(), r.contacts,
                r.ratio, r.goal, r.processes, r.goal < 1 ? " (goal 0)" : "");
  }
  return 0;
}
