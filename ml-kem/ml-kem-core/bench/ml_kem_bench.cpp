// ML-KEM-1024 and the hybrid encryption, each compared with one X25519
// shared-secret computation measured in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>

#include "ml_kem_core/hybrid.hpp"
#include "ml_kem_core/kem.hpp"

namespace {

// The key pointer starts null so that EVP_PKEY_keygen allocates the key. The context is freed
// here, while the key passes to the caller, who releases it with EVP_PKEY_free.
EVP_PKEY* x25519_key() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// The yardstick for the ratios. Keys and context are set up before the loop, so the time covers
// the derivation alone.
void BM_X25519Derive(benchmark::State& state) {
  EVP_PKEY* own = x25519_key();
  EVP_PKEY* peer = x25519_key();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  unsigned char secret[32];
  for (auto _ : state) {
    // The length is both input and output: it gives the room in the buffer and is overwritten with
    // the bytes written, so it is set again in each iteration.
    std::size_t len = sizeof secret;
    if (EVP_PKEY_derive(ctx, secret, &len) != 1) state.SkipWithError("derive failed");
    benchmark::DoNotOptimize(secret);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
}
BENCHMARK(BM_X25519Derive);

void BM_MlKemKeyGeneration(benchmark::State& state) {
  for (auto _ : state) {
    auto kp = ml_kem_core::kem::generate_key_pair();
    benchmark::DoNotOptimize(kp);
  }
}
BENCHMARK(BM_MlKemKeyGeneration);

void BM_MlKemEncapsulation(benchmark::State& state) {
  // Made before the loop, so that key generation does not count towards the encapsulation time.
  const auto kp = *ml_kem_core::kem::generate_key_pair();
  for (auto _ : state) {
    auto r = ml_kem_core::kem::encapsulate(kp.public_key);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MlKemEncapsulation);

void BM_MlKemDecapsulation(benchmark::State& state) {
  const auto kp = *ml_kem_core::kem::generate_key_pair();
  // Every iteration opens the same valid ciphertext.
  const auto enc = *ml_kem_core::kem::encapsulate(kp.public_key);
  for (auto _ : state) {
    auto r = ml_kem_core::kem::decapsulate(kp.private_key, enc.ciphertext);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MlKemDecapsulation);

void BM_HybridEncrypt(benchmark::State& state) {
  const auto kp = *ml_kem_core::kem::generate_key_pair();
  // The benchmark argument is the plaintext length in bytes, registered below as 1024 and 65536.
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    auto r = ml_kem_core::hybrid::encrypt(kp.public_key, plaintext);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HybridEncrypt)->Arg(1024)->Arg(64 * 1024);

void BM_HybridDecrypt(benchmark::State& state) {
  const auto kp = *ml_kem_core::kem::generate_key_pair();
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  const auto ct = *ml_kem_core::hybrid::encrypt(kp.public_key, plaintext);
  for (auto _ : state) {
    auto r = ml_kem_core::hybrid::decrypt(kp.private_key, ct);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HybridDecrypt)->Arg(1024)->Arg(64 * 1024);

// Collects each benchmark's time per iteration so the ratios can be printed
// after the normal report.
// Collects each benchmark's time per iteration (the median when repetitions
// are asked for) so the ratios can be printed after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Failed runs and runs without iterations have no usable time and would spoil the ratios.
      if (run.error_occurred || run.iterations <= 0) continue;
      // With repetitions, each one overwrites the entry of the last, which does no harm because
      // Finalize prefers the medians when there are some.
      if (run.run_type == Run::RT_Iteration)
        single_[run.run_name.str()] = run.GetAdjustedRealTime();
      else if (run.aggregate_name == "median")
        median_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& times = median_.empty() ? single_ : median_;
    auto base = times.find("BM_X25519Derive");
    // A filter on the command line can leave out the baseline; then there is nothing to divide by
    // and no ratios are printed.
    if (base == times.end() || base->second <= 0) return;
    std::printf("\nRatio to one X25519 shared-secret computation (%s; goal for ML-KEM: <= 1.5):\n",
                median_.empty() ? "single run" : "medians");
    // With a baseline of 20 and a time of 30 the line shows 1.50x. Both must be in the same time
    // unit, so a benchmark registered with another unit would distort its ratio.
    for (const auto& [name, t] : times)
      if (name != base->first) std::printf("  %-32s %6.2fx\n", name.c_str(), t / base->second);
  }

 private:
  // Keyed by run name including the argument, such as BM_HybridEncrypt/1024, so each size has its
  // own entry.
  std::map<std::string, double> single_, median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
