// Half-precision conversions, the kernels chosen at run time against the
// dequantised rows, and arg-max.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "inference/tensor.hpp"
#include "inference/types.hpp"

namespace inference {
namespace {

TEST(HalfFloats, ConvertExactlyAndRoundToEven) {
  struct Case {
    std::uint16_t half;
    float value;
  };
  const Case cases[] = {{0x0000, 0.0f},      {0x3c00, 1.0f},         {0xc000, -2.0f},
                        {0x7bff, 65504.0f},  {0x0001, 5.9604645e-8f}, {0x03ff, 6.0975552e-5f},
                        {0x0400, 6.1035156e-5f}, {0x7c00, std::numeric_limits<float>::infinity()}};
  for (const auto& c : cases) {
    EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
    EXPECT_EQ(float_to_half(c.value), c.half) << c.value;
  }
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_float(0x8000)), 0x80000000u);
  // 1 + 2^-11 lies halfway between two halves: ties go to the even one.
  EXPECT_EQ(float_to_half(1.0f + 0x1p-11f), 0x3c00);
  EXPECT_EQ(float_to_half(1.0f + 3 * 0x1p-11f), 0x3c02);
  EXPECT_EQ(float_to_half(70000.0f), 0x7c00);
  EXPECT_EQ(bf16_to_float(0x3f80), 1.0f);
  EXPECT_EQ(float_to_bf16(1.0f + 0x1p-8f), 0x3f80);
  EXPECT_EQ(float_to_bf16(1.0f + 3 * 0x1p-8f), 0x3f82);
}

// The run conversions (the processor's own where it has them) agree with
// the one-value ones on every half and on floats of every kind, runs with
// an odd tail included.
TEST(HalfFloats, RunsConvertAsSingleValuesDo) {
  const auto is_nan_half = [](std::uint16_t h) { return (h & 0x7c00u) == 0x7c00u && (h & 0x3ffu) != 0; };
  std::vector<std::uint8_t> halves(2 * 65537);
  for (std::uint32_t h = 0; h <= 65536; ++h) {
    halves[2 * h] = static_cast<std::uint8_t>(h & 0xff);
    halves[2 * h + 1] = static_cast<std::uint8_t>((h >> 8) & 0xff);
  }
  std::vector<float> floats(65537);
  halves_to_floats(halves.data(), floats.data(), floats.size());
  for (std::uint32_t i = 0; i <= 65536; ++i) {
    const auto h = static_cast<std::uint16_t>(i & 0xffff);
    if (is_nan_half(h)) {
      ASSERT_TRUE(std::isnan(floats[i])) << std::hex << h;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(floats[i]), std::bit_cast<std::uint32_t>(half_to_float(h))) << std::hex << h;
    }
  }
  std::mt19937 rng(5);
  std::vector<float> values = {0.0f, -0.0f, 1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, 65504.0f, 65520.0f, 70000.0f,
                               5.9604645e-8f, 2.9802322e-8f, 8.940697e-8f, 6.0975552e-5f, 1e-10f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  while (values.size() < 100001) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isnan(v)) values.push_back(v);
  }
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  std::vector<std::uint8_t> out(2 * values.size());
  floats_to_halves(values.data(), out.data(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto got = static_cast<std::uint16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    if (std::isnan(values[i])) {
      EXPECT_TRUE(is_nan_half(got));
    } else {
      ASSERT_EQ(got, float_to_half(values[i])) << values[i];
    }
  }
}

// Random blocks whose scale fields are ordinary halves (a random scale could
// be a NaN or infinity, which says nothing about the kernels).
std::vector<std::uint8_t> random_row(TensorType type, std::size_t n, std::mt19937& rng) {
  auto t = *type_traits(static_cast<std::uint32_t>(type));
  std::vector<std::uint8_t> row(*row_bytes(type, n));
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : row) b = static_cast<std::uint8_t>(byte(rng));
  std::uniform_real_distribution<float> scale(-0.05f, 0.05f);
  auto put_half = [&](std::uint8_t* p) {
    std::uint16_t h = float_to_half(scale(rng));
    p[0] = static_cast<std::uint8_t>(h & 0xff);
    p[1] = static_cast<std::uint8_t>(h >> 8);
  };
  for (std::size_t b = 0; b < row.size() / t.block_bytes; ++b) {
    std::uint8_t* blk = row.data() + b * t.block_bytes;
    switch (type) {
      case TensorType::F32:
        for (int k = 0; k < 4; k += 4) {
          float f = scale(rng);
          std::memcpy(blk, &f, 4);
        }
        break;
      case TensorType::F16: put_half(blk); break;
      case TensorType::BF16: {
        std::uint16_t h = float_to_bf16(scale(rng));
        std::memcpy(blk, &h, 2);
        break;
      }
      case TensorType::Q4_0:
      case TensorType::Q5_0:
      case TensorType::Q8_0: put_half(blk); break;
      case TensorType::Q4_1:
      case TensorType::Q5_1:
      case TensorType::Q4_K:
      case TensorType::Q5_K:
        put_half(blk);
        put_half(blk + 2);
        break;
      case TensorType::Q2_K:
        put_half(blk + 80);
        put_half(blk + 82);
        break;
      case TensorType::Q3_K: put_half(blk + 108); break;
      case TensorType::Q6_K: put_half(blk + 208); break;
    }
  }
  return row;
}

