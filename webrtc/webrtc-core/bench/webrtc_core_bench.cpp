// The compact code of a real 12-candidate bundle against bare raw DEFLATE
// plus base64 (and back with the JSON read), and connection setup from offer
// to both channels open against the same non-trickle exchange on bare
// webrtcbin, in a network namespace this program makes. Ratios are printed
// after the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <thread>

#include "private_net.hpp"
#include "raw_peer.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "webrtc_core/native_peer.hpp"
#include "webrtc_core/signaling.hpp"

namespace {

using namespace std::chrono_literals;
using webrtc_core::NativePeerEngine;
using webrtc_core::SignalingBundle;

// Filled by record() and read by ratio() once the runs are over. The library may call a benchmark
// several times while it looks for a good iteration count; each call overwrites the entry, so the
// last one stays.
std::map<std::string, double> g_seconds_per_op;

void record(benchmark::State& state, const std::string& name, double total_seconds) {
  // A run without iterations leaves no entry, which avoids a division by zero and makes ratio()
  // skip its line.
  if (state.iterations() > 0) g_seconds_per_op[name] = total_seconds / static_cast<double>(state.iterations());
}

// An answer as webrtcbin writes one on a host with three addresses, its
// twelve candidates in the bundle.
SignalingBundle real_bundle() {
  SignalingBundle b;
  b.type = "answer";
  b.sdp =
      "v=0\r\no=- 4812323437213221913 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-options:trickle\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:BTkBoPN1hH+3kaqXEHRcofqV9VilJSSv\r\na=ice-pwd:hW4PsjeYoM1ipCyPv48DqLtlfG4PTsyP\r\n"
      "a=mid:application0\r\na=setup:passive\r\na=sctp-port:5000\r\n"
      "a=fingerprint:sha-256 59:6F:10:0B:03:BF:EA:9E:18:02:63:2A:88:74:EA:BB:76:C5:1C:56:24:73:ED:D5:0E:30:0A:83:"
      "6B:2A:3A:57\r\n";
  const char* addrs[] = {"192.168.1.23", "10.8.0.5", "172.17.0.1"};
  int n = 1;
  for (const char* a : addrs) {
    // Taken before n moves on, so the candidates of one address share a port: n is 1, 5 and 9
    // here, which gives 40017, 40085 and 40153.
    const std::string p = std::to_string(40000 + n * 17);
    b.ice.push_back({"candidate:" + std::to_string(n++) + " 1 UDP 2015363327 " + a + " " + p + " typ host",
                     std::string("application0"), std::uint16_t{0}});
    // An active TCP candidate only makes connections and never accepts them, so it carries port 9
    // as a placeholder, as the ICE TCP standard lays down.
    b.ice.push_back({"candidate:" + std::to_string(n++) + " 1 TCP 1015021823 " + a + " 9 typ host tcptype active",
                     std::string("application0"), std::uint16_t{0}});
    b.ice.push_back({"candidate:" + std::to_string(n++) + " 1 TCP 1010827519 " + a + " " + p +
                         " typ host tcptype passive",
                     std::string("application0"), std::uint16_t{0}});
    // The public address is the same for all three hosts; only the port and the raddr part tell
    // these candidates apart.
    b.ice.push_back({"candidate:" + std::to_string(n++) + " 1 UDP 1679819007 203.0.113.9 " + p +
                         " typ srflx raddr " + a + " rport " + p,
                     std::string("application0"), std::uint16_t{0}});
  }
  return b;
}

std::string raw_deflate(const std::string& text) {
  z_stream zs{};
  // Negative window bits ask for raw DEFLATE, without the zlib header and checksum. raw_inflate()
  // must use the same -15 to read it.
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() gives the largest size the output can have, so the single Z_FINISH call below
  // has room to complete.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // avail_out is what was left unused, so this cuts the buffer to the bytes written.
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

std::string raw_inflate(const std::vector<std::uint8_t>& bytes) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::string out;
  char buf[16384];
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  // The output size is not known beforehand, so it is gathered in pieces of up to 16384 bytes
  // until the stream says it has ended.
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Bad data ends the loop here, and so does input that was cut short, for which inflate()
    // reports that it can make no progress. The caller then gets the text decoded so far.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&zs);
  return out;
}

// Counts only the calling thread, so it suits work that stays on this thread and would miss
// anything handed to another.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Codec work is timed in this thread's CPU time (the machine may be busy);
// links, whose time is spent waiting on the network, in wall time.
template <typename F>
void timed_cpu(benchmark::State& state, const std::string& name, F f) {
  // One pair of readings around the whole loop, so the cost of reading the clock is spread over
  // all the iterations.
  const double t0 = thread_cpu_seconds();
  for (auto _ : state) f();
  record(state, name, thread_cpu_seconds() - t0);
}

template <typename F>
void timed(benchmark::State& state, const std::string& name, F f) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    // Adds up each iteration on its own, so what the loop does between two calls of f stays out of
    // the total.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(state, name, total);
}

