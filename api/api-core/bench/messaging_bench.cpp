// Sending and polling through git mailboxes on the local disk, with 10, 50
// and 200 contacts. One contact is a second API user who really sends; the
// others are mailboxes published straight into bare repositories (a profile
// and an outbound row for somebody else). Beside the poll with nothing new
// run the bare fetches it starts (one `git fetch` per contact clone, with the
// options its sync handle holds), so that the cost of the poll's own work
// shows as the ratio of the two.
//
// QUARN_BENCH_CONTACTS (a comma-separated list) replaces the contact counts;
// the smoke run in the test suite uses it to stay short.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailbox_world.hpp"
#include "api_core/app.hpp"
#include "api_core/db_ops.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_core/rsa.hpp"
#include "db_core/git/database_git.hpp"
#include "git_core/repo.hpp"
#include "git_core/sync.hpp"
#include "git_core/workdir.hpp"
#include "support/encoding.hpp"

namespace {

using namespace mailbox_world;
namespace fs = std::filesystem;
using support::Json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

api_core::Response poll(World& w) { return w.me.app->dispatch("POST", "/messages/poll", Json::object()); }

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
  std::uint64_t peer_ms = 0, ingest_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    api_core::Response r = poll(w);
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    poll_s += took;
    const Json* m = r.body.find("metrics");
    if (r.status != 200 || m == nullptr || uint_of(r.body, "newMessages") != 0 ||
        uint_of(*m, "contacts") != static_cast<std::uint64_t>(w.contacts)) {
      state.SkipWithError(r.body.dump().substr(0, 400).c_str());
      break;
    }
    peer_ms += uint_of(*m, "peer_fetch_ms");
    ingest_ms += uint_of(*m, "ingest_ms");
    const auto fetch_start = Clock::now();
    w.bare_fetches();
    fetch_s += seconds_since(fetch_start);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && fetch_s > 0) {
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
  return 0;
}
