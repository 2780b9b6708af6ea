// A file sent live from the chat's attach action, against raw sends of the
// same bytes: two users of one process on the real engine, in a network
// namespace the program makes with its own STUN responder (needs root). The
// file is timed from its first chunk frame to the receiver's fileComplete,
// the raw sends are texts of the largest chunk's size under the same
// 16384-byte mark, without acknowledgements, over the same link in the same
// run. Both users keep their transfers in their device stores, as the
// program does after login, so a send keeps its progress there as it goes.
// Prints "live file ratio <x>" (raw time over file time) and the whole
// time from the attach to the receiver's stored message. Two more figures say
// where a file's time goes: the same texts sent one at a time, each after the
// peer's short answer (what stop-and-wait alone costs on this link), and the
// part of the file time after its last chunk arrived (the receiver opening
// and storing the file before its last acknowledgement). The test suite's
// short run sends 2 MiB instead of 32.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <quarn_client/files/frame_link.hpp>
#include <quarn_client/webrtc_native.hpp>
#include <webrtc_core/native_peer.hpp>
#include <webrtc_core/transfer.hpp>

#include "quarn_live/attach.hpp"
#include "quarn_live/engine.hpp"
#include "two_users.hpp"

namespace {

using quarn_client::road::Client;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
using quarn_live::Json;
namespace road = quarn_client::road;
namespace wn = quarn_client::webrtc_native;
using Clock = std::chrono::steady_clock;

// The two users, and the frame link each side's transfers fall back to.
struct World : quarn_live_bench::TwoUsers {
  std::shared_ptr<quarn_client::files::NativeFrameLink> native = std::make_shared<quarn_client::files::NativeFrameLink>();
  std::unique_ptr<quarn_live::PrefixedFrameLink> link_a, link_b;
};

World* world() {
  static World* w = [] {
    auto* w = new World();
    quarn_live_bench::join_two_users(*w, [w](quarn_live_bench::TwoUsers&) {
      w->link_a = std::make_unique<quarn_live::PrefixedFrameLink>(w->native, "a/");
      w->link_b = std::make_unique<quarn_live::PrefixedFrameLink>(w->native, "b/");
      w->a->transfers()->set_fallback_link(w->link_a.get());
      w->b->transfers()->set_fallback_link(w->link_b.get());
    });
    // As the program does after login: a send keeps its sealed text and its
    // progress on the device as it goes.
    if (w->error.empty()) {
      for (auto [api, t] : {std::pair{w->alice.api, w->a->transfers()}, std::pair{w->bob.api, w->b->transfers()}}) {
        if (auto opened = run(quarn_client::files::open_device_store(api, t)); !opened) w->error = opened.error();
      }
    }
    return w;
  }();
  return w;
}

std::size_t file_bytes() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr ? (2u << 20) : 33'554'432u; }

std::vector<double> file_ms, raw_ms, whole_ms, tail_ms, lockstep_ms;
std::uint64_t sealed_len = 0;

struct FileRun {
  std::string name;
  Clock::time_point start, first_chunk, last_chunk, complete, stored;
  bool done = false, stop = false;
};

// Whether Bob's receive of this run's file has completed: an earlier run's
// last frames (its fileComplete) may still arrive in this run's first rounds.
bool received(World* w, const FileRun* r) {
  for (const std::string& id : w->b->transfers()->ids_of(w->ba)) {
    const auto* s = w->b->transfers()->mux.get(id);
    if (s != nullptr && s->incoming() && s->meta().name == r->name &&
        s->phase() == webrtc_core::transfer::TransferPhase::Complete)
      return true;
  }
  return false;
}

// Both users' frame loops, as far as files need them: the intake at once
// when frames arrive. Bob's notes when the file completed.
ui_runtime::Task<void> intake(World* w, quarn_live::LiveEngine* e, quarn_live::ApiHandlePtr api, FileRun* r,
                              bool bob) {
  while (!r->stop) {
    quarn_live::IdSet live;
    auto taking = e->handle_dc_frames_with(api, live, std::nullopt, {});
    const quarn_live::IncomingFrames in = co_await std::move(taking);
    if (bob && in.transfer_done && r->complete == Clock::time_point{} && received(w, r)) r->complete = Clock::now();
    auto waiting = e->wait_for_frames(100);
    co_await std::move(waiting);
  }
}

