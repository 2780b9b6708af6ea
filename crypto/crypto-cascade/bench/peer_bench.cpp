// Sealing for and opening from a contact, on first contact and in steady
// state, beside the sum of the primitive operations one steady-state seal and
// one steady-state open are made of; the gap is what record handling costs.
#include <benchmark/benchmark.h>

#include <chrono>

#include "crypto_cascade/peer.hpp"
#include "crypto_core/aes.hpp"
#include "crypto_core/rsa.hpp"
#include "ml_kem_core/hybrid.hpp"
#include "mls_core/group.hpp"
#include "pqxdh_core/session.hpp"
#include "signal_protocol_core/double_ratchet.hpp"

namespace {

using namespace crypto_cascade;
using crypto_core::Bytes;

struct Side {
  crypto_core::rsa::RsaKeyPair rsa;
  ProtocolSecrets secrets;
  PeerPublicMaterial material;
};

Side make_side() {
  Side s;
  s.rsa = crypto_core::rsa::generate_key_pair().value();
  s.secrets = generate_protocol_identity().value();
  s.material = PeerPublicMaterial::from_profile(s.rsa.public_key, s.secrets.bundles_json().value()).value();
  return s;
}

Side& alice() {
  static Side s = make_side();
  return s;
}
Side& bob() {
  static Side s = make_side();
  return s;
}

// Bob after opening Alice's first message, and Alice's session with him.
struct Steady {
  ProtocolSecrets bob_secrets;
  ContactSession bob_session;
  ContactSession alice_session;
};
Steady& steady() {
  static Steady s = [] {
    Steady st;
    st.bob_secrets = bob().secrets;
    const std::string first = encrypt_for_peer(Bytes{1}, alice().secrets, alice().rsa.private_key, bob().material,
                                               st.alice_session)
                                  .value();
    decrypt_from_peer(first, st.bob_secrets, bob().rsa.private_key, alice().material, st.bob_session).value();
    return st;
  }();
  return s;
}

// Also makes the shared keys and sessions, so that no timing includes them.
Bytes message(std::int64_t size) {
  steady();
  return Bytes(static_cast<std::size_t>(size), 0x5A);
}

void BM_encrypt_first_contact(benchmark::State& state) {
  const Bytes plain = message(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    ContactSession session;
    auto env = encrypt_for_peer(plain, alice().secrets, alice().rsa.private_key, bob().material, session);
    size = env.value().size();
    benchmark::DoNotOptimize(env);
  }
  state.counters["envelope_bytes"] = static_cast<double>(size);
}

void BM_encrypt_steady(benchmark::State& state) {
  const Bytes plain = message(state.range(0));
  ContactSession session = steady().alice_session;
  std::size_t size = 0;
  for (auto _ : state) {
    auto env = encrypt_for_peer(plain, alice().secrets, alice().rsa.private_key, bob().material, session);
    size = env.value().size();
    benchmark::DoNotOptimize(env);
  }
  state.counters["envelope_bytes"] = static_cast<double>(size);
  state.counters["session_bytes"] = static_cast<double>(session.to_json().value().size());
}

void BM_decrypt_first_contact(benchmark::State& state) {
  const Bytes plain = message(state.range(0));
  ContactSession alice_session;
  const std::string env =
      encrypt_for_peer(plain, alice().secrets, alice().rsa.private_key, bob().material, alice_session).value();
  for (auto _ : state) {
    state.PauseTiming();
    ProtocolSecrets secrets = bob().secrets;
    ContactSession session;
    state.ResumeTiming();
    auto out = decrypt_from_peer(env, secrets, bob().rsa.private_key, alice().material, session);
    if (!out) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["envelope_bytes"] = static_cast<double>(env.size());
}

void BM_decrypt_steady(benchmark::State& state) {
  const Bytes plain = message(state.range(0));
  ContactSession alice_session = steady().alice_session;
  const std::string env =
      encrypt_for_peer(plain, alice().secrets, alice().rsa.private_key, bob().material, alice_session).value();
  for (auto _ : state) {
    state.PauseTiming();
    ProtocolSecrets secrets = steady().bob_secrets;
    ContactSession session = steady().bob_session;
    state.ResumeTiming();
    auto out = decrypt_from_peer(env, secrets, bob().rsa.private_key, alice().material, session);
    if (!out) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["envelope_bytes"] = static_cast<double>(env.size());
}

// The primitives of one steady-state open, on inputs of the same sizes: the
// RSA-4096 unwrap and AES-GCM body of the RSA layer, the ML-KEM-1024 hybrid
// (decapsulation, key derivation, AES-GCM), one message through each Double
// Ratchet, one MLS application message, and the innermost AES-GCM.
void BM_primitive_sum_steady(benchmark::State& state) {
  namespace sp = signal_protocol_core;
  const Bytes plain = message(state.range(0));
  const auto& b = bob();
  const auto& a = alice();

  const Bytes key = crypto_core::aes::generate_key().value();
  const Bytes wrapped = crypto_core::rsa::encrypt(b.rsa.public_key, key).value();
  const Bytes nonce(12, 7);
  const Bytes body = crypto_core::aes::seal(key, nonce, {}, plain).value();
  const auto kem = ml_kem_core::hybrid::encrypt(b.secrets.mlkem_public, plain).value();

  // Ratchet and group messages from Alice's side of the steady sessions.
  sp::DoubleRatchetState alice_signal = *steady().alice_session.signal;
  sp::DoubleRatchetState alice_pqxdh = *steady().alice_session.pqxdh;
  const auto signal_msg = sp::double_ratchet_encrypt_internal(alice_signal, plain).value();
  const auto pqxdh_msg = pqxdh_core::session_encrypt(alice_pqxdh, plain).value();
  auto alice_identity = mls_identity_of(a.secrets).value();
  auto alice_group = mls_core::import_group(alice_identity, *steady().alice_session.mls_group_state).value();
  const Bytes mls_msg = mls_core::encrypt(alice_group, plain).value();
  auto bob_identity = mls_identity_of(steady().bob_secrets).value();

  for (auto _ : state) {
    state.PauseTiming();
    sp::DoubleRatchetState signal = *steady().bob_session.signal;
    sp::DoubleRatchetState pqxdh = *steady().bob_session.pqxdh;
    auto group = mls_core::import_group(bob_identity, *steady().bob_session.mls_group_state).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(crypto_core::rsa::decrypt(b.rsa.private_key, wrapped));
    benchmark::DoNotOptimize(crypto_core::aes::open(key, nonce, {}, body));
    benchmark::DoNotOptimize(ml_kem_core::hybrid::decrypt(b.secrets.mlkem_private, kem));
    benchmark::DoNotOptimize(pqxdh_core::session_decrypt(pqxdh, pqxdh_msg));
    benchmark::DoNotOptimize(sp::double_ratchet_decrypt_internal(signal, signal_msg));
    benchmark::DoNotOptimize(mls_core::decrypt(group, mls_msg));
    benchmark::DoNotOptimize(crypto_core::aes::open(key, nonce, {}, body));
  }
}

// A steady-state seal and, in the same iteration, the primitives it is made
// of on inputs of the same sizes: the RSA-4096 wrap and AES-GCM body of the
// RSA layer, the ML-KEM-1024 hybrid (encapsulation, key derivation, AES-GCM),
// one message through each Double Ratchet, one MLS application message and
// the innermost AES-GCM. "ratio" is the seal's time over the primitives'.
void BM_encrypt_steady_against_primitives(benchmark::State& state) {
  namespace sp = signal_protocol_core;
  using clock = std::chrono::steady_clock;
  const Bytes plain = message(state.range(0));
  const auto& b = bob();
  const auto& a = alice();
  ContactSession session = steady().alice_session;
  auto alice_identity = mls_identity_of(a.secrets).value();
  const Bytes key = crypto_core::aes::generate_key().value();
  const Bytes nonce(12, 7);
  double seal_s = 0;
  double primitives_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sp::DoubleRatchetState signal = *session.signal;
    sp::DoubleRatchetState pqxdh = *session.pqxdh;
    auto group = mls_core::import_group(alice_identity, *session.mls_group_state).value();
    state.ResumeTiming();
    const auto t0 = clock::now();
    benchmark::DoNotOptimize(crypto_core::rsa::encrypt(b.rsa.public_key, key));
    benchmark::DoNotOptimize(crypto_core::aes::seal(key, nonce, {}, plain));
    benchmark::DoNotOptimize(ml_kem_core::hybrid::encrypt(b.secrets.mlkem_public, plain));
    benchmark::DoNotOptimize(pqxdh_core::session_encrypt(pqxdh, plain));
    benchmark::DoNotOptimize(sp::double_ratchet_encrypt_internal(signal, plain));
    benchmark::DoNotOptimize(mls_core::encrypt(group, plain));
    benchmark::DoNotOptimize(crypto_core::aes::seal(key, nonce, {}, plain));
    const auto t1 = clock::now();
    auto env = encrypt_for_peer(plain, a.secrets, a.rsa.private_key, b.material, session);
    const auto t2 = clock::now();
    if (!env) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(env);
    primitives_s += std::chrono::duration<double>(t1 - t0).count();
    seal_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["seal_ms"] = 1000 * seal_s / n;
  state.counters["primitives_ms"] = 1000 * primitives_s / n;
  state.counters["ratio"] = primitives_s > 0 ? seal_s / primitives_s : 0;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(10 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_encrypt_first_contact)->Apply(sizes);
// A file at the transfer limit, sealed and opened as one message.
void file_size(benchmark::internal::Benchmark* b) { b->Arg(32 * 1024 * 1024)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_encrypt_steady)->Apply(sizes)->Apply(file_size);
BENCHMARK(BM_decrypt_first_contact)->Apply(sizes);
BENCHMARK(BM_decrypt_steady)->Apply(sizes)->Apply(file_size);
BENCHMARK(BM_primitive_sum_steady)->Apply(sizes);
BENCHMARK(BM_encrypt_steady_against_primitives)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
