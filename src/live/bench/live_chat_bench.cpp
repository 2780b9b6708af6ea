// A live text from the send action to the receiver's interface state,
// against the bare pieces it is made of timed alone: the same frame's
// data-channel round trip plus the requests of the road (direct, seal,
// unseal, direct-receive, one snapshot refresh). Two users of one process
// on the real engine, in a network namespace the program makes with its
// own STUN responder (needs root). Prints "live chat ratio <x>" and how
// much the live road adds over the bare one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <quarn_client/ops.hpp>
#include <quarn_client/webrtc_native.hpp>
#include <webrtc_core/native_peer.hpp>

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

using World = quarn_live_bench::TwoUsers;

World* world() {
  static World* w = [] {
    auto* w = new World();
    quarn_live_bench::join_two_users(*w);
    return w;
  }();
  return w;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
std::vector<double> live_ms, bare_ms;

bool shows(const quarn_client::ui_adapter::AppState& s, std::uint64_t chat, const std::string& body) {
  const auto* c = s.chat(chat);
  if (c == nullptr) return false;
  for (const auto& m : c->messages) {
    if (m.text == body) return true;
  }
  return false;
}

// The live road: the chat thread's recording and live send at Alice, then
// Bob's frame loop woken by the arrival, its intake and one refresh.
ui_runtime::Task<void> live_once(World* w, std::string id, std::string body, bool* done) {
  auto direct = w->alice.api->dispatch("POST", "/messages/direct",
                                       Json::object({{"toContactId", w->ab}, {"body", body}, {"id", id}}));
  (void)co_await std::move(direct);
  auto sending = w->a->send_live_text(w->alice.api, w->ab, "", id, body, 1);
  (void)co_await std::move(sending);
  const std::uint64_t chat = quarn_client::ui_adapter::contact_chat_id(w->ba);
  for (;;) {
    auto waiting = w->b->wait_for_frames(500);
    co_await std::move(waiting);
    quarn_live::IdSet live;
    auto intake = w->b->handle_dc_frames_with(w->bob.api, live, std::nullopt, {});
    const quarn_live::IncomingFrames in = co_await std::move(intake);
    if (!in.changed) continue;
    auto refreshing = quarn_client::ops::fetch_snapshot(w->bob.api);
    auto snap = co_await std::move(refreshing);
    if (snap && shows(std::move(*snap).to_app_state({}), chat, body)) break;
  }
  // Alice takes her receipt, so the next round starts clean.
  quarn_live::IdSet live;
  auto receipts = w->a->handle_dc_frames_with(w->alice.api, live, std::nullopt, {});
  (void)co_await std::move(receipts);
  *done = true;
}

// The same pieces one after another, with nothing of the engine between.
ui_runtime::Task<void> bare_once(World* w, std::string id, std::string body, bool* done) {
  auto direct = w->alice.api->dispatch("POST", "/messages/direct",
                                       Json::object({{"toContactId", w->ab}, {"body", body}, {"id", id}}));
  (void)co_await std::move(direct);
  auto sealing = w->alice.api->dispatch("POST", "/messages/seal", Json::object({{"toContactId", w->ab}, {"body", body}}));
  const api_core::Response sealed = co_await std::move(sealing);
  const std::string cipher = quarn_live::text_of(sealed.body, "ciphertext");
  const std::string frame = webrtc_core::ChatFrame::chat(id, w->alice.profile_id, cipher, 1).to_json().value();
  (void)wn::send("a/" + w->ab, frame);
  std::string got;
  while (got.empty()) {
    const Json batch = wn::take_all_messages();
    if (const Json* list = batch.find("b/" + w->ba); list != nullptr && list->is_array() && !list->items().empty()) {
      got = list->items()[0].as_string();
    } else {
      co_await ui_runtime::sleep_ms(0);
    }
  }
  auto opening = w->bob.api->dispatch("POST", "/messages/unseal", Json::object({{"fromContactId", w->ba}, {"ciphertext", cipher}}));
  const api_core::Response opened = co_await std::move(opening);
  auto storing = w->bob.api->dispatch(
      "POST", "/messages/direct-receive",
      Json::object({{"id", id}, {"senderId", w->alice.profile_id}, {"fromContactId", w->ba}, {"createdAt", 1},
                    {"body", quarn_live::text_of(opened.body, "body")}}));
  (void)co_await std::move(storing);
  auto refreshing = quarn_client::ops::fetch_snapshot(w->bob.api);
  (void)co_await std::move(refreshing);
  // The round trip's way back: the receipt frame.
  (void)wn::send("b/" + w->ba, R"({"kind":"receipt","id":")" + id + R"(","status":"delivered"})");
  for (bool back = false; !back;) {
    const Json batch = wn::take_all_messages();
    const Json* list = batch.find("a/" + w->ab);
    back = list != nullptr && list->is_array() && !list->items().empty();
    if (!back) co_await ui_runtime::sleep_ms(0);
  }
  *done = true;
}

template <typename F>
void timed(benchmark::State& state, F once, std::vector<double>& out) {
  World* w = world();
  if (!w->error.empty()) {
    std::printf("skipped: %s\n", w->error.c_str());
    for (auto _ : state) state.SetIterationTime(0);
    return;
  }
  for (auto _ : state) {
    const std::string id = "bench-" + std::to_string(++w->seq);
    bool done = false;
    const auto start = Clock::now();
    Loop loop([&]() -> ui_runtime::Task<void> { return once(w, id, "text " + id, &done); });
    if (!loop.run_until([&] { return done; }, std::chrono::seconds(30))) {
      state.SkipWithError("the text did not arrive");
      return;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    out.push_back(s * 1000);
  }
}

void BM_LiveChat(benchmark::State& state) { timed(state, live_once, live_ms); }
void BM_BareRoundTrip(benchmark::State& state) { timed(state, bare_once, bare_ms); }
BENCHMARK(BM_BareRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LiveChat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double live = median(live_ms), bare = median(bare_ms);
  if (live > 0 && bare > 0) {
    std::printf("live chat ratio %.2f\n", live / bare);
    std::printf("live chat %.2f ms, bare road %.2f ms: %.2f ms over the bare road\n", live, bare, live - bare);
  }
  return 0;
}
