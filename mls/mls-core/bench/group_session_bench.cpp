// Sending to and opening from conversation groups of 2, 8 and 32 members the
// way the messaging layer does it: every call starts from the stored
// identity and group session and stores them again, so the cost includes
// importing and exporting the group state. Sizes are those of the stored
// session text after a long conversation has filled the epoch window.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "mls_core/group.hpp"
#include "mls_core/group_session.hpp"
#include "mls_core/identity.hpp"
#include "support/encoding.hpp"

namespace mls_core {
namespace {

struct User {
  Bytes signal_public;
  MlsSecrets secrets;
  GroupSession session;
};

User make_user(std::uint8_t seed) {
  User u;
  u.signal_public.assign(32, seed);
  auto id = generate_identity(support::to_bytes(peer_mls_label(u.signal_public)));
  u.secrets.mls_key_package = *generate_key_package(*id);
  u.secrets.mls_identity = export_identity(*id);
  return u;
}

const Bytes kMessage(200, 'x');

// users[0] sends, users[1] opens; the others only lend their key packages.
struct Fixture {
  std::vector<User> users;
  std::vector<GroupMember> members;  // everyone but the sender

  bool send_and_open() {
    auto out = encrypt_group_payloads("bench", kMessage, users[0].secrets, members, users[0].session);
    return out && decrypt_group_payload((*out)[0].second, users[1].secrets, users[1].session).has_value();
  }
};

std::unique_ptr<Fixture> make_group(int n) {
  auto f = std::make_unique<Fixture>();
  for (int i = 0; i < n; ++i) f->users.push_back(make_user(static_cast<std::uint8_t>(i + 1)));
  for (int i = 1; i < n; ++i) {
    const auto& u = f->users[static_cast<std::size_t>(i)];
    f->members.push_back({"member-" + std::to_string(i), u.signal_public, u.secrets.mls_key_package});
  }
  // The first send adds everyone; the next twenty fill the retained epochs.
  for (int i = 0; i < 21; ++i)
    if (!f->send_and_open()) return nullptr;
  return f;
}

void BM_GroupSessionSend(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  if (!f) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    auto session = *GroupSession::from_json(*f->users[0].session.to_json());
    auto out = encrypt_group_payloads("bench", kMessage, f->users[0].secrets, f->members, session);
    if (!out) return state.SkipWithError("send failed");
    auto text = session.to_json();
    benchmark::DoNotOptimize(text);
    f->users[0].session = std::move(session);
  }
}

void BM_GroupSessionReceive(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  if (!f) return state.SkipWithError("setup failed");
  const std::string before = *f->users[1].session.to_json();
  auto out = encrypt_group_payloads("bench", kMessage, f->users[0].secrets, f->members, f->users[0].session);
  if (!out) return state.SkipWithError("send failed");
  const Bytes envelope = (*out)[0].second;
  for (auto _ : state) {
    state.PauseTiming();
    MlsSecrets secrets = f->users[1].secrets;
    state.ResumeTiming();
    auto session = *GroupSession::from_json(before);
    auto opened = decrypt_group_payload(envelope, secrets, session);
    if (!opened) return state.SkipWithError("open failed");
    auto text = session.to_json();
    benchmark::DoNotOptimize(text);
  }
}

void BM_GroupSessionStoredSize(benchmark::State& state) {
  auto f = make_group(static_cast<int>(state.range(0)));
  if (!f) return state.SkipWithError("setup failed");
  std::size_t json = 0;
  for (auto _ : state) {
    auto text = f->users[1].session.to_json();
    json = text->size();
    benchmark::DoNotOptimize(text);
  }
  const auto& exported = *f->users[1].session.mls_group_state;
  auto parsed = GroupExport::from_bytes(exported);
  std::size_t epochs = 0;
  for (const auto& [id, rec] : parsed->epochs) epochs += rec.size();
  state.counters["session_json_bytes"] = static_cast<double>(json);
  state.counters["export_bytes"] = static_cast<double>(exported.size());
  state.counters["snapshot_bytes"] = static_cast<double>(parsed->snapshot.size());
  state.counters["epoch_record_bytes"] = static_cast<double>(epochs);
  state.counters["epochs"] = static_cast<double>(parsed->epochs.size());
  // What the two text layers (integer arrays inside the export, then again
  // inside the session) cost over the engine's own bytes.
  state.counters["json_per_raw_byte"] = static_cast<double>(json) / static_cast<double>(parsed->snapshot.size() + epochs);
}

BENCHMARK(BM_GroupSessionSend)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupSessionReceive)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupSessionStoredSize)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mls_core

BENCHMARK_MAIN();