void BM_ToQrPayload(benchmark::State& state) {
  // Made once outside the loop, so only the encoding is timed.
  const SignalingBundle b = real_bundle();
  timed_cpu(state, "to_qr", [&] { benchmark::DoNotOptimize(b.to_qr_payload()); });
}
void BM_RawDeflateBase64(benchmark::State& state) {
  // The JSON is written beforehand, so this baseline pays for compression and base64 only, while
  // to_qr_payload() starts from the bundle itself.
  const std::string json = *real_bundle().to_json();
  timed_cpu(state, "raw_encode", [&] { benchmark::DoNotOptimize(support::base64_encode(support::as_bytes(raw_deflate(json)))); });
}
void BM_FromQrPayload(benchmark::State& state) {
  const std::string code = *real_bundle().to_qr_payload();
  timed_cpu(state, "from_qr", [&] { benchmark::DoNotOptimize(SignalingBundle::from_qr_payload(code)); });
}
void BM_RawInflateBase64Json(benchmark::State& state) {
  const std::string b64 = support::base64_encode(support::as_bytes(raw_deflate(*real_bundle().to_json())));
  // The three steps that undo raw_encode and read the text: base64, inflate, then the JSON parse.
  // Their sum is what from_qr_payload() is held against.
  timed_cpu(state, "raw_decode", [&] {
    auto bytes = support::base64_decode(b64);
    benchmark::DoNotOptimize(support::parse_json(raw_inflate(*bytes)));
  });
}

std::string g_net_error;
// main sets this before the benchmarks run. Both setup benchmarks skip with the text in
// g_net_error while it is false.
bool g_net_ok = false;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts. With 2 ms between looks, a measured wait can be that much longer than the real one.
  return pred();
}

void BM_SetupEngine(benchmark::State& state) {
  if (!g_net_ok) return state.SkipWithError(g_net_error.c_str());
  // Both engines are made before the timing starts and serve all the iterations, so their
  // construction is not part of the setup time.
  auto a = *NativePeerEngine::with_stun(true, {quarn_test_net::kStunUrl});
  auto b = *NativePeerEngine::with_stun(true, {quarn_test_net::kStunUrl});
  // Each side knows the other by the name it was given: a asks about "b" and b asks about "a".
  auto open = [](NativePeerEngine& e, const char* peer) { return e.status(peer).find("open")->as_bool(); };
  timed(state, "setup_engine", [&] {
    auto offer = a->create_offer("b");
    auto answer = b->accept_offer("a", *offer);
    (void)a->retry_remote("b", *answer);
    // Both ends must report open, since one side can get there before the other.
    wait_until([&] { return open(*a, "b") && open(*b, "a"); }, 15s);
  });
}

void BM_SetupRawWebrtcbin(benchmark::State& state) {
  if (!g_net_ok) return state.SkipWithError(g_net_error.c_str());
  double total = 0;
  for (auto _ : state) {
    // Each iteration needs a fresh pair of peers. Pausing keeps building them out of the library's
    // own figure, and the separate total starts only after they exist.
    state.PauseTiming();
    auto x = std::make_unique<quarn_test_net::RawPeer>(quarn_test_net::kStunUrl);
    auto y = std::make_unique<quarn_test_net::RawPeer>(quarn_test_net::kStunUrl);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string offer = x->offer("api");
    // y answers first, as the inner call, and x then takes that answer.
    x->accept_answer(y->answer(offer));
    x->wait_open(15s);
    y->wait_open(15s);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    // Taken down while the library's timer is paused, so closing the links is charged to neither
    // figure.
    x.reset();
    y.reset();
    state.ResumeTiming();
  }
  record(state, "setup_raw", total);
}

BENCHMARK(BM_ToQrPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDeflateBase64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromQrPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawInflateBase64Json)->Unit(benchmark::kMicrosecond);
// A fixed count, because each iteration sets up a real link, and the same count as the raw
// benchmark below, so both means rest on equally many links.
BENCHMARK(BM_SetupEngine)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_SetupRawWebrtcbin)->Unit(benchmark::kMillisecond)->Iterations(4);

void ratio(const char* what, const char* ours, const char* base, const char* goal) {
  // Checked before the lookup, because operator[] would add a missing name with the value 0. A
  // benchmark that was filtered out or skipped for want of a network therefore has no ratio line.
  if (!g_seconds_per_op.contains(ours) || !g_seconds_per_op.contains(base)) return;
  std::printf("ratio %-40s %.2f  (goal %s)\n", what, g_seconds_per_op[ours] / g_seconds_per_op[base], goal);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the links live in a namespace of our own.
  g_net_ok = quarn_test_net::enter_private_network(g_net_error);
  // Declared in main so that it lives until all the benchmarks have run.
  quarn_test_net::StunResponder stun;
  // Started only inside the private network. If it fails, its message replaces the flag's meaning
  // for the setup benchmarks: they skip, while the codec ones still run.
  if (g_net_ok) g_net_ok = stun.start(g_net_error);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ratio("to_qr_payload / deflate+base64", "to_qr", "raw_encode", "<= 1.3");
  ratio("from_qr_payload / inflate+base64+json", "from_qr", "raw_decode", "<= 1.3");
  ratio("setup engine / raw webrtcbin", "setup_engine", "setup_raw", "<= 1.2");
  return 0;
}
