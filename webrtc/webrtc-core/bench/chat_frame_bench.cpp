// The frame codec against a general JSON library doing parse plus dump of
// the same text: a 49152-byte file chunk (the largest the transfer sends)
// and a hello. The ratio lines compare the two in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "webrtc_core/chat.hpp"

namespace {

using namespace webrtc_core::chat;

std::string chunk_text() {
  // The fixed seed gives the same text in each run, so results can be compared between runs.
  std::mt19937 rng(7);
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\"{}:,";
  std::string data(49152, 'A');
  // sizeof counts the closing null byte, so one is taken off to keep it out of the data. The quote
  // in the alphabet makes the writer escape and the reader unescape all through the chunk.
  for (char& c : data) c = alphabet[rng() % (sizeof alphabet - 1)];
  return *ChatFrame{FileChunk{"file-1700000000000", 1048576, data}}.to_json();
}

// Two long plain fields of 700 and 3000 characters make up most of the text, next to short ones,
// empty ones and a name with a non-ASCII letter.
std::string hello_text() {
  HelloProfile p{"profile-5f2c", "Zoë Example", "zoe", std::string(700, 'k'), std::string(3000, 'b'),
                 "device-81", "file:///home/zoe/mailbox.git", "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuv.onion"};
  return *ChatFrame{Hello{p, 1700000000000, "", ""}}.to_json();
}

void ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The result is used without a check, so the text must be a valid frame.
    auto f = ChatFrame::from_json(text);
    auto out = f->to_json();
    benchmark::DoNotOptimize(out);
  }
  // Counts the input once per round trip, although each one both reads and writes it. theirs()
  // counts the same way, so the two rates can be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void theirs(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    auto out = j.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <typename F>
double seconds_per_op(F&& f, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void print_ratio(const char* name, const std::string& text) {
  const int rounds = 300;
  auto a = [&] { benchmark::DoNotOptimize(ChatFrame::from_json(text)->to_json()); };
  auto b = [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text).dump()); };
  // Twenty unmeasured rounds of each first, so that neither side pays alone for cold caches and
  // first allocations.
  seconds_per_op(a, 20), seconds_per_op(b, 20);
  const double t_ours = seconds_per_op(a, rounds);
  const double t_theirs = seconds_per_op(b, rounds);
  // A ratio below 1 means the frame codec was the faster one.
  std::printf("%s: frame codec %.2f us, nlohmann parse+dump %.2f us, ratio %.2f (goal <= 1.5)\n", name, t_ours * 1e6,
              t_theirs * 1e6, t_ours / t_theirs);
}

// Built during static initialization, before main, so making the texts is in none of the timings.
const std::string kChunk = chunk_text();
const std::string kHello = hello_text();

BENCHMARK_CAPTURE(ours, chunk_49152, kChunk);
BENCHMARK_CAPTURE(theirs, chunk_49152, kChunk);
BENCHMARK_CAPTURE(ours, hello, kHello);
BENCHMARK_CAPTURE(theirs, hello, kHello);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // These take their own measurements and do not use the results above, so they are printed
  // whatever benchmark filter was given.
  print_ratio("fileChunk 49152", kChunk);
  print_ratio("hello", kHello);
  return 0;
}
