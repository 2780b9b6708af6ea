// Outside bytes as ML-KEM public keys, private keys, KEM ciphertexts and
// hybrid ciphertext records: nothing may crash, and a damaged record must
// never open.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ml_kem_core/hybrid.hpp"
#include "ml_kem_core/kem.hpp"

namespace {

struct Fixture {
  ml_kem_core::KeyPair pair;
  ml_kem_core::HybridCiphertext sealed;
  ml_kem_core::Bytes plaintext{'f', 'u', 'z', 'z'};
  Fixture() {
    auto kp = ml_kem_core::kem::generate_key_pair();
    if (!kp) std::abort();
    pair = std::move(*kp);
    auto ct = ml_kem_core::hybrid::encrypt(pair.public_key, plaintext);
    if (!ct) std::abort();
    sealed = std::move(*ct);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void xor_into(ml_kem_core::Bytes& field, std::span<const std::uint8_t> data, bool& changed) {
  for (std::size_t i = 0; i < field.size() && i < data.size(); ++i) {
    field[i] ^= data[i];
    changed = changed || data[i] != 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  std::span<const std::uint8_t> in(data, size);

  (void)ml_kem_core::kem::encapsulate(in);
  const std::size_t split = size == 0 ? 0 : data[0] * size / 256;
  (void)ml_kem_core::kem::decapsulate(in.first(split), in.subspan(split));
  if (size >= 1568) {
    auto secret = ml_kem_core::kem::decapsulate(f.pair.private_key, in.first(1568));
    if (!secret || secret->size() != 32) std::abort();
  }

  // The fuzz bytes XORed over a real record, field by field.
  ml_kem_core::HybridCiphertext damaged = f.sealed;
  bool changed = false;
  std::size_t offset = 0;
  for (auto* field : {&damaged.ciphertext, &damaged.nonce, &damaged.salt, &damaged.kem_ciphertext}) {
    if (offset < size) xor_into(*field, in.subspan(offset), changed);
    offset += field->size();
  }
  // A trailing length byte trims the ciphertext field.
  if (size > offset && data[size - 1] < damaged.ciphertext.size()) {
    damaged.ciphertext.resize(data[size - 1]);
    changed = true;
  }
  auto opened = ml_kem_core::hybrid::decrypt(f.pair.private_key, damaged);
  if (changed == opened.has_value()) std::abort();
  if (opened && *opened != f.plaintext) std::abort();
  return 0;
}