ui_runtime::Task<void> send_file(World* w, FileRun* r, std::string name) {
  quarn_live::AttachCtx c;
  c.api = ui_runtime::create_signal(w->alice.api);
  c.sent_cache = ui_runtime::create_signal(std::vector<quarn_live::SentMessageCache>{});
  const std::uint64_t chat = quarn_client::ui_adapter::contact_chat_id(w->ab);
  c.contact_ids = ui_runtime::create_signal(std::map<std::uint64_t, std::string>{{chat, w->ab}});
  c.group_ids = ui_runtime::create_signal(std::map<std::uint64_t, std::string>{});
  c.pending_outbound = ui_runtime::create_signal(std::set<std::string>{});
  c.counter = ui_runtime::create_signal(std::uint64_t{1});
  c.state = ui_runtime::create_signal(quarn_client::ui_adapter::AppState::empty());
  // The first chunk leaves right after the offer: the state's first
  // overlay with a session of the file marks it.
  std::string bytes(file_bytes(), '\0');
  std::uint64_t x = 0x2545f4914f6cdd1dull + w->seq;
  for (char& ch : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    ch = static_cast<char>(x >> 56);
  }
  parlora_ui::components::PickedFile file{name, "application/octet-stream",
                                          std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  bytes = {};
  r->start = Clock::now();
  auto sending = quarn_live::send_attachment(*w->a, std::move(c), chat, std::move(file));
  (void)co_await std::move(sending);
  // Bob's inbox holds the earlier runs' files: asked while the chunks go, it
  // would compete with them.
  while (r->complete == Clock::time_point{}) co_await ui_runtime::sleep_ms(5);
  for (;;) {
    auto asking = w->bob.api->dispatch("GET", "/messages/inbox");
    const api_core::Response inbox = co_await std::move(asking);
    const Json* rows = inbox.body.find("messages");
    bool found = false;
    for (const Json& row : rows != nullptr ? rows->items() : std::vector<Json>()) {
      found = found || quarn_live::text_of(row, "attachmentName") == name;
    }
    if (found) break;
    co_await ui_runtime::sleep_ms(20);
  }
  r->stored = Clock::now();
  r->done = true;
}

// Watches Alice's transfers for the file's first chunk, then Bob's for its
// last.
ui_runtime::Task<void> chunk_ends(World* w, FileRun* r) {
  while (!r->stop && r->first_chunk == Clock::time_point{}) {
    for (const std::string& id : w->a->transfers()->ids_of(w->ab)) {
      const auto* s = w->a->transfers()->mux.get(id);
      if (s != nullptr && s->sent() > 0 && !webrtc_core::transfer::is_terminal(s->phase())) {
        r->first_chunk = Clock::now();
        sealed_len = s->meta().ciphertext_len;
      }
    }
    co_await ui_runtime::sleep_ms(1);
  }
  while (!r->stop && r->last_chunk == Clock::time_point{}) {
    for (const std::string& id : w->b->transfers()->ids_of(w->ba)) {
      const auto* s = w->b->transfers()->mux.get(id);
      if (s != nullptr && s->incoming() && !webrtc_core::transfer::is_terminal(s->phase()) &&
          s->ciphertext().size() >= s->meta().ciphertext_len)
        r->last_chunk = Clock::now();
    }
    co_await ui_runtime::sleep_ms(1);
  }
}

void BM_LiveFile(benchmark::State& state) {
  World* w = world();
  if (!w->error.empty()) {
    std::printf("skipped: %s\n", w->error.c_str());
    for (auto _ : state) state.SetIterationTime(0);
    return;
  }
  for (auto _ : state) {
    FileRun r;
    r.name = "bench-" + std::to_string(++w->seq) + ".bin";
    Loop loop([&]() -> ui_runtime::Task<void> {
      ui_runtime::spawn_app(intake(w, w->a.get(), w->alice.api, &r, false));
      ui_runtime::spawn_app(intake(w, w->b.get(), w->bob.api, &r, true));
      ui_runtime::spawn_app(chunk_ends(w, &r));
      return send_file(w, &r, r.name);
    });
    const bool ok = loop.run_until([&] { return r.done; }, std::chrono::seconds(300));
    r.stop = true;
    (void)loop.run_until([] { return false; }, std::chrono::milliseconds(150));
    if (!ok || r.first_chunk == Clock::time_point{} || r.complete == Clock::time_point{}) {
      state.SkipWithError("the file did not arrive");
      return;
    }
    const double s = std::chrono::duration<double>(r.complete - r.first_chunk).count();
    state.SetIterationTime(s);
    file_ms.push_back(s * 1000);
    whole_ms.push_back(std::chrono::duration<double, std::milli>(r.stored - r.start).count());
    if (r.last_chunk != Clock::time_point{})
      tail_ms.push_back(std::chrono::duration<double, std::milli>(r.complete - r.last_chunk).count());
  }
}

// The same number of bytes in texts of the largest chunk's size, each sent
// once the buffer fell to the same mark, until Bob drained them all.
ui_runtime::Task<void> raw_once(World* w, bool* done) {
  const std::uint64_t total = sealed_len != 0 ? sealed_len : file_bytes() * 4 / 3;
  const std::string text(webrtc_core::transfer::CHUNK_MAX, 'r');
  std::uint64_t sent = 0, got = 0;
  while (sent < total || got < total) {
    if (sent < total) {
      auto waiting = w->native->wait_low("a/" + w->ab, 16384);
      (void)co_await std::move(waiting);
      if (wn::send_here("a/" + w->ab, text)) sent += text.size();
    }
    const Json batch = wn::take_all_messages_here();
    if (const Json* list = batch.find("b/" + w->ba); list != nullptr && list->is_array()) {
      for (const Json& t : list->items()) got += t.is_string() ? t.as_string().size() : 0;
    }
    if (sent >= total && got < total) {
      auto waiting = w->b->wait_for_frames(5);
      co_await std::move(waiting);
    }
  }
  *done = true;
}

// Times `task` once per iteration into `out`: the two text baselines.
void time_texts(benchmark::State& state, ui_runtime::Task<void> (*task)(World*, bool*), std::vector<double>& out) {
  World* w = world();
  if (!w->error.empty()) {
    for (auto _ : state) state.SetIterationTime(0);
    return;
  }
  for (auto _ : state) {
    bool done = false;
    const auto start = Clock::now();
    Loop loop([&]() -> ui_runtime::Task<void> { return task(w, &done); });
    if (!loop.run_until([&] { return done; }, std::chrono::seconds(300))) {
      state.SkipWithError("the texts did not arrive");
      return;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    out.push_back(s * 1000);
  }
}

void BM_RawSends(benchmark::State& state) { time_texts(state, raw_once, raw_ms); }

// The same texts one at a time: each leaves once Bob answered the one
// before with a short text, as a chunk waits for its acknowledgement, and
// nothing else runs on either side. Each side looks when the engine's
// arrival bell rings, as the frame loops do, rather than spinning on a core
// the stack's threads need.
ui_runtime::Task<void> lockstep_once(World* w, bool* done) {
  const std::uint64_t total = sealed_len != 0 ? sealed_len : file_bytes() * 4 / 3;
  const std::string text(webrtc_core::transfer::CHUNK_MAX, 'r');
  const std::string answer(64, 'k');
  std::uint64_t sent = 0;
  while (sent < total) {
    auto waiting = w->native->wait_low("a/" + w->ab, 16384);
    (void)co_await std::move(waiting);
    if (!wn::send_here("a/" + w->ab, text)) co_return;
    sent += text.size();
    for (bool answered = false; !answered;) {
      const Json batch = wn::take_all_messages_here();
      if (const Json* list = batch.find("b/" + w->ba); list != nullptr && list->is_array() && !list->items().empty())
        if (!wn::send_here("b/" + w->ba, answer)) co_return;
      if (const Json* list = batch.find("a/" + w->ab); list != nullptr && list->is_array() && !list->items().empty())
        answered = true;
      if (!answered) {
        auto waiting = w->b->wait_for_frames(5);
        co_await std::move(waiting);
      }
    }
  }
  *done = true;
}

void BM_OneAtATime(benchmark::State& state) { time_texts(state, lockstep_once, lockstep_ms); }

// Alternated in one run: file, raw, one at a time, and again.
BENCHMARK(BM_LiveFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawSends)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneAtATime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LiveFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawSends)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneAtATime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

double mean(const std::vector<double>& v) { return v.empty() ? 0 : sum(v) / static_cast<double>(v.size()); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!file_ms.empty() && !raw_ms.empty()) {
    const double file = mean(file_ms);
    const double raw = mean(raw_ms);
    std::printf("live file ratio %.2f\n", raw / file);
    std::printf("live file %.0f ms (first chunk to fileComplete), raw sends %.0f ms, %llu sealed bytes; "
                "attach to stored message %.0f ms\n",
                file, raw, static_cast<unsigned long long>(sealed_len), mean(whole_ms));
    if (!lockstep_ms.empty()) {
      std::printf("one at a time %.0f ms: ratio %.2f (raw over texts that each wait for the peer's answer)\n",
                  mean(lockstep_ms), raw / mean(lockstep_ms));
    }
    if (!tail_ms.empty()) {
      std::printf("of the file's time, %.0f ms after its last chunk arrived (opened and stored before the last "
                  "acknowledgement)\n",
                  mean(tail_ms));
    }
  }
  return 0;
}
