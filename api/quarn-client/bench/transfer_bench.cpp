// A 32 MiB file between two real API applications over a channel that
// drains at a set rate in real time: sealed bytes per second from the first
// chunk to fileComplete, against the same channel carrying the same text
// stop-and-wait in messages of the same sizes. The counter "ratio" is ours
// over that (goal at least 0.8); seal and unseal times are printed beside.
// QUARN_BENCH_SMOKE=1 moves 1 MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "files/transfer_world.hpp"

namespace {

using namespace transfer_test;
using Clock = std::chrono::steady_clock;
namespace chat = webrtc_core::chat;
using webrtc_core::transfer::TransferPhase;

// 30 MB/s, a data channel on a good local link.
constexpr std::uint64_t kBytesPerMs = 30000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::size_t file_size() { return std::getenv("QUARN_BENCH_SMOKE") ? (1u << 20) : (32u << 20); }

// Keeps the pipe's clock from running ahead of the wall clock: whoever moved
// it ahead waits until real time has caught up, as a sender waits for a
// real channel.
struct Pacer {
  FramePipe& pipe;
  Clock::time_point wall0 = Clock::now();
  std::int64_t virt0 = pipe.now();
  void catch_up() const {
    const auto ahead = std::chrono::milliseconds(pipe.now() - virt0) - (Clock::now() - wall0);
    if (ahead > std::chrono::milliseconds(0)) std::this_thread::sleep_for(ahead);
  }
  // Delivers what real time has drained.
  void advance() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wall0).count();
    const std::int64_t due = virt0 + elapsed - pipe.now();
    if (due > 0) pipe.advance(due);
  }
};

// The same text, the same message sizes, one at a time, each answered by a
// small acknowledgement before the next leaves.
double stop_and_wait_seconds(const std::string& text, const std::vector<std::size_t>& sizes) {
  FramePipe pipe(kBytesPerMs);
  pipe.set_peer_ids("a", "b");
  std::size_t acks = 0;
  pipe.on_receive(1, [&](std::string m) {
    (void)pipe.end(1).dc_send("a", R"({"kind":"fileAck","id":"f","bytesReceived":)" + std::to_string(m.size()) + "}");
  });
  pipe.on_receive(0, [&](std::string) { ++acks; });
  Pacer pacer{pipe};
  const auto start = Clock::now();
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    const std::size_t want = acks + 1;
    (void)pipe.end(0).dc_send("b", std::string_view(text).substr(at, n));
    at += n;
    while (acks < want) {
      (void)pipe.end(0).wait_buffered_amount_low("b", 0);
      (void)pipe.end(1).wait_buffered_amount_low("a", 0);
      pacer.catch_up();
    }
  }
  return seconds(Clock::now() - start);
}

ui_runtime::Task<void> ticker(std::shared_ptr<bool> stop) {
  while (!*stop) co_await ui_runtime::sleep_ms(1);
}

void BM_TransferOverPipe(benchmark::State& state) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  w.befriend(a, b, kBytesPerMs);
  std::mt19937_64 rng(24);
  std::string bytes(file_size(), '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  const std::string b64 = support::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));

  // What sealing and opening alone cost, on the same applications.
  auto t0 = Clock::now();
  Json sealed = w.ok(a, "POST", "/messages/seal", Json::object({{"toContactId", a.contact_of["bob"]}, {"dataB64", b64}}));
  const double seal_s = seconds(Clock::now() - t0);
  t0 = Clock::now();
  w.ok(b, "POST", "/messages/unseal",
       Json::object({{"fromContactId", b.contact_of["alice"]}, {"ciphertext", text_of(sealed, "ciphertext")}, {"raw", true}}));
  const double unseal_s = seconds(Clock::now() - t0);

  double ours_s = 0, plain_s = 0;
  std::uint64_t sealed_len = 0;
  int round = 0;
  for (auto _ : state) {
    files::OutgoingFile f{"bench-" + std::to_string(round++) + ".bin", "application/octet-stream", bytes};
    auto id = w.run(files::start_outgoing(a.api, a.t, a.contact_of["bob"], a.profile_id, std::move(f)));
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    ASSERT_TRUE(w.settle());  // the offer is in
    const std::size_t first_frame = b.frames_in.size();
    const std::string text = a.t->mux.get(*id)->ciphertext();
    sealed_len = text.size();
    Pacer pacer{w.pipe(a, b)};
    auto stop = std::make_shared<bool>(false);
    w.post([stop]() { return ticker(stop); });
    const auto start = Clock::now();
    w.pump(a, b);
    const bool done = w.run_until([&] {
      pacer.catch_up();
      pacer.advance();
      const auto* s = a.t->mux.get(*id);
      return s && s->phase() == TransferPhase::Complete;
    });
    ours_s += seconds(Clock::now() - start);
    *stop = true;
    if (!done) {
      state.SkipWithError("the transfer did not finish");
      return;
    }
    ASSERT_TRUE(w.settle());
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (std::size_t i = first_frame; i < b.frames_in.size(); ++i) {
      auto fr = ChatFrame::from_json(b.frames_in[i]);
      if (fr && fr->is<chat::FileChunk>()) {
        sizes.push_back(b.frames_in[i].size());
        total += sizes.back();
      }
    }
    plain_s += stop_and_wait_seconds(std::string(total, 'x'), sizes);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sealed_MB"] = static_cast<double>(sealed_len) / 1e6;
  state.counters["ours_MBps"] = static_cast<double>(sealed_len) / (ours_s / n) / 1e6;
  state.counters["stop_and_wait_MBps"] = static_cast<double>(sealed_len) / (plain_s / n) / 1e6;
  state.counters["ratio"] = plain_s / ours_s;
  state.counters["seal_s"] = seal_s;
  state.counters["unseal_s"] = unseal_s;
}
BENCHMARK(BM_TransferOverPipe)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
