// Sending to and receiving from groups of 2, 8 and 32 members: a commit that
// renews the sender's path plus one application message, and the size of a
// member's exported state.
//
// A commit encrypts its path secrets to the resolution of every node beside
// the sender's path. In a group where only the creator ever committed, those
// nodes are blank and their resolutions hold every leaf below them: n - 1
// encryptions, so 32 members against 8 is predicted near 31 / 7 = 4.4. Once
// every member has committed the tree is full, one encryption per level,
// and the same ratio is predicted by the depth, 5 / 3 = 1.67 (the goal).
// Both ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mls_engine/engine.hpp"

namespace mls_engine {
namespace {

struct Fixture {
  std::vector<Signer> signers;
  std::vector<Group> groups;  // groups[0] created the group, groups[1] receives
};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A group of `n` members where the creator and the second member are live;
// the others only lend their key packages.
std::unique_ptr<Fixture> make_group(int n) {
  auto f = std::make_unique<Fixture>();
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (int i = 0; i < n; ++i) f->signers.push_back(*generate_signer(text("member-" + std::to_string(i))));
  f->groups.push_back(*Group::create(f->signers[0]));
  std::vector<Bytes> kps;
  KeyPackageStore receiver_store, others;
  for (int i = 1; i < n; ++i)
    kps.push_back(*make_key_package(f->signers[static_cast<std::size_t>(i)], i == 1 ? receiver_store : others, now,
                                    now + 3600));
  auto out = f->groups[0].commit(kps);
  (void)f->groups[0].merge_pending_commit();
  f->groups.push_back(*Group::join(f->signers[1], receiver_store, *out->welcome));
  return f;
}

// A group of `n` live members where every member has committed once, and
// every other member processed that commit: no node of the tree is blank.
std::unique_ptr<Fixture> make_full_group(int n) {
  auto f = std::make_unique<Fixture>();
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (int i = 0; i < n; ++i) f->signers.push_back(*generate_signer(text("member-" + std::to_string(i))));
  f->groups.push_back(*Group::create(f->signers[0]));
  std::vector<Bytes> kps;
  std::vector<KeyPackageStore> stores(static_cast<std::size_t>(n));
  for (int i = 1; i < n; ++i)
    kps.push_back(*make_key_package(f->signers[static_cast<std::size_t>(i)], stores[static_cast<std::size_t>(i)], now,
                                    now + 3600));
  auto out = f->groups[0].commit(kps);
  if (!out || !f->groups[0].merge_pending_commit()) return nullptr;
  for (int i = 1; i < n; ++i) {
    auto joined = Group::join(f->signers[static_cast<std::size_t>(i)], stores[static_cast<std::size_t>(i)], *out->welcome);
    if (!joined) return nullptr;
    f->groups.push_back(std::move(*joined));
  }
  for (std::size_t i = 1; i < f->groups.size(); ++i) {
    auto update = f->groups[i].commit({});
    if (!update || !f->groups[i].merge_pending_commit()) return nullptr;
    for (std::size_t j = 0; j < f->groups.size(); ++j)
      if (j != i && !f->groups[j].process(update->commit)) return nullptr;
  }
  return f;
}

const Bytes kMessage(200, 'x');

std::map<std::string, double> g_send_us;

void send_loop(benchmark::State& state, Fixture& f, const std::string& name) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = f.groups[0].commit({});
    (void)f.groups[0].merge_pending_commit();
    auto ct = f.groups[0].encrypt(kMessage);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(ct);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (state.iterations() > 0) g_send_us[name] = us / static_cast<double>(state.iterations());
}

void BM_GroupSend(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  send_loop(state, *f, "creator only " + std::to_string(state.range(0)));
}

void BM_GroupSendFullTree(benchmark::State& state) {
  auto f = make_full_group(static_cast<int>(state.range(0)));
  if (!f) return state.SkipWithError("setup failed");
  send_loop(state, *f, "full tree " + std::to_string(state.range(0)));
}

void BM_GroupReceive(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  const auto before = *f->groups[1].export_state();
  auto out = f->groups[0].commit({});
  (void)f->groups[0].merge_pending_commit();
  const Bytes app = *f->groups[0].encrypt(kMessage);
  for (auto _ : state) {
    state.PauseTiming();
    auto receiver = *Group::import_state(f->signers[1], before);
    state.ResumeTiming();
    auto c = receiver.process(out->commit);
    auto a = receiver.process(app);
    if (!c || !a) state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(a);
  }
}

void BM_ExportState(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  // Fill the retained-epoch window as a long conversation would.
  for (int i = 0; i < 20; ++i) {
    auto out = f->groups[0].commit({});
    (void)f->groups[0].merge_pending_commit();
    (void)f->groups[1].process(out->commit);
  }
  std::size_t snapshot = 0, epochs = 0;
  for (auto _ : state) {
    auto rec = f->groups[1].export_state();
    snapshot = rec->snapshot.size();
    epochs = 0;
    for (const auto& [_, b] : rec->epochs) epochs += b.size();
    benchmark::DoNotOptimize(rec);
  }
  state.counters["snapshot_bytes"] = static_cast<double>(snapshot);
  state.counters["epoch_record_bytes"] = static_cast<double>(epochs);
}

BENCHMARK(BM_GroupSend)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupSendFullTree)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReceive)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportState)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mls_engine

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& us = mls_engine::g_send_us;
  auto ratio = [&](const std::string& tree) -> std::optional<double> {
    const auto a = us.find(tree + " 32"), b = us.find(tree + " 8");
    if (a == us.end() || b == us.end() || b->second <= 0) return std::nullopt;
    return a->second / b->second;
  };
  if (auto r = ratio("creator only"))
    std::printf("commit and send at 32 members / at 8, only the creator committed: %.2f (n - 1 encryptions predict %.2f)\n",
                *r, 31.0 / 7.0);
  if (auto r = ratio("full tree"))
    std::printf("commit and send at 32 members / at 8, every member committed once: %.2f (goal at most %.2f): %s\n", *r,
                5.0 / 3.0, *r <= 5.0 / 3.0 ? "met" : "MISSED");
  return 0;
}
