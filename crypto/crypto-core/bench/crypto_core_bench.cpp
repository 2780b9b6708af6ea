// Costs of the classic primitives as the system drives them.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "crypto_core/aes.hpp"
#include "crypto_core/password.hpp"
#include "crypto_core/rsa.hpp"

namespace {

namespace aes = crypto_core::aes;
namespace rsa = crypto_core::rsa;
using crypto_core::Bytes;

// Key and message are made before the loop, so the timing covers just the encrypt call, which also
// draws a nonce and allocates its output.
void BM_AesSeal(benchmark::State& state) {
  const Bytes key = aes::generate_key().value();
  const Bytes msg(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    auto ct = aes::encrypt(key, msg);
    // A failed call ends the run, since its short time would otherwise be averaged in as a fast
    // seal.
    if (!ct) std::abort();
    benchmark::DoNotOptimize(ct->ciphertext.data());
  }
  // Counts message bytes without the 16-byte tag: 1,000 iterations at 1,024 bytes report
  // 1,024,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesSeal)->Arg(1 << 10)->Arg(1 << 20);

// One record is sealed up front and opened again in each iteration; decrypt takes it as const, so
// the input stays the same.
void BM_AesOpen(benchmark::State& state) {
  const Bytes key = aes::generate_key().value();
  const Bytes msg(static_cast<std::size_t>(state.range(0)), 0x5A);
  const aes::AesCiphertext ct = aes::encrypt(key, msg).value();
  for (auto _ : state) {
    auto pt = aes::decrypt(key, ct);
    if (!pt) std::abort();
    benchmark::DoNotOptimize(pt->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesOpen)->Arg(1 << 10)->Arg(1 << 20);

// Generated at the first call and then shared by both RSA benchmarks, which call this before their
// loops so that the seconds of key generation stay out of the figures.
const rsa::RsaKeyPair& key_pair() {
  static const rsa::RsaKeyPair pair = rsa::generate_key_pair().value();
  return pair;
}

// Wrapping a 32-byte AES key, as the RSA layer does for every message.
void BM_RsaOaepWrap(benchmark::State& state) {
  const auto& pair = key_pair();
  const Bytes key(32, 0x11);
  for (auto _ : state) {
    auto ct = rsa::encrypt(pair.public_key, key);
    if (!ct) std::abort();
    benchmark::DoNotOptimize(ct->data());
  }
}
BENCHMARK(BM_RsaOaepWrap)->Unit(benchmark::kMicrosecond);

void BM_RsaOaepUnwrap(benchmark::State& state) {
  const auto& pair = key_pair();
  const Bytes wrapped = rsa::encrypt(pair.public_key, Bytes(32, 0x11)).value();
  for (auto _ : state) {
    auto key = rsa::decrypt(pair.private_key, wrapped);
    if (!key) std::abort();
    benchmark::DoNotOptimize(key->data());
  }
}
BENCHMARK(BM_RsaOaepUnwrap)->Unit(benchmark::kMicrosecond);

// One Argon2id derivation: paid on every password seal and every open.
void BM_Argon2idDerivation(benchmark::State& state) {
  // Must be 16 bytes, the salt length derive_key is declared for.
  const Bytes salt(16, 0x22);
  for (auto _ : state) {
    auto key = crypto_core::password::derive_key("correct horse battery staple", salt);
    if (!key) std::abort();
    benchmark::DoNotOptimize(key->data());
  }
}
BENCHMARK(BM_Argon2idDerivation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
