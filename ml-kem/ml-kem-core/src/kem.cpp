/*
 * Key generation, encapsulation and decapsulation over plain byte buffers. Each operation first
 * draws its randomness or checks its inputs, then passes the lattice work to crypto or fips203 and
 * returns either the result or an MlKemError. The random seed and message sit in stack buffers
 * that are wiped before the function returns.
 */
#include "ml_kem_core/kem.hpp"

#include "crypto.hpp"
#include "crypto_core/random.hpp"
#include "fips203.hpp"
#include "support/encoding.hpp"

namespace ml_kem_core::kem {

std::expected<KeyPair, MlKemError> generate_key_pair() {
  std::uint8_t seed[64];
  if (!crypto_core::random::fill(seed)) {
    // The buffer may be partly filled when the draw fails, so it is wiped here as well.
    support::secure_wipe(seed, sizeof seed);
    return std::unexpected(MlKemError::RandomnessFailure);
  }
  KeyPair kp = crypto::kem_generate_key_pair(seed);
  support::secure_wipe(seed, sizeof seed);
  return kp;
}

std::expected<EncapsulationResult, MlKemError> encapsulate(std::span<const std::uint8_t> public_key) {
  if (!fips203::check_encapsulation_key(public_key)) return std::unexpected(MlKemError::InvalidKey);
  std::uint8_t m[32];
  if (!crypto_core::random::fill(m)) {
    support::secure_wipe(m, sizeof m);
    return std::unexpected(MlKemError::RandomnessFailure);
  }
  auto result = crypto::kem_encapsulate(public_key, m);
  support::secure_wipe(m, sizeof m);
  return result;
}

std::expected<Bytes, MlKemError> decapsulate(std::span<const std::uint8_t> private_key,
                                             std::span<const std::uint8_t> ciphertext) {
  // Both lengths are settled before the contents of the key are examined and before raw pointers
  // are passed on. A damaged key with a 1567-byte ciphertext therefore reports InvalidCiphertext.
  if (private_key.size() != fips203::kDecapsulationKeyBytes) return std::unexpected(MlKemError::InvalidKey);
  if (ciphertext.size() != fips203::kCiphertextBytes) return std::unexpected(MlKemError::InvalidCiphertext);
  if (!fips203::check_decapsulation_key(private_key)) return std::unexpected(MlKemError::InvalidKey);
  Bytes secret(fips203::kSharedSecretBytes);
  // An altered ciphertext of the right length is not an error here; it yields a different secret.
  fips203::decapsulate(private_key.data(), ciphertext.data(), secret.data());
  return secret;
}

}  // namespace ml_kem_core::kem
