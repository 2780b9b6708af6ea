// Ratchet steps against the primitive work they are made of: two HKDF calls
// (message key, next chain key) and one AES-256-GCM seal or open. The
// program prints each step's cost as a multiple of that work; on a busy
// machine run it with --benchmark_repetitions=5 so medians are compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../src/primitives.hpp"
#include "crypto_core/aes.hpp"
#include "signal_protocol_core/double_ratchet.hpp"

namespace signal_protocol_core {
namespace {

constexpr std::size_t kPlaintextSize = 256;
constexpr std::size_t kBatch = 4096;

struct Pair {
  DoubleRatchetState alice;
  DoubleRatchetState bob;
};

Pair make_pair() {
  const KeyPair prekey = generate_signed_prekey();
  const Bytes secret = generate_x25519_keypair_internal().private_key;
  const Bytes ad(64, 0x42);
  Pair p{*initialize_double_ratchet(secret, ad, {RatchetRole::Initiator{prekey.public_key}}),
         *initialize_double_ratchet(secret, ad, {RatchetRole::Responder{prekey}})};
  // Bob's first message makes his DH step: later messages are steady state.
  auto first = double_ratchet_encrypt_internal(p.alice, Bytes(kPlaintextSize, 1));
  (void)double_ratchet_decrypt_internal(p.bob, *first);
  return p;
}

std::vector<DoubleRatchetMessage> batch(DoubleRatchetState& sender, std::size_t n) {
  std::vector<DoubleRatchetMessage> out;
  out.reserve(n);
  const Bytes plaintext(kPlaintextSize, 7);
  for (std::size_t i = 0; i < n; ++i) out.push_back(*double_ratchet_encrypt_internal(sender, plaintext));
  return out;
}

void BM_RatchetEncrypt(benchmark::State& st) {
  Pair p = make_pair();
  const Bytes plaintext(kPlaintextSize, 7);
  for (auto _ : st) {
    auto m = double_ratchet_encrypt_internal(p.alice, plaintext);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_RatchetEncrypt);

// Decrypts messages of the current receiving chain in order, with
// `stored` skipped keys held in the state throughout.
void decrypt_in_chain(benchmark::State& st, std::uint32_t stored) {
  Pair p = make_pair();
  if (stored > 0) {
    batch(p.alice, stored);  // never delivered
    auto after_gap = batch(p.alice, 1);
    if (!double_ratchet_decrypt_internal(p.bob, after_gap[0])) st.SkipWithError("setup failed");
  }
  std::vector<DoubleRatchetMessage> pending = batch(p.alice, kBatch);
  std::size_t next = 0;
  for (auto _ : st) {
    if (next == pending.size()) {
      st.PauseTiming();
      pending = batch(p.alice, kBatch);
      next = 0;
      st.ResumeTiming();
    }
    auto r = double_ratchet_decrypt_internal(p.bob, pending[next++]);
    if (!r) st.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(r);
  }
  st.counters["stored_keys"] = static_cast<double>(p.bob.skipped_message_keys.size());
}

void BM_RatchetDecrypt(benchmark::State& st) { decrypt_in_chain(st, 0); }
BENCHMARK(BM_RatchetDecrypt);

void BM_RatchetDecryptWith1000StoredKeys(benchmark::State& st) { decrypt_in_chain(st, 1000); }
BENCHMARK(BM_RatchetDecryptWith1000StoredKeys);

// A message that starts a new receiving chain, with none or 1000 keys
// stored: the DH step runs on a full copy of the state.
void decrypt_new_chain(benchmark::State& st, std::uint32_t stored) {
  Pair p = make_pair();
  if (stored > 0) {
    batch(p.alice, stored);
    auto after_gap = batch(p.alice, 1);
    (void)double_ratchet_decrypt_internal(p.bob, after_gap[0]);
  }
  // Bob answers; Alice's next message opens a new chain at Bob.
  auto reply = batch(p.bob, 1);
  (void)double_ratchet_decrypt_internal(p.alice, reply[0]);
  const auto new_chain = batch(p.alice, 1)[0];
  for (auto _ : st) {
    st.PauseTiming();
    auto bob = std::make_unique<DoubleRatchetState>(p.bob);
    st.ResumeTiming();
    auto r = double_ratchet_decrypt_internal(*bob, new_chain);
    if (!r) st.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(r);
    st.PauseTiming();
    bob.reset();
    st.ResumeTiming();
  }
  st.counters["stored_keys"] = static_cast<double>(p.bob.skipped_message_keys.size());
}

void BM_RatchetDecryptNewChain(benchmark::State& st) { decrypt_new_chain(st, 0); }
BENCHMARK(BM_RatchetDecryptNewChain);

void BM_RatchetDecryptNewChainWith1000StoredKeys(benchmark::State& st) {
  decrypt_new_chain(st, 1000);
}
BENCHMARK(BM_RatchetDecryptNewChainWith1000StoredKeys);

// The primitive work of one ratchet step on its own.
const Bytes kChainKey(32, 0x11);

void hkdf_pair() {
  auto mk = derive_message_key(kChainKey);
  auto ck = derive_next_chain_key(kChainKey);
  benchmark::DoNotOptimize(mk);
  benchmark::DoNotOptimize(ck);
}

void BM_PrimitivesOfEncryptStep(benchmark::State& st) {
  const Bytes key(32, 3), nonce(12, 4), aad(64 + 32 + 8, 5), plaintext(kPlaintextSize, 7);
  for (auto _ : st) {
    hkdf_pair();
    benchmark::DoNotOptimize(crypto_core::aes::seal(key, nonce, aad, plaintext));
  }
}
BENCHMARK(BM_PrimitivesOfEncryptStep);

// The same with the 12-byte nonce drawn from the system random source, as
// every encryption does.
void BM_PrimitivesOfEncryptStepWithNonce(benchmark::State& st) {
  const Bytes key(32, 3), aad(64 + 32 + 8, 5), plaintext(kPlaintextSize, 7);
  Bytes nonce(12);
  for (auto _ : st) {
    hkdf_pair();
    detail::random_bytes(nonce.data(), nonce.size());
    benchmark::DoNotOptimize(crypto_core::aes::seal(key, nonce, aad, plaintext));
  }
}
BENCHMARK(BM_PrimitivesOfEncryptStepWithNonce);

void BM_PrimitivesOfDecryptStep(benchmark::State& st) {
  const Bytes key(32, 3), nonce(12, 4), aad(64 + 32 + 8, 5), plaintext(kPlaintextSize, 7);
  const Bytes sealed = *crypto_core::aes::seal(key, nonce, aad, plaintext);
  for (auto _ : st) {
    hkdf_pair();
    auto r = crypto_core::aes::open(key, nonce, aad, sealed);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PrimitivesOfDecryptStep);

// Collects each benchmark's time per iteration while printing as usual; with
// --benchmark_repetitions the median of the repetitions is used.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !median.contains(name))
        ns[name] = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        ns[name] = run.GetAdjustedRealTime();
        median[name] = true;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
  std::map<std::string, bool> median;
};

void print_ratio(const RatioReporter& r, const char* step, const char* work) {
  auto a = r.ns.find(step), b = r.ns.find(work);
  if (a == r.ns.end() || b == r.ns.end() || b->second <= 0) return;
  std::printf("%-45s %6.2fx %s (goal <= 2x)\n", step, a->second / b->second, work);
}

}  // namespace
}  // namespace signal_protocol_core

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  signal_protocol_core::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  using signal_protocol_core::print_ratio;
  print_ratio(reporter, "BM_RatchetEncrypt", "BM_PrimitivesOfEncryptStep");
  print_ratio(reporter, "BM_RatchetEncrypt", "BM_PrimitivesOfEncryptStepWithNonce");
  print_ratio(reporter, "BM_RatchetDecrypt", "BM_PrimitivesOfDecryptStep");
  print_ratio(reporter, "BM_RatchetDecryptWith1000StoredKeys", "BM_PrimitivesOfDecryptStep");
  benchmark::Shutdown();
  return 0;
}
