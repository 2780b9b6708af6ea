#pragma once
// Keccak-f[1600] sponge with the SHA-3 and SHAKE paddings. Our own so that the
// matrix expansion can squeeze SHAKE128 one block at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ml_kem_core::keccak {

void permute(std::array<std::uint64_t, 25>& state);

// One sponge: absorb everything, then squeeze any number of times.
class Sponge {
 public:
  // rate in bytes; domain is the padding byte (0x06 for SHA-3, 0x1F for SHAKE).
  Sponge(std::size_t rate, std::uint8_t domain) : rate_(rate), domain_(domain) {}
  ~Sponge();
  Sponge(const Sponge&) = delete;
  Sponge& operator=(const Sponge&) = delete;

  void absorb(std::span<const std::uint8_t> data);
  void squeeze(std::span<std::uint8_t> out);
  // Squeezes exactly one rate-sized block; only valid right after absorbing
  // or after whole-block squeezes.
  void squeeze_blocks(std::uint8_t* out, std::size_t blocks);
  std::size_t rate() const { return rate_; }

 private:
  void finish();
  std::array<std::uint64_t, 25> state_{};
  std::size_t rate_;
  std::size_t pos_ = 0;  // byte position inside the current block
  std::uint8_t domain_;
  bool squeezing_ = false;
};

inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;

class Shake128 : public Sponge {
 public:
  Shake128() : Sponge(kShake128Rate, 0x1F) {}
};
class Shake256 : public Sponge {
 public:
  Shake256() : Sponge(kShake256Rate, 0x1F) {}
};

// Four SHAKE instances side by side, one state lane per vector element, for
// the matrix entries and noise polynomials, which are independent.
using Lane4 = std::uint64_t __attribute__((vector_size(32)));

class ShakeX4 {
 public:
  // rate is kShake128Rate or kShake256Rate; absorbs four inputs of the same
  // length, below one block.
  ShakeX4(std::size_t rate, const std::uint8_t* const in[4], std::size_t len);
  ~ShakeX4();
  ShakeX4(const ShakeX4&) = delete;
  ShakeX4& operator=(const ShakeX4&) = delete;
  // Writes `blocks` consecutive rate-sized blocks of each output.
  void squeeze_blocks(std::uint8_t* const out[4], std::size_t blocks);

 private:
  Lane4 state_[25];
  std::size_t rate_;
};

void sha3_256(std::span<const std::uint8_t> in, std::uint8_t out[32]);
// Two inputs hashed as their concatenation, without building it.
void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::uint8_t out[64]);
void shake256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::span<std::uint8_t> out);

}  // namespace ml_kem_core::keccak
