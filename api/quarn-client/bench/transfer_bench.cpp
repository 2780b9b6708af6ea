// A 32 MiB file from send to stored between two real API applications over
// bare-repository mailboxes, on a channel that drains 30 MB/s in real time:
// sealing, the direct record, the move, opening, storing and the records
// all count. Each file is timed from `start_outgoing` until the receiver
// has stored the message, against the time the channel itself needs for the
// sealed bytes; the goal is at least 0.5. Beside it, how much each bare
// mailbox grew per file once its pushes have landed (goal: at most the
// sealed size) and how many objects of the mailboxes' histories are
// transfer records (goal: none); a seal and an unseal alone are timed
// beside the phases. Medians of five files, printed after the
// run with the cores the program may use (taskset narrows them).
// QUARN_BENCH_SMOKE=1 moves one file of 1 MiB.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "files/transfer_world.hpp"

namespace {

using namespace transfer_test;
using Clock = std::chrono::steady_clock;
using webrtc_core::transfer::TransferPhase;

// 30 MB/s, a data channel on a good local link.
constexpr std::uint64_t kBytesPerMs = 30000;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
std::size_t file_size() { return smoke() ? (1u << 20) : (32u << 20); }
int files_to_send() { return smoke() ? 1 : 5; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usable_cores() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
}

std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

// Objects of the mailbox's whole history that are transfer records.
std::uint64_t record_objects(const fs::path& bare) {
  return std::strtoull(
      shell_output("git -C " + people_test::q(bare) + " rev-list --all --objects | grep -c ' file-transfers/'")
          .c_str(),
      nullptr, 10);
}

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

struct Figures {
  std::vector<double> ratio, total_s, start_s, move_s, store_s, grown_a_MB, grown_b_MB, work_a_MB, work_b_MB;
  double sealed_MB = 0, seal_s = 0, unseal_s = 0;
  std::uint64_t records = 0;
};

Figures g_figures;

void BM_SendToStored(benchmark::State& state) {
  World w;
  w.record_frames = false;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  w.befriend(a, b, kBytesPerMs);
  std::mt19937_64 rng(24);
  std::string bytes(file_size(), '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  Figures f;
  // What sealing and opening alone cost on the same applications, beside
  // the phases they are part of.
  {
    const std::string b64 = support::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const auto t0 = Clock::now();
    Json sealed = w.ok(a, "POST", "/messages/seal", Json::object({{"toContactId", a.contact_of["bob"]}, {"dataB64", b64}}));
    f.seal_s = seconds(Clock::now() - t0);
    const auto t1 = Clock::now();
    w.ok(b, "POST", "/messages/unseal",
         Json::object({{"fromContactId", b.contact_of["alice"]}, {"ciphertext", text_of(sealed, "ciphertext")},
                       {"raw", true}}));
    f.unseal_s = seconds(Clock::now() - t1);
  }

  for (auto _ : state) {
    for (int round = 0; round < files_to_send(); ++round) {
      for (User* u : {&a, &b}) w.run(quarn_client::ops::pushes_done(u->api));
      const std::uint64_t a0 = folder_bytes(a.bare), b0 = folder_bytes(b.bare);
      const std::uint64_t wa0 = folder_bytes(a.work), wb0 = folder_bytes(b.work);
      files::OutgoingFile file{"bench-" + std::to_string(round) + ".bin", "application/octet-stream", bytes};
      Pacer pacer{w.pipe(a, b)};
      const auto t0 = Clock::now();
      auto id = w.run(files::start_outgoing(a.api, a.t, a.contact_of["bob"], a.profile_id, std::move(file)));
      if (!id) {
        state.SkipWithError(id.error().c_str());
        return;
      }
      const auto t_started = Clock::now();
      const std::uint64_t sealed = a.t->mux.get(*id)->meta().ciphertext_len;
      w.pump(a, b);
      std::optional<Clock::time_point> t_whole;
      const bool stored = w.run_until([&] {
        pacer.catch_up();
        pacer.advance();
        const auto* s = b.t->mux.get(*id);
        if (s == nullptr) return false;
        if (!t_whole && s->snapshot().bytes_done >= sealed) t_whole = Clock::now();
        return s->phase() == TransferPhase::Complete;
      });
      const auto t_stored = Clock::now();
      if (!stored) {
        state.SkipWithError("the file was not stored");
        return;
      }
      // The sender's last acknowledgement and both sides' pushes land before
      // the mailboxes are weighed and the next file starts.
      if (!w.run_until([&] {
            pacer.advance();
            const auto* s = a.t->mux.get(*id);
            return s && s->phase() == TransferPhase::Complete;
          }) ||
          !w.settle()) {
        state.SkipWithError("the send did not end");
        return;
      }
      for (User* u : {&a, &b}) w.run(quarn_client::ops::pushes_done(u->api));
      const double total = seconds(t_stored - t0);
      const double raw = static_cast<double>(sealed) / (static_cast<double>(kBytesPerMs) * 1000.0);
      f.ratio.push_back(raw / total);
      f.total_s.push_back(total);
      f.start_s.push_back(seconds(t_started - t0));
      f.move_s.push_back(seconds(t_whole.value_or(t_stored) - t_started));
      f.store_s.push_back(seconds(t_stored - t_whole.value_or(t_stored)));
      f.grown_a_MB.push_back(static_cast<double>(folder_bytes(a.bare) - a0) / 1e6);
      f.grown_b_MB.push_back(static_cast<double>(folder_bytes(b.bare) - b0) / 1e6);
      f.work_a_MB.push_back(static_cast<double>(folder_bytes(a.work) - wa0) / 1e6);
      f.work_b_MB.push_back(static_cast<double>(folder_bytes(b.work) - wb0) / 1e6);
      f.sealed_MB = static_cast<double>(sealed) / 1e6;
    }
  }
  f.records = record_objects(a.bare) + record_objects(b.bare);
  state.counters["ratio"] = median(f.ratio);
  state.counters["send_to_stored_s"] = median(f.total_s);
  state.counters["start_s"] = median(f.start_s);
  state.counters["move_s"] = median(f.move_s);
  state.counters["store_s"] = median(f.store_s);
  state.counters["sealed_MB"] = f.sealed_MB;
  state.counters["mailbox_a_MB"] = median(f.grown_a_MB);
  state.counters["mailbox_b_MB"] = median(f.grown_b_MB);
  state.counters["record_objects"] = static_cast<double>(f.records);
  state.counters["seal_s"] = f.seal_s;
  state.counters["unseal_s"] = f.unseal_s;
  state.counters["work_a_MB"] = median(f.work_a_MB);
  state.counters["work_b_MB"] = median(f.work_b_MB);
  g_figures = std::move(f);
}
BENCHMARK(BM_SendToStored)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = g_figures;
  if (f.ratio.empty()) return 0;
  const double ratio = median(f.ratio);
  const double grown = std::max(median(f.grown_a_MB), median(f.grown_b_MB));
  std::printf("cores this run may use: %d; files: %zu of %.1f MiB, sealed %.2f MB\n", usable_cores(), f.ratio.size(),
              static_cast<double>(file_size()) / (1 << 20), f.sealed_MB);
  std::printf("send to stored %.2f s (start %.2f s, move %.2f s, open and store %.2f s; a seal alone %.2f s, "
              "an unseal alone %.2f s)\n",
              median(f.total_s), median(f.start_s), median(f.move_s), median(f.store_s), f.seal_s, f.unseal_s);
  std::printf("link time of the sealed bytes / send to stored = %.2f (goal at least 0.50): %s\n", ratio,
              ratio >= 0.5 ? "met" : "MISSED");
  std::printf("mailbox growth per file: sender %.2f MB, receiver %.2f MB (goal at most the sealed %.2f MB): %s\n",
              median(f.grown_a_MB), median(f.grown_b_MB), f.sealed_MB, grown <= f.sealed_MB ? "met" : "MISSED");
  std::printf("work folder growth per file (the message's file and its object): sender %.2f MB, receiver %.2f MB\n",
              median(f.work_a_MB), median(f.work_b_MB));
  std::printf("transfer records in the mailboxes' histories: %llu objects (goal 0): %s\n",
              static_cast<unsigned long long>(f.records), f.records == 0 ? "met" : "MISSED");
  return 0;
}
