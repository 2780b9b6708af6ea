#pragma once
// ML-KEM-1024 (k = 4, eta1 = eta2 = 2, du = 11, dv = 5). The building blocks
// are exposed so that tests can check each stage against published
// intermediate values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ml_kem_core::fips203 {

inline constexpr int kQ = 3329;
inline constexpr int kK = 4;
inline constexpr int kDu = 11;
inline constexpr int kDv = 5;
inline constexpr std::size_t kPolyBytes = 384;
inline constexpr std::size_t kEncapsulationKeyBytes = kPolyBytes * kK + 32;  // 1568
inline constexpr std::size_t kDecapsulationKeyBytes = kPolyBytes * kK * 2 + 96;  // 3168
inline constexpr std::size_t kCiphertextBytes = 32 * (kDu * kK + kDv);  // 1568
inline constexpr std::size_t kSharedSecretBytes = 32;

// Coefficients are kept as signed 16-bit values congruent modulo q; functions
// that produce canonical values say so.
using Poly = std::array<std::int16_t, 256>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;  // [row][column]

// --- arithmetic -------------------------------------------------------------
std::int16_t to_canonical(std::int16_t x);  // any x in (-q, 2q) to [0, q)
void reduce(Poly& p);                       // every coefficient to [0, q)
void ntt(Poly& p);                          // forward transform, input |x| < q
void inverse_ntt(Poly& p);                  // exact inverse of ntt
// Sum over i of a[i] * b[i] in the transform domain (result in [0, q)).
Poly multiply_accumulate(const PolyVec& a, const PolyVec& b);
std::uint16_t compress(int d, std::uint16_t x);    // x in [0, q)
std::uint16_t decompress(int d, std::uint16_t y);  // y in [0, 2^d)

// --- encodings --------------------------------------------------------------
// ByteEncode_d of 256 values of d bits (32 * d bytes).
void byte_encode(int d, const Poly& p, std::uint8_t* out);
// ByteDecode_d; for d = 12 the values are reduced modulo q.
void byte_decode(int d, const std::uint8_t* in, Poly& p);

// --- sampling ---------------------------------------------------------------
// SampleNTT(rho || j || i): the matrix entry A[i][j].
void sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t i, std::uint8_t j, Poly& out);
void expand_matrix(std::span<const std::uint8_t, 32> rho, Matrix& a);
// SamplePolyCBD_2(PRF_2(seed, n)).
void sample_cbd2(std::span<const std::uint8_t, 32> seed, std::uint8_t n, Poly& out);

// --- the scheme -------------------------------------------------------------
// ML-KEM.KeyGen_internal(d, z).
void keygen(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z,
            std::uint8_t ek[kEncapsulationKeyBytes], std::uint8_t dk[kDecapsulationKeyBytes]);
// ML-KEM.Encaps_internal(ek, m); ek must have passed check_encapsulation_key
// or come from keygen.
void encapsulate(const std::uint8_t ek[kEncapsulationKeyBytes], std::span<const std::uint8_t, 32> m,
                 std::uint8_t c[kCiphertextBytes], std::uint8_t key[kSharedSecretBytes]);
// ML-KEM.Decaps_internal(dk, c) with implicit rejection.
void decapsulate(const std::uint8_t dk[kDecapsulationKeyBytes], const std::uint8_t c[kCiphertextBytes],
                 std::uint8_t key[kSharedSecretBytes]);

// Every coefficient of the encoded vector is below q.
bool check_encapsulation_key(std::span<const std::uint8_t> ek);
// Right length and the stored hash matches the embedded encapsulation key.
bool check_decapsulation_key(std::span<const std::uint8_t> dk);

// K-PKE.Encrypt and K-PKE.Decrypt, for the intermediate-value tests.
void pke_encrypt(const std::uint8_t ek[kEncapsulationKeyBytes], std::span<const std::uint8_t, 32> m,
                 std::span<const std::uint8_t, 32> r, std::uint8_t c[kCiphertextBytes]);
void pke_decrypt(const std::uint8_t dk_pke[kPolyBytes * kK], const std::uint8_t c[kCiphertextBytes],
                 std::uint8_t m[32]);

// All-ones when the byte strings are equal, else zero, in time independent of
// their contents.
std::uint8_t equal_mask(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
// out = mask ? a : b, bytewise, without branching on mask.
void select(std::uint8_t mask, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
            std::size_t n);

}  // namespace ml_kem_core::fips203