const TensorType kAllTypes[] = {TensorType::F32,  TensorType::F16,  TensorType::BF16, TensorType::Q4_0,
                                TensorType::Q4_1, TensorType::Q5_0, TensorType::Q5_1, TensorType::Q8_0,
                                TensorType::Q2_K, TensorType::Q3_K, TensorType::Q4_K, TensorType::Q5_K,
                                TensorType::Q6_K};

// Q4_K, Q5_0, Q6_K and Q8_0 multiply the vector rounded to 8 bits, as the
// reference runtime does: in blocks of 256 (K types) or 32, by amax / 127.
bool rounds_vector(TensorType t) {
  return t == TensorType::Q4_K || t == TensorType::Q5_0 || t == TensorType::Q6_K || t == TensorType::Q8_0;
}
std::vector<float> as_multiplied(TensorType t, const std::vector<float>& x) {
  if (!rounds_vector(t)) return x;
  const std::size_t block = t == TensorType::Q4_K || t == TensorType::Q6_K ? 256 : 32;
  std::vector<float> r(x.size());
  for (std::size_t b = 0; b < x.size(); b += block) {
    float amax = 0;
    for (std::size_t i = b; i < b + block; ++i) amax = std::max(amax, std::abs(x[i]));
    for (std::size_t i = b; i < b + block; ++i)
      r[i] = amax == 0 ? 0 : static_cast<float>(std::nearbyint(x[i] * 127.0f / amax)) * (amax / 127.0f);
  }
  return r;
}

TEST(Kernels, EveryKernelMatchesTheDequantisedDotProduct) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  const std::size_t n = 768;  // three super-blocks, 24 small blocks
  for (TensorType type : kAllTypes) {
    auto row = random_row(type, n, rng);
    std::vector<float> deq(n), x(n);
    dequantize_row(type, row.data(), deq.data(), n);
    for (auto& v : x) v = normal(rng);
    const std::vector<float> xr = as_multiplied(type, x);
    double want = 0, mag = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(deq[i])) << type_name(type);
      want += static_cast<double>(deq[i]) * xr[i];
      mag += std::abs(static_cast<double>(deq[i]) * xr[i]);
    }
    std::optional<float> first;
    for (auto k : {detail::Kernel::Scalar, detail::Kernel::Avx2, detail::Kernel::Avx512}) {
      float got = detail::dot_row_with(k, type, row.data(), x.data(), n);
      EXPECT_NEAR(got, want, 1e-5 * mag + 1e-7) << type_name(type) << " kernel " << static_cast<int>(k);
      if (!first) first = got;
      if (rounds_vector(type)) {
        EXPECT_EQ(got, *first) << type_name(type) << ": kernels agree to the bit";
      }
    }
  }
}

TEST(Kernels, BatchedRowsEqualSingleDotProducts) {
  std::mt19937 rng(9);
  std::normal_distribution<float> normal;
  const std::size_t n = 512, rows = 5, cols = 19;  // more columns than one pass takes
  for (TensorType type : {TensorType::Q4_K, TensorType::Q6_K, TensorType::Q5_0, TensorType::Q8_0, TensorType::F16}) {
    std::vector<std::uint8_t> m;
    for (std::size_t r = 0; r < rows; ++r) {
      auto row = random_row(type, n, rng);
      m.insert(m.end(), row.begin(), row.end());
    }
    const std::size_t stride = m.size() / rows;
    std::vector<float> x(cols * n), out(cols * rows, -1);
    for (auto& v : x) v = normal(rng);
    matmul_rows(type, m.data(), stride, 1, rows, n, x.data(), n, cols, out.data(), rows);
    for (std::size_t c = 0; c < cols; ++c) {
      EXPECT_EQ(out[c * rows], -1) << "row 0 was outside the range";
      for (std::size_t r = 1; r < rows; ++r)
        EXPECT_EQ(out[c * rows + r], dot_row(type, m.data() + r * stride, x.data() + c * n, n))
            << type_name(type) << ": a vector's products do not depend on the others";
    }
  }
}

TEST(Argmax, TiesGoToTheLowestIdAndNaNIsAnError) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> logits;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {{0.5f, 2.0f, 2.0f, 1.0f}, 1}, {{-inf, -inf}, 0}, {{3.0f}, 0},    {{1.0f, inf, inf}, 1},
      {{1.0f, nan, 3.0f}, std::nullopt}, {{}, std::nullopt}, {{-1.0f, -0.5f, -0.5f}, 1},
  };
  for (const auto& c : cases) {
    auto got = argmax(c.logits);
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

}  // namespace
}  // namespace inference
