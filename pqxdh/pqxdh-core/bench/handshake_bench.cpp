// The cost of starting a session: the initiator's side, the responder's side,
// and both together as a first contact pays them; one X25519 shared secret
// measured in the same run gives the scale.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pqxdh_core/handshake.hpp"
#include "pqxdh_core/keys.hpp"

namespace {

using namespace pqxdh_core;

// Members are initialised in declaration order, and later ones read earlier ones: both prekeys are
// made with bob's private key, and the bundle needs bob, both prekeys and the one-time key. Moving
// a member up would read an object not yet built.
struct Keys {
  IdentityKeyPair alice = generate_identity();
  IdentityKeyPair bob = generate_identity();
  SignedPreKey signed_prekey = *generate_signed_prekey_signed(bob.dh.private_key, 1);
  PqPreKey pq_prekey = *generate_pq_prekey(bob.dh.private_key, 1, PqPreKeyKind::LastResort);
  OneTimePreKey one_time = generate_otpk(1);
  PrekeyBundle bundle =
      build_prekey_bundle(bob.public_(), signed_prekey, pq_prekey.public_(), &one_time);
};

const Keys& keys() {
  // The static is built on the first call and shared by the benchmarks below. Each of them calls
  // keys() before its loop, so key generation stays out of the measured time.
  static const Keys k;
  return k;
}

void BM_X25519SharedSecret(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    auto shared = ecdh(k.alice.dh.private_key, k.bob.dh.public_key);
    if (!shared) std::abort();
    benchmark::DoNotOptimize(shared->data());
  }
}

void BM_PqxdhInitiate(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    // No plaintext is passed, so no AEAD sealing is timed, but verification of the bundle is
    // repeated on every pass.
    auto sent = initiate(k.alice, k.bundle);
    if (!sent) std::abort();
    benchmark::DoNotOptimize(sent->result.shared_key.data());
  }
}

void BM_PqxdhRespond(benchmark::State& state) {
  const Keys& k = keys();
  // One message is made ahead of the loop and answered again on each pass. That works because
  // respond takes its keys and the message as const and does not use up the one-time prekey.
  const auto sent = initiate(k.alice, k.bundle);
  if (!sent) std::abort();
  for (auto _ : state) {
    auto received = respond(k.bob, k.signed_prekey, k.pq_prekey, &k.one_time, sent->message);
    if (!received) std::abort();
    benchmark::DoNotOptimize(received->result.shared_key.data());
  }
}

void BM_PqxdhInitiateAndRespond(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    auto sent = initiate(k.alice, k.bundle);
    if (!sent) std::abort();
    auto received = respond(k.bob, k.signed_prekey, k.pq_prekey, &k.one_time, sent->message);
    // Comparing the two secrets shows that both sides agreed; the comparison is part of the
    // measured time.
    if (!received || received->result.shared_key != sent->result.shared_key) std::abort();
    benchmark::DoNotOptimize(received->result.shared_key.data());
  }
}

}  // namespace

BENCHMARK(BM_X25519SharedSecret)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PqxdhInitiate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PqxdhRespond)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PqxdhInitiateAndRespond)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
