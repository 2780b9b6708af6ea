// Frame links against raw writes and reads of the same bytes over one socket
// pair, at 1 KiB and 1 MiB payloads. Both run in one loop, which side goes
// first alternating from one batch to the next, so the ratio (link
// throughput over raw throughput, goal at least 0.9) comes from the same
// conditions; it is the median of the batches' ratios, which one batch that
// a busy machine delays cannot move. Both sides move the same frames: each
// written from a buffer of its own, made before the batch, and read into a
// buffer of its own that the reader keeps until the batch ends, as a
// consumer keeps the frames it takes. (One buffer written again and again,
// and one read into again and again, stay in one core's cache, which no
// sender of distinct frames and no consumer of them has.)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

#include "socket_io.hpp"
#include "tor_core/frame.hpp"

namespace {

using namespace tor_core;

using tor_core::bench::read_exact;
using tor_core::bench::write_all;

void BM_LinkVersusRaw(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const int batch = size >= 1024 * 1024 ? 8 : 256;
  const std::string payload(size, 'q');
  const std::string encoded = *frame::encode_frame_limited(payload, frame::kFrameLimit);

  int raw[2], linked[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, raw) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, linked) != 0) std::abort();
  auto sender = frame::FrameLink::from_stream(std::make_shared<stream::FdStream>(linked[0]), frame::kFrameLimit);
  auto receiver = frame::FrameLink::from_stream(std::make_shared<stream::FdStream>(linked[1]), frame::kFrameLimit);

  // The raw side's writer is a thread that waits for each batch, as the
  // link's own threads do: starting one inside the timing would charge the
  // raw side for it.
  std::counting_semaphore<> go(0);
  std::atomic<bool> stop{false};
  std::vector<std::string> raw_frames;
  std::thread writer([&] {
    for (;;) {
      go.acquire();
      if (stop.load()) return;
      for (const auto& f : raw_frames) write_all(raw[0], f);
    }
  });

  using clock = std::chrono::steady_clock;
  std::vector<double> ratios, raw_us, link_us;
  std::vector<std::string> raw_read;
  auto raw_batch = [&] {
    const auto t0 = clock::now();
    go.release();
    for (int i = 0; i < batch; ++i) {
      std::string frame;
      frame.resize_and_overwrite(encoded.size(), [&](char*, std::size_t) { return encoded.size(); });
      read_exact(raw[1], frame);
      raw_read.push_back(std::move(frame));
    }
    return clock::now() - t0;
  };
  std::vector<std::string> link_read;
  auto link_batch = [&](std::vector<std::string>& owned) {
    const auto t0 = clock::now();
    for (int i = 0; i < batch; ++i)
      if (!sender->send_owned(std::move(owned[static_cast<std::size_t>(i)]))) std::abort();
    int got = 0;
    int idle = 0;
    while (got < batch) {
      auto frames = receiver->try_take();
      // A consumer that polls, as the drain does: it yields while frames
      // come close together and then sleeps briefly, so it does not take a
      // core from the link's threads while a large frame is on its way.
      if (frames.empty()) {
        if (++idle < 64) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(20));
      } else {
        idle = 0;
      }
      got += static_cast<int>(frames.size());
      for (auto& f : frames) link_read.push_back(std::move(f));
    }
    return clock::now() - t0;
  };
  bool raw_first = true;
  for (auto _ : state) {
    // The link takes over payloads its caller owns, as the raw side writes
    // bytes it already has; making them is not part of either side.
    state.PauseTiming();
    std::vector<std::string> owned(static_cast<std::size_t>(batch), payload);
    raw_frames.assign(static_cast<std::size_t>(batch), encoded);
    raw_read.clear();
    link_read.clear();
    state.ResumeTiming();
    clock::duration r{}, l{};
    if (raw_first) {
      r = raw_batch();
      l = link_batch(owned);
    } else {
      l = link_batch(owned);
      r = raw_batch();
    }
    raw_first = !raw_first;
    const double rus = std::chrono::duration<double, std::micro>(r).count();
    const double lus = std::chrono::duration<double, std::micro>(l).count();
    raw_us.push_back(rus);
    link_us.push_back(lus);
    ratios.push_back(lus > 0 ? rus / lus : 0.0);
  }
  stop.store(true);
  go.release();
  writer.join();
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double bytes = static_cast<double>(state.iterations()) * batch * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["link_over_raw"] = median(ratios);
  // Each side's median time per batch, so a ratio can be read as a cost on one side.
  state.counters["raw_us"] = median(raw_us);
  state.counters["link_us"] = median(link_us);
  ::close(raw[0]);
  ::close(raw[1]);
}

}  // namespace

// Enough batches for a median to settle, a second or two per size.
BENCHMARK(BM_LinkVersusRaw)->Arg(1024)->Arg(1024 * 1024)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
