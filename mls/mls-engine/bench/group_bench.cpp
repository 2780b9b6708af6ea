// Sending to and receiving from groups of 2, 8 and 32 members: a commit that
// renews the sender's path plus one application message, and the size of a
// member's exported state.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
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

const Bytes kMessage(200, 'x');

void BM_GroupSend(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto out = f->groups[0].commit({});
    (void)f->groups[0].merge_pending_commit();
    auto ct = f->groups[0].encrypt(kMessage);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(ct);
  }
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
BENCHMARK(BM_GroupReceive)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportState)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mls_engine

BENCHMARK_MAIN();
