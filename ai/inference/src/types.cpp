/*
 * Converts tensor rows between storage formats and floats, and multiplies matrix rows by batches
 * of vectors. Callers size a row from its type's block layout, then either decode it or take dot
 * products with it. Four quantized types multiply as integers: the vectors are first rounded into
 * a PreparedColumns, which can be built once and shared by calls over different row ranges. The
 * other types decode in chunks into a small float buffer and multiply there. The kernel is picked
 * once from the processor's features, and the scalar code defines the integer arithmetic that the
 * vector code must match.
 */
#include "inference/types.hpp"

#include "inference/thread_pool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace inference {

namespace {

// Block length of the K types, and also the largest chunk the float types are cut into, so one
// buffer of this many floats holds any chunk.
constexpr std::size_t kSuperBlock = 256;

// Reads the low byte first and works at any alignment, which matters because block headers sit at
// arbitrary byte offsets within a row.
std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Widens without rounding, since a float can hold any half exactly. The exponent bias moves from
// 15 to 127 and the 10 mantissa bits move up by 13.
float half_to_float(std::uint16_t h) {
  std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exp = (h >> 10) & 0x1fu;
  std::uint32_t mant = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise into a float exponent.
      int e = -1;
      // Shifts until the implicit bit (0x400) appears, counting the extra shifts in e. A mantissa
      // of 0x200 takes one shift, leaves e = 0 and gives exponent field 112, that is 2^-15; a
      // mantissa of 1 takes ten, leaves e = 9 and gives 103, that is 2^-24.
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400u) == 0);
      bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3ffu) << 13);
    }
  } else if (exp == 31) {
    // Exponent 31 is infinity when the mantissa is zero and NaN otherwise; keeping the mantissa
    // bits keeps the two apart.
    bits = sign | 0x7f800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  return std::bit_cast<float>(bits);
}

float bf16_to_float(std::uint16_t h) { return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16); }

// Rounds to the nearest half, ties to even. The range tests run on the bits without the sign,
// which order like the magnitudes, so NaN must be taken out first: its bits lie above infinity and
// would otherwise come out as infinity.
std::uint16_t float_to_half(float f) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  std::uint32_t sign = (x >> 16) & 0x8000u;
  std::uint32_t abs = x & 0x7fffffffu;
  if (abs > 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7e00u);
  // 0x477ff000 is 65520, halfway between the largest half, 65504, and 65536. The tie goes to the
  // even side, so 65520 itself already becomes infinity.
  if (abs >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // rounds past the largest half
  // 0x38800000 is 2^-14, the smallest normal half. Below it the result has no implicit bit and
  // counts steps of 2^-24.
  if (abs < 0x38800000u) {
    // Subnormal half (or zero): scale so the integer part is the mantissa.
    float v = std::bit_cast<float>(abs) * 16777216.0f;  // 2^24
    auto m = static_cast<std::uint32_t>(v);
    float rest = v - static_cast<float>(m);
    // Rounding up may carry m to 0x400. That is already the encoding of 2^-14, so the step from
    // subnormal to normal needs no special case.
    if (rest > 0.5f || (rest == 0.5f && (m & 1u))) ++m;
    return static_cast<std::uint16_t>(sign | m);
  }
  std::uint32_t mant = abs & 0x7fffffu;
  std::uint32_t exp = (abs >> 23) - 127 + 15;
  std::uint32_t h = (exp << 10) | (mant >> 13);
  std::uint32_t round = mant & 0x1fffu;
  // The 13 dropped bits are compared with their half, 0x1000. A carry out of the mantissa runs
  // into the exponent, which is the right result: 0x3fff plus one is 0x4000, exactly 2.0. It can't
  // reach infinity here, because the test against 0x477ff000 has removed those inputs.
  if (round > 0x1000u || (round == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

namespace {

// Asks the processor once and keeps the answer. AVX is tested as well because the converters below
// use 256-bit registers.
bool have_f16c() {
  static const bool yes = __builtin_cpu_supports("f16c") != 0 && __builtin_cpu_supports("avx") != 0;
  return yes;
}

// Must run only after have_f16c has said yes, since the target attribute lets the compiler use
// those instructions throughout the function. Eight values go at a time with unaligned loads, and
// the last n % 8 go through half_to_float so nothing is read past the input.
[[gnu::target("avx,f16c")]] void halves_to_floats_f16c(const std::uint8_t* in, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i))));
  for (; i < n; ++i) out[i] = half_to_float(load_u16(in + 2 * i));
}

// The rounding mode is given in the instruction, so the result doesn't depend on the thread's
// current mode and ties go to even, as in float_to_half, which handles the last n % 8 values.
[[gnu::target("avx,f16c")]] void floats_to_halves_f16c(const float* in, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  for (; i < n; ++i) {
    const std::uint16_t h = float_to_half(in[i]);
    out[2 * i] = static_cast<std::uint8_t>(h & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
  }
}

}  // namespace

void halves_to_floats(const std::uint8_t* in, float* out, std::size_t n) {
  if (have_f16c()) return halves_to_floats_f16c(in, out, n);
  for (std::size_t i = 0; i < n; ++i) out[i] = half_to_float(load_u16(in + 2 * i));
}

void floats_to_halves(const float* in, std::uint8_t* out, std::size_t n) {
  if (have_f16c()) return floats_to_halves_f16c(in, out, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t h = float_to_half(in[i]);
    out[2 * i] = static_cast<std::uint8_t>(h & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
  }
}

// A bf16 is the upper half of a float, so this only has to round away the lower 16 bits, ties to
// even.
std::uint16_t float_to_bf16(float f) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  // Forces a mantissa bit on, since a NaN whose set bits all lie in the lower half would turn into
  // infinity when cut.
  if ((x & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((x >> 16) | 0x40u);
  // Adds just under half a step, plus one if the kept part is odd, so an exact tie moves only odd
  // values up. 0x3f808000 stays at 0x3f80, while 0x3f818000 becomes 0x3f82. The largest finite
  // float carries into 0x7f80, infinity.
  x += 0x7fffu + ((x >> 16) & 1u);
  return static_cast<std::uint16_t>(x >> 16);
}

// Takes the raw number so that a value read from outside can be checked here; an unlisted one
// gives nullopt. Each entry holds the name, the values per block and the bytes per block. The byte
// counts must agree with the offsets used by the qblock functions: Q6_K is 128 + 64 bytes of
// weights, 16 scales and a 2-byte factor, 210 in total.
std::optional<TypeTraits> type_traits(std::uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::F32: return TypeTraits{"F32", 1, 4};
    case TensorType::F16: return TypeTraits{"F16", 1, 2};
    case TensorType::BF16: return TypeTraits{"BF16", 1, 2};
    case TensorType::Q4_0: return TypeTraits{"Q4_0", 32, 18};
    case TensorType::Q4_1: return TypeTraits{"Q4_1", 32, 20};
    case TensorType::Q5_0: return TypeTraits{"Q5_0", 32, 22};
    case TensorType::Q5_1: return TypeTraits{"Q5_1", 32, 24};
    case TensorType::Q8_0: return TypeTraits{"Q8_0", 32, 34};
    case TensorType::Q2_K: return TypeTraits{"Q2_K", kSuperBlock, 84};
    case TensorType::Q3_K: return TypeTraits{"Q3_K", kSuperBlock, 110};
    case TensorType::Q4_K: return TypeTraits{"Q4_K", kSuperBlock, 144};
    case TensorType::Q5_K: return TypeTraits{"Q5_K", kSuperBlock, 176};
    case TensorType::Q6_K: return TypeTraits{"Q6_K", kSuperBlock, 210};
  }
  return std::nullopt;
}

std::string_view type_name(TensorType type) {
  auto t = type_traits(static_cast<std::uint32_t>(type));
  return t ? t->name : std::string_view("unknown");
}

// Gives nullopt for an unknown type, for a row that isn't a whole number of blocks and for a size
// that doesn't fit. The limit is tested by division before multiplying, so the product can't wrap.
// 512 values of Q4_K are 2 blocks, or 288 bytes; n = 0 gives 0 bytes.
std::optional<std::size_t> row_bytes(TensorType type, std::uint64_t n) {
  auto t = type_traits(static_cast<std::uint32_t>(type));
  if (!t || n % t->block_elements != 0) return std::nullopt;
  std::uint64_t blocks = n / t->block_elements;
  if (blocks > std::numeric_limits<std::size_t>::max() / t->block_bytes) return std::nullopt;
  return static_cast<std::size_t>(blocks * t->block_bytes);
}

namespace {

// One block of each quantized type into floats. Every product and sum is
// written in the order the format's definition uses, and the library is
// compiled without contracting them, so the results are exact to the bit.
[[gnu::always_inline]] inline void qblock_q4_0(const std::uint8_t* b, float* y) {
  const float d = half_to_float(load_u16(b));
  const std::uint8_t* qs = b + 2;
  // The low nibbles hold values 0-15 and the high nibbles 16-31, so one byte supplies two values
  // sixteen apart. Subtracting 8 gives weights from -8 to 7.
  for (int j = 0; j < 16; ++j) {
    const int x0 = (qs[j] & 0x0f) - 8;
    const int x1 = (qs[j] >> 4) - 8;
    y[j] = static_cast<float>(x0) * d;
    y[j + 16] = static_cast<float>(x1) * d;
  }
}

[[gnu::always_inline]] inline void qblock_q4_1(const std::uint8_t* b, float* y) {
  const float d = half_to_float(load_u16(b));
  const float m = half_to_float(load_u16(b + 2));
  const std::uint8_t* qs = b + 4;
  for (int j = 0; j < 16; ++j) {
    const int x0 = qs[j] & 0x0f;
    const int x1 = qs[j] >> 4;
    y[j] = static_cast<float>(x0) * d + m;
    y[j + 16] = static_cast<float>(x1) * d + m;
  }
}

[[gnu::always_inline]] inline void qblock_q5_0(const std::uint8_t* b, float* y) {
  const float d = half_to_float(load_u16(b));
  std::uint32_t qh;
  std::memcpy(&qh, b + 2, 4);
  const std::uint8_t* qs = b + 6;
  for (int j = 0; j < 16; ++j) {
    // Bit j of qh is the fifth bit of value j, and bit j + 16 that of value j + 16. Both must land
    // on bit 4, hence a shift right by j + 12 for the second: for j = 3, bit 19 moves down 15
    // places to bit 4.
    const std::uint8_t xh0 = static_cast<std::uint8_t>(((qh >> j) << 4) & 0x10);
    const std::uint8_t xh1 = static_cast<std::uint8_t>((qh >> (j + 12)) & 0x10);
    const int x0 = ((qs[j] & 0x0f) | xh0) - 16;
    const int x1 = ((qs[j] >> 4) | xh1) - 16;
    y[j] = static_cast<float>(x0) * d;
    y[j + 16] = static_cast<float>(x1) * d;
  }
}

[[gnu::always_inline]] inline void qblock_q5_1(const std::uint8_t* b, float* y) {
  const float d = half_to_float(load_u16(b));
  const float m = half_to_float(load_u16(b + 2));
  std::uint32_t qh;
  std::memcpy(&qh, b + 4, 4);
  const std::uint8_t* qs = b + 8;
  for (int j = 0; j < 16; ++j) {
    const std::uint8_t xh0 = static_cast<std::uint8_t>(((qh >> j) << 4) & 0x10);
    const std::uint8_t xh1 = static_cast<std::uint8_t>((qh >> (j + 12)) & 0x10);
    const int x0 = (qs[j] & 0x0f) | xh0;
    const int x1 = (qs[j] >> 4) | xh1;
    y[j] = static_cast<float>(x0) * d + m;
    y[j + 16] = static_cast<float>(x1) * d + m;
  }
}

[[gnu::always_inline]] inline void qblock_q8_0(const std::uint8_t* b, float* y) {
  const float d = half_to_float(load_u16(b));
  const auto* qs = reinterpret_cast<const std::int8_t*>(b + 2);
  for (int j = 0; j < 32; ++j) y[j] = static_cast<float>(qs[j]) * d;
}

// Sixteen scale bytes come first, then 64 bytes of 2-bit weights, then the two factors at 80 and
// 82. Each scale byte serves 16 values, its low nibble scaling the weights and its high nibble the
// minimum taken away.
[[gnu::always_inline]] inline void qblock_q2_k(const std::uint8_t* b, float* y) {
  const std::uint8_t* scales = b;
  const std::uint8_t* q = b + 16;
  const float d = half_to_float(load_u16(b + 80));
  const float dmin = half_to_float(load_u16(b + 82));
  int is = 0;
  for (int n = 0; n < 256; n += 128) {
    int shift = 0;
    // The same 32 bytes are read four times, two bits higher each time, so 32 bytes give 128
    // values. Neighbouring values therefore come from neighbouring bytes, not from one byte.
    for (int j = 0; j < 4; ++j) {
      std::uint8_t sc = scales[is++];
      float dl = d * static_cast<float>(sc & 0xf);
      float ml = dmin * static_cast<float>(sc >> 4);
      for (int l = 0; l < 16; ++l) *y++ = dl * static_cast<float>(static_cast<std::int8_t>((q[l] >> shift) & 3)) - ml;
      sc = scales[is++];
      dl = d * static_cast<float>(sc & 0xf);
      ml = dmin * static_cast<float>(sc >> 4);
      for (int l = 0; l < 16; ++l)
        *y++ = dl * static_cast<float>(static_cast<std::int8_t>((q[l + 16] >> shift) & 3)) - ml;
      shift += 2;
    }
    q += 32;
  }
}

// A weight has its two low bits in q and its third in hm. A clear third bit subtracts 4, so
// weights run from -4 to 3: low bits 3 give 3 when the bit is set and -1 when it is clear.
[[gnu::always_inline]] inline void qblock_q3_k(const std::uint8_t* b, float* y) {
  const std::uint8_t* hm = b;
  const std::uint8_t* q = b + 32;
  const std::uint8_t* raw = b + 96;
  const float d_all = half_to_float(load_u16(b + 108));
  constexpr std::uint32_t kmask1 = 0x03030303u;
  constexpr std::uint32_t kmask2 = 0x0f0f0f0fu;
  std::uint32_t aux[4];
  std::memcpy(aux, raw, 12);
  // The 12 bytes pack sixteen 6-bit scales: the first 8 bytes hold the low four bits as nibbles
  // and the last 4 bytes hold the upper two bits. The last word is saved because aux[2] is
  // overwritten, and aux[2] and aux[3] must be built before aux[0] and aux[1] lose their high
  // nibbles.
  const std::uint32_t tmp = aux[2];
  aux[2] = ((aux[0] >> 4) & kmask2) | (((tmp >> 4) & kmask1) << 4);
  aux[3] = ((aux[1] >> 4) & kmask2) | (((tmp >> 6) & kmask1) << 4);
  aux[0] = (aux[0] & kmask2) | (((tmp >> 0) & kmask1) << 4);
  aux[1] = (aux[1] & kmask2) | (((tmp >> 2) & kmask1) << 4);
  std::int8_t scales[16];
  std::memcpy(scales, aux, 16);
  int is = 0;
  std::uint8_t m = 1;
  for (int n = 0; n < 256; n += 128) {
    int shift = 0;
    for (int j = 0; j < 4; ++j) {
      float dl = d_all * static_cast<float>(scales[is++] - 32);
      for (int l = 0; l < 16; ++l)
        *y++ = dl * static_cast<float>(static_cast<std::int8_t>((q[l] >> shift) & 3) - ((hm[l] & m) ? 0 : 4));
      dl = d_all * static_cast<float>(scales[is++] - 32);
      for (int l = 0; l < 16; ++l)
        *y++ = dl *
               static_cast<float>(static_cast<std::int8_t>((q[l + 16] >> shift) & 3) - ((hm[l + 16] & m) ? 0 : 4));
      shift += 2;
      // The mask moves up one bit per 32 values and isn't reset between the halves, while hm never
      // advances. Its eight positions cover all 256 values from the same 32 bytes.
      m = static_cast<std::uint8_t>(m << 1);
    }
    q += 32;
  }
}

// Unpacks 6-bit scale d and minimum m of sub-block j (0 to 7) from 12 bytes. Sub-blocks 0-3 use
// the low six bits of bytes 0-3 and 4-7. The rest take four bits from bytes 8-11 and their upper
// two from the spare top bits of the first eight: for j = 5, d is the low nibble of byte 9 with
// the top of byte 1, and m the high nibble of byte 9 with the top of byte 5. q4k_scales must give
// the same values.
[[gnu::always_inline]] inline void scale_min_k4(int j, const std::uint8_t* q, std::uint8_t& d, std::uint8_t& m) {
  if (j < 4) {
    d = q[j] & 63;
    m = q[j + 4] & 63;
  } else {
    d = static_cast<std::uint8_t>((q[j + 4] & 0xf) | ((q[j - 4] >> 6) << 4));
    m = static_cast<std::uint8_t>((q[j + 4] >> 4) | ((q[j] >> 6) << 4));
  }
}

// Q4_K and Q5_K share their scales and minimums; Q5_K adds a fifth bit from
// the 32 bytes after them.
template <bool Five>
[[gnu::always_inline]] inline void qblock_q45_k(const std::uint8_t* b, float* y) {
  const float d = half_to_float(load_u16(b));
  const float min = half_to_float(load_u16(b + 2));
  const std::uint8_t* scales = b + 4;
  const std::uint8_t* qh = b + 16;
  const std::uint8_t* ql = Five ? b + 48 : b + 16;
  int is = 0;
  // u1 and u2 pick the fifth bit for the low and high nibbles. They move up two bits per 64 values
  // while qh stays put, so the 32 bytes at qh are used up after the fourth pass. For Q4_K, Five is
  // false and qh is never read, although it points at the weights.
  std::uint8_t u1 = 1, u2 = 2;
  for (int j = 0; j < 256; j += 64) {
    std::uint8_t sc, m;
    scale_min_k4(is + 0, scales, sc, m);
    const float d1 = d * static_cast<float>(sc);
    const float m1 = min * static_cast<float>(m);
    scale_min_k4(is + 1, scales, sc, m);
    const float d2 = d * static_cast<float>(sc);
    const float m2 = min * static_cast<float>(m);
    for (int l = 0; l < 32; ++l) {
      const int hi = Five && (qh[l] & u1) ? 16 : 0;
      *y++ = d1 * static_cast<float>((ql[l] & 0xf) + hi) - m1;
    }
    for (int l = 0; l < 32; ++l) {
      const int hi = Five && (qh[l] & u2) ? 16 : 0;
      *y++ = d2 * static_cast<float>((ql[l] >> 4) + hi) - m2;
    }
    ql += 32;
    is += 2;
    u1 = static_cast<std::uint8_t>(u1 << 2);
    u2 = static_cast<std::uint8_t>(u2 << 2);
  }
}

[[gnu::always_inline]] inline void qblock_q6_k(const std::uint8_t* b, float* y) {
  const std::uint8_t* ql = b;
  const std::uint8_t* qh = b + 128;
  const auto* sc = reinterpret_cast<const std::int8_t*>(b + 192);
  const float d = half_to_float(load_u16(b + 208));
  for (int n = 0; n < 256; n += 128) {
    // Each pass builds four values 32 apart: ql supplies the low four bits and one qh byte
    // supplies two upper bits to each of the four. Subtracting 32 gives -32 to 31. Each scale
    // covers 16 values, so l / 16 selects between two neighbouring scales.
    for (int l = 0; l < 32; ++l) {
      const int is = l / 16;
      const auto q1 = static_cast<std::int8_t>(((ql[l + 0] & 0xf) | (((qh[l] >> 0) & 3) << 4)) - 32);
      const auto q2 = static_cast<std::int8_t>(((ql[l + 32] & 0xf) | (((qh[l] >> 2) & 3) << 4)) - 32);
      const auto q3 = static_cast<std::int8_t>(((ql[l + 0] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32);
      const auto q4 = static_cast<std::int8_t>(((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32);
      y[l + 0] = d * static_cast<float>(sc[is + 0]) * static_cast<float>(q1);
      y[l + 32] = d * static_cast<float>(sc[is + 2]) * static_cast<float>(q2);
      y[l + 64] = d * static_cast<float>(sc[is + 4]) * static_cast<float>(q3);
      y[l + 96] = d * static_cast<float>(sc[is + 6]) * static_cast<float>(q4);
    }
    y += 128;
    ql += 64;
    qh += 32;
    sc += 8;
  }
}

// A chunk of a row as floats: a whole block for the quantized types, up to
// 256 values for the float types. Returns the values written.
[[gnu::always_inline]] inline std::size_t chunk_to_float(TensorType type, const std::uint8_t* p, std::size_t left,
                                                         float* y) {
  // The quantized cases ignore `left` and write a whole block, so a row's length must be a
  // multiple of its block length or the output is overrun. Callers advance by the returned count,
  // so the type must be one listed here: 0 would leave their loops standing still.
  switch (type) {
    case TensorType::F32: {
      std::size_t k = std::min(left, kSuperBlock);
      std::memcpy(y, p, k * 4);
      return k;
    }
    case TensorType::F16: {
      std::size_t k = std::min(left, kSuperBlock);
      for (std::size_t i = 0; i < k; ++i) y[i] = half_to_float(load_u16(p + 2 * i));
      return k;
    }
    case TensorType::BF16: {
      std::size_t k = std::min(left, kSuperBlock);
      for (std::size_t i = 0; i < k; ++i) y[i] = bf16_to_float(load_u16(p + 2 * i));
      return k;
    }
    case TensorType::Q4_0: qblock_q4_0(p, y); return 32;
    case TensorType::Q4_1: qblock_q4_1(p, y); return 32;
    case TensorType::Q5_0: qblock_q5_0(p, y); return 32;
    case TensorType::Q5_1: qblock_q5_1(p, y); return 32;
    case TensorType::Q8_0: qblock_q8_0(p, y); return 32;
    case TensorType::Q2_K: qblock_q2_k(p, y); return kSuperBlock;
    case TensorType::Q3_K: qblock_q3_k(p, y); return kSuperBlock;
    case TensorType::Q4_K: qblock_q45_k<false>(p, y); return kSuperBlock;
    case TensorType::Q5_K: qblock_q45_k<true>(p, y); return kSuperBlock;
    case TensorType::Q6_K: qblock_q6_k(p, y); return kSuperBlock;
  }
  return 0;
}

// Bytes a chunk of `k` values of the type takes.
inline std::size_t chunk_bytes(TensorType type, std::size_t k) {
  switch (type) {
    case TensorType::F32: return k * 4;
    case TensorType::F16:
    case TensorType::BF16: return k * 2;
    // The optional is read without a test, so the type must be one that type_traits knows.
    default: return type_traits(static_cast<std::uint32_t>(type))->block_bytes;
  }
}

// Vectors handled per pass over the rows. It fixes the size of the accumulator arrays on the
// stack, and each row is decoded once per group of up to this many vectors rather than once per
// vector.
constexpr std::size_t kMaxCols = 16;

void matmul_scalar(TensorType type, const std::uint8_t* rows, std::size_t row_stride, std::size_t row_begin,
                   std::size_t row_end, std::size_t n, const float* x, std::size_t x_stride, std::size_t cols,
                   float* out, std::size_t out_stride) {
  alignas(64) float buf[kSuperBlock];
  for (std::size_t c0 = 0; c0 < cols; c0 += kMaxCols) {
    const std::size_t cn = std::min(kMaxCols, cols - c0);
    for (std::size_t r = row_begin; r < row_end; ++r) {
      // Eight running sums per vector, filled in turn by position, mirror the lanes of a 256-bit
      // register and are folded in the same order as hsum256. Unlike matmul_avx2, this doesn't
      // fuse the multiply and add and puts leftover values into the lanes, so the last bits of the
      // two may differ.
      float acc[kMaxCols][8] = {};
      const std::uint8_t* p = rows + r * row_stride;
      for (std::size_t i = 0; i < n;) {
        std::size_t k = chunk_to_float(type, p, n - i, buf);
        p += chunk_bytes(type, k);
        for (std::size_t c = 0; c < cn; ++c) {
          const float* xc = x + (c0 + c) * x_stride + i;
          for (std::size_t j = 0; j < k; ++j) acc[c][j & 7] += buf[j] * xc[j];
        }
        i += k;
      }
      for (std::size_t c = 0; c < cn; ++c) {
        float s = ((acc[c][0] + acc[c][4]) + (acc[c][1] + acc[c][5])) + ((acc[c][2] + acc[c][6]) + (acc[c][3] + acc[c][7]));
        // Results are stored per vector, with r counted from the start of the matrix and not from
        // row_begin. Calls over separate row ranges can therefore share one `out`.
        out[(c0 + c) * out_stride + r] = s;
      }
    }
  }
}


// ---- The integer path: Q4_K, Q5_0, Q6_K and Q8_0 ----
// The vectors are rounded to 8 bits first, as the reference runtime does: in
// blocks of 256 for the K types (one scale per block, and the sum of every 32
// values for Q4_K's minimums), of 32 for the others. A block of weights then
// multiplies as integers: eight 32-bit lanes each sum four neighbouring
// products times the sub-block's scale, and go into eight float accumulators
// by one fused multiply-add per block; the lanes add up in one fixed order.
// Every kernel does this same arithmetic, so they agree to the bit.

bool integer_path(TensorType t) {
  return t == TensorType::Q4_K || t == TensorType::Q5_0 || t == TensorType::Q6_K || t == TensorType::Q8_0;
}

using QuantizedColumns = PreparedColumns;

// Sizes `out` for `cols` vectors of `n` values in blocks of `block`.
void size_columns(std::size_t n, std::size_t cols, std::size_t block, QuantizedColumns& out) {
  out.block = block;
  out.n = n;
  out.cols = cols;
  out.q.resize(cols * n);
  out.d.resize(cols * (n / block));
  out.sum.resize(cols * (n / 32));
  if (block == 256) {
    out.d_by_block.resize(n / 256 * cols);
    out.sum_pairs.resize(n / 256 * 8 * cols);
  }
}

// Rounds vector c (of a sized `out`); vectors write apart, so threads may
// round different ones at once.
void quantize_column(const float* x, std::size_t x_stride, std::size_t c, QuantizedColumns& out) {
  const std::size_t n = out.n, cols = out.cols, block = out.block;
  for (std::size_t b = 0; b < n / block; ++b) {
    const float* v = x + c * x_stride + b * block;
    float amax = 0;
    bool finite = true;
    for (std::size_t i = 0; i < block; ++i) {
      const float a = std::fabs(v[i]);
      // Written as a negated comparison so that NaN, which fails any comparison, is caught
      // together with infinity.
      if (!(a <= std::numeric_limits<float>::max())) finite = false;
      amax = std::max(amax, a);
    }
    const float id = amax > 0 ? 127.0f / amax : 0.0f;
    // The largest magnitude maps to 127. With a largest value of 2.0, id is 63.5 and the scale
    // about 0.01575; an input of 1.0 becomes 63.5, rounds to 64 and stands for about 1.008. A
    // block of zeros gets scale 0. One with NaN or infinity gets a NaN scale and zero integers, so
    // the products show NaN instead of a plausible number.
    out.d[c * (n / block) + b] = finite ? amax / 127.0f : std::numeric_limits<float>::quiet_NaN();
    std::int8_t* q = out.q.data() + c * n + b * block;
    for (std::size_t i = 0; i < block; ++i) {
      // |t| <= 127: adding and taking away 1.5 · 2^23 rounds it to the
      // nearest integer, ties to even, without a library call.
      const float t = finite ? std::clamp(v[i] * id, -127.0f, 127.0f) : 0.0f;
      // Floats near 1.5 · 2^23 are exactly 1 apart, so the addition does the rounding: 2.5 becomes
      // 12582914 and returns as 2. The two operations must stay as written; a compiler mode that
      // cancels the constants would remove the rounding.
      const float r = (t + 12582912.0f) - 12582912.0f;
      q[i] = static_cast<std::int8_t>(static_cast<int>(r));
    }
  }
  for (std::size_t b = 0; b < n / 32; ++b) {
    std::int32_t s = 0;
    for (std::size_t i = 0; i < 32; ++i) s += out.q[c * n + b * 32 + i];
    out.sum[c * (n / 32) + b] = s;
  }
  if (block == 256) {
    const std::size_t nb = n / 256;
    for (std::size_t b = 0; b < nb; ++b) {
      // d keeps a vector's blocks together, while these copies keep the vectors of one block
      // together. In sum_pairs two neighbouring sums also sit side by side: with 3 vectors, block
      // 1, sum 5 of vector 2 goes to ((4 + 2) · 3 + 2) · 2 + 1 = 41.
      out.d_by_block[b * cols + c] = out.d[c * nb + b];
      for (std::size_t j = 0; j < 8; ++j)  // |sum| <= 32 · 127
        out.sum_pairs[((b * 4 + j / 2) * cols + c) * 2 + j % 2] =
            static_cast<std::int16_t>(out.sum[c * (n / 32) + b * 8 + j]);
    }
  }
}

// One buffer per thread, so threads that call matmul_with at once don't share it. Its contents
// last only until the same thread prepares vectors here again.
QuantizedColumns& column_buffer() {
  thread_local QuantizedColumns q;
  return q;
}

// One block of 32 weights as signed bytes in their order, with the scale
// of each half (Q6_K) or of the whole (others).
struct IntBlock {
  std::int8_t w[32];
  std::int16_t scale[2];
};

// Sub-block j (0..7) of a K super-block, or the block of Q5_0 and Q8_0.
void unpack_int_block(TensorType type, const std::uint8_t* blk, std::size_t j, IntBlock& o) {
  o.scale[0] = o.scale[1] = 1;
  switch (type) {
    case TensorType::Q8_0:
      for (int i = 0; i < 32; ++i) o.w[i] = static_cast<std::int8_t>(blk[2 + i]);
      break;
    case TensorType::Q5_0: {
      const std::uint32_t qh = static_cast<std::uint32_t>(blk[2]) | (static_cast<std::uint32_t>(blk[3]) << 8) |
                               (static_cast<std::uint32_t>(blk[4]) << 16) | (static_cast<std::uint32_t>(blk[5]) << 24);
      const std::uint8_t* qs = blk + 6;
      for (int i = 0; i < 16; ++i) {
        o.w[i] = static_cast<std::int8_t>(((qs[i] & 15) | (((qh >> i) & 1) << 4)) - 16);
        o.w[i + 16] = static_cast<std::int8_t>(((qs[i] >> 4) | (((qh >> (i + 16)) & 1) << 4)) - 16);
      }
      break;
    }
    // Sub-blocks 2i and 2i + 1 share 32 bytes, the even one in the low nibbles. The weights stay
    // unsigned, 0 to 15; the minimum isn't applied here but taken off by the caller through the
    // vector's sums.
    case TensorType::Q4_K: {
      std::uint8_t sc, m;
      scale_min_k4(static_cast<int>(j), blk + 4, sc, m);
      o.scale[0] = o.scale[1] = sc;
      const std::uint8_t* qs = blk + 16 + 32 * (j / 2);
      for (int i = 0; i < 32; ++i) o.w[i] = static_cast<std::int8_t>(j % 2 == 0 ? qs[i] & 15 : qs[i] >> 4);
      break;
    }
    case TensorType::Q6_K: {
      // h is the half of the super-block and k the group of 32 within it. For j = 6 they are 1 and
      // 2, which selects the high nibbles from byte 64, bits 4-5 of the bytes from 160, and scales
      // 12 and 13.
      const std::size_t h = j / 4, k = j % 4;
      const std::uint8_t* ql = blk + 64 * h + (k & 1 ? 32 : 0);
      const std::uint8_t* qh = blk + 128 + 32 * h;
      const auto* sc = reinterpret_cast<const std::int8_t*>(blk + 192) + 8 * h + 2 * k;
      o.scale[0] = sc[0];
      o.scale[1] = sc[1];
      for (int i = 0; i < 32; ++i) {
        const int nib = k >= 2 ? ql[i] >> 4 : ql[i] & 15;
        o.w[i] = static_cast<std::int8_t>((nib | (((qh[i] >> (2 * k)) & 3) << 4)) - 32);
      }
      break;
    }
    default: break;
  }
}

std::size_t int_block_values(TensorType t) { return t == TensorType::Q4_K || t == TensorType::Q6_K ? 256 : 32; }

// The weight side of a block's float scale, and Q4_K's minimum scale.
void block_scales(TensorType type, const std::uint8_t* blk, float& d, float& dmin) {
  dmin = 0;
  if (type == TensorType::Q6_K) {
    d = half_to_float(load_u16(blk + 208));
  } else {
    d = half_to_float(load_u16(blk));
    if (type == TensorType::Q4_K) dmin = half_to_float(load_u16(blk + 2));
  }
}

// Adds in the order that hsum256 uses. Float addition depends on order, so changing it changes the
// last bits of the results.
float add_lanes(const float* a) { return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7])); }

// The plain form of the integer arithmetic, and the easiest place to check a vector kernel
// against. `qc` must have been prepared with this type's block length, because its scales are
// indexed by n / per blocks per vector.
void matmul_int_scalar(TensorType type, const std::uint8_t* rows, std::size_t row_stride, std::size_t row_begin,
                       std::size_t row_end, const QuantizedColumns& qc, float* out, std::size_t out_stride) {
  const std::size_t n = qc.n, cols = qc.cols;
  const std::size_t per = int_block_values(type), subs = per / 32, nb = n / per;
  const std::size_t bytes = type_traits(static_cast<std::uint32_t>(type))->block_bytes;
  IntBlock ib;
  for (std::size_t c0 = 0; c0 < cols; c0 += kMaxCols) {
    const std::size_t cn = std::min(kMaxCols, cols - c0);
    for (std::size_t r = row_begin; r < row_end; ++r) {
      float acc[kMaxCols][8] = {};
      float off[kMaxCols] = {};
      const std::uint8_t* blk = rows + r * row_stride;
      for (std::size_t b = 0; b < nb; ++b, blk += bytes) {
        std::int32_t lanes[kMaxCols][8] = {};
        for (std::size_t j = 0; j < subs; ++j) {
          unpack_int_block(type, blk, j, ib);
          for (std::size_t c = 0; c < cn; ++c) {
            const std::int8_t* q = qc.q.data() + (c0 + c) * n + b * per + 32 * j;
            for (int i = 0; i < 8; ++i) {
              std::int32_t s = 0;
              for (int k = 0; k < 4; ++k) s += ib.w[4 * i + k] * q[4 * i + k];
              lanes[c][i] += ib.scale[i / 4] * s;
            }
          }
        }
        float d, dmin;
        block_scales(type, blk, d, dmin);
        for (std::size_t c = 0; c < cn; ++c) {
          const float dx = qc.d[(c0 + c) * nb + b];
          const float s = d * dx;
          // The conversion to float is exact. Q6_K has the largest lanes: 8 sub-blocks of 4
          // products, each at most 32 · 127, times a scale of at most 128, make 16646144, just
          // under 2^24. The only rounding is in s and in the fused step.
          for (int i = 0; i < 8; ++i) acc[c][i] = std::fma(static_cast<float>(lanes[c][i]), s, acc[c][i]);
          if (type == TensorType::Q4_K) {
            // Minus the sub-blocks' minimums times the column's sums there,
            // kept apart from the lanes.
            const float md = dmin * dx;
            const std::int32_t* sums = qc.sum.data() + (c0 + c) * (n / 32) + b * 8;
            std::int32_t msum = 0;
            for (int i = 0; i < 8; ++i) {
              std::uint8_t sc, m;
              scale_min_k4(i, blk + 4, sc, m);
              msum += static_cast<std::int32_t>(m) * sums[i];
            }
            // Each weight stands for scale · w minus its minimum, so the minimums' share of the
            // product is just m times the sum of the vector's integers over that sub-block. The
            // total is at most 8 · 63 · 4064 = 2048256, which also converts exactly.
            off[c] = std::fma(static_cast<float>(msum), -md, off[c]);
          }
        }
      }
      for (std::size_t c = 0; c < cn; ++c) out[(c0 + c) * out_stride + r] = add_lanes(acc[c]) + off[c];
    }
  }
}

// Folds the upper half onto the lower, then neighbours, then the two remaining sums: ((0+4)+(1+5))
// + ((2+6)+(3+7)), the order of add_lanes.
[[gnu::target("avx2,fma,f16c")]] inline float hsum256(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  __m128 sh = _mm_movehdup_ps(lo);
  __m128 s = _mm_add_ps(lo, sh);
  sh = _mm_movehl_ps(sh, s);
  s = _mm_add_ss(s, sh);
  return _mm_cvtss_f32(s);
}

// Chunks of the float types go straight from memory into the product; the
// others through the block's floats.
[[gnu::target("avx2,fma,f16c")]] void matmul_avx2(TensorType type, const std::uint8_t* rows, std::size_t row_stride,
                                                  std::size_t row_begin, std::size_t row_end, std::size_t n,
                                                  const float* x, std::size_t x_stride, std::size_t cols, float* out,
                                                  std::size_t out_stride) {
  alignas(64) float buf[kSuperBlock];
  for (std::size_t c0 = 0; c0 < cols; c0 += kMaxCols) {
    const std::size_t cn = std::min(kMaxCols, cols - c0);
    for (std::size_t r = row_begin; r < row_end; ++r) {
      __m256 acc[kMaxCols];
      float tail[kMaxCols] = {};
      for (std::size_t c = 0; c < cn; ++c) acc[c] = _mm256_setzero_ps();
      const std::uint8_t* p = rows + r * row_stride;
      for (std::size_t i = 0; i < n;) {
        std::size_t k;
        if (type == TensorType::F16) {
          k = std::min(n - i, kSuperBlock);
          std::size_t j = 0;
          for (; j + 8 <= k; j += 8)
            _mm256_store_ps(buf + j, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * j))));
          for (; j < k; ++j) buf[j] = half_to_float(load_u16(p + 2 * j));
        } else {
          k = chunk_to_float(type, p, n - i, buf);
        }
        p += chunk_bytes(type, k);
        // Only a float type's last chunk can have a length that isn't a multiple of 8, as other
        // chunks hold 32 or 256 values. The leftovers go to a separate tail sum. buf is aligned
        // and j moves by 8, which the aligned loads need; the vectors carry no such promise and
        // are loaded unaligned.
        const std::size_t k8 = k & ~std::size_t{7};
        for (std::size_t c = 0; c < cn; ++c) {
          const float* xc = x + (c0 + c) * x_stride + i;
          __m256 a = acc[c];
          for (std::size_t j = 0; j < k8; j += 8) a = _mm256_fmadd_ps(_mm256_load_ps(buf + j), _mm256_loadu_ps(xc + j), a);
          acc[c] = a;
          for (std::size_t j = k8; j < k; ++j) tail[c] += buf[j] * xc[j];
        }
        i += k;
      }
      for (std::size_t c = 0; c < cn; ++c) out[(c0 + c) * out_stride + r] = hsum256(acc[c]) + tail[c];
    }
  }
}


// Q5_0's and Q8_0's 32 weights as signed bytes.
template <TensorType T>
[[gnu::target("avx2,fma,f16c"), gnu::always_inline]] inline __m256i unpack32_avx2(const std::uint8_t* blk) {
  if constexpr (T == TensorType::Q8_0) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2));
  } else {
    const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 6));
    // There is no byte shift, so 16-bit words are shifted and the mask removes the bits that came
    // over from the neighbouring byte. The low nibbles fill the lower lane, weights 0-15, and the
    // high nibbles the upper.
    const __m256i nib = _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(qs, 4), _mm_set1_epi8(15)),
                                         _mm_and_si128(qs, _mm_set1_epi8(15)));
    std::uint32_t qh;
    std::memcpy(&qh, blk + 2, 4);
    // Turns 32 bits into 32 bytes. Each byte of qh is copied to eight places, sel keeps a
    // different bit in each of the eight, and the comparison gives 0xff where that bit was set.
    // The shuffle works within each 128-bit lane, which is why qh is first copied to every 32-bit
    // element.
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(qh)),
        _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000));
    const __m256i sel = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i bits = _mm256_cmpeq_epi8(_mm256_and_si256(spread, sel), sel);
    return _mm256_sub_epi8(_mm256_or_si256(nib, _mm256_and_si256(bits, _mm256_set1_epi8(16))), _mm256_set1_epi8(16));
  }
}

// Byte masks that spread one 16-bit word over a 128-bit lane: kWord4[j]
// takes word j in both lanes (Q4_K's scale j), kWord6[k] word 2k in the low
// lane and 2k+1 in the high one (Q6_K's two scales of sub-block k).
struct alignas(32) Mask32 {
  std::uint8_t b[32];
};
// A word is two bytes, so word w is the index pair 2w, 2w + 1 repeated eight times. word_mask(4,
// 5) fills the low lane with 8, 9 and the high lane with 10, 11.
constexpr Mask32 word_mask(int lo, int hi) {
  Mask32 m{};
  for (int i = 0; i < 16; ++i) {
    m.b[i] = static_cast<std::uint8_t>(2 * lo + (i & 1));
    m.b[16 + i] = static_cast<std::uint8_t>(2 * hi + (i & 1));
  }
  return m;
}
constexpr Mask32 kWord4[8] = {word_mask(0, 0), word_mask(1, 1), word_mask(2, 2), word_mask(3, 3),
                              word_mask(4, 4), word_mask(5, 5), word_mask(6, 6), word_mask(7, 7)};
constexpr Mask32 kWord6[4] = {word_mask(0, 1), word_mask(2, 3), word_mask(4, 5), word_mask(6, 7)};

[[gnu::target("avx2,fma,f16c"), gnu::always_inline]] inline __m256i mask_at(const Mask32& m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.b));
}

// Q4_K's twelve scale bytes as eight scales and eight minimums (bytes 0-7
// and 8-15), the same values scale_min_k4 gives.
inline void q4k_scales(const std::uint8_t* p, std::uint32_t u[4]) {
  constexpr std::uint32_t k1 = 0x3f3f3f3f, k2 = 0x0f0f0f0f, k3 = 0x03030303;
  std::memcpy(u, p, 12);
  // The order matters because the words are rewritten in place: u[3] needs the old u[1] and u[2],
  // the low bits of the old u[1] are saved in aux before it is replaced, and u[0] gives up its top
  // bits before they are masked off.
  u[3] = ((u[2] >> 4) & k2) | (((u[1] >> 6) & k3) << 4);
  const std::uint32_t aux = u[1] & k1;
  u[1] = (u[2] & k2) | (((u[0] >> 6) & k3) << 4);
  u[2] = aux;
  u[0] &= k1;
}

// The shared kernel source is included twice, each time with its own instructions and in its own
// namespace, so the names don't clash. KERNEL_DOT4 takes unsigned bytes first and signed bytes
// second and sums four products per 32-bit lane; here `ones` must hold 16-bit ones, so that the
// second step just adds neighbouring pairs.
#define KERNEL_TARGET "avx2,fma,f16c"
#define KERNEL_DOT4(u, s, ones) _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), ones)
#define KERNEL_ADD_SCALED(acc, p16, sc) _mm256_add_epi32(acc, _mm256_madd_epi16(p16, sc))
namespace avx2_int {
#include "int_kernels.inc"
}  // namespace avx2_int
#undef KERNEL_TARGET
#undef KERNEL_DOT4
#undef KERNEL_ADD_SCALED

// With AVX-512 VNNI one instruction multiplies, adds the neighbours and
// accumulates (without the 16-bit saturation, which the values never reach).
#define KERNEL_TARGET "avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni"
// The comma expression evaluates `ones` and discards it, so the shared source can pass the same
// arguments to both versions.
#define KERNEL_DOT4(u, s, ones) ((void)(ones), _mm256_dpbusd_epi32(_mm256_setzero_si256(), u, s))
#define KERNEL_ADD_SCALED(acc, p16, sc) _mm256_dpwssd_epi32(acc, p16, sc)
namespace vnni_int {
#include "int_kernels.inc"
}  // namespace vnni_int
#undef KERNEL_TARGET
#undef KERNEL_DOT4
#undef KERNEL_ADD_SCALED

// Tests the widest set first, since a processor that has it also passes the AVX2 test. VNNI isn't
// required for Avx512; has_vnni decides that separately.
detail::Kernel choose_kernel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("fma"))
    return detail::Kernel::Avx512;
  // Every processor with AVX2 also has F16C (it came a generation earlier),
  // and clang's __builtin_cpu_supports does not know the name.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return detail::Kernel::Avx2;
  return detail::Kernel::Scalar;
}

bool has_vnni() {
  static const bool v = __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vl");
  return v;
}

void matmul_int_with(detail::Kernel k, TensorType type, const std::uint8_t* rows, std::size_t row_stride,
                     std::size_t row_begin, std::size_t row_end, const QuantizedColumns& qc, float* out,
                     std::size_t out_stride) {
  if (k == detail::Kernel::Scalar) {
    matmul_int_scalar(type, rows, row_stride, row_begin, row_end, qc, out, out_stride);
  } else if (k == detail::Kernel::Avx512 && has_vnni()) {
    vnni_int::int_any(type, rows, row_stride, row_begin, row_end, qc, out, out_stride);
  } else {
    avx2_int::int_any(type, rows, row_stride, row_begin, row_end, qc, out, out_stride);
  }
}

void matmul_with(detail::Kernel k, TensorType type, const std::uint8_t* rows, std::size_t row_stride,
                 std::size_t row_begin, std::size_t row_end, std::size_t n, const float* x, std::size_t x_stride,
                 std::size_t cols, float* out, std::size_t out_stride) {
  if (integer_path(type)) {
    // Rounds the vectors afresh on each call. For several row ranges over the same vectors,
    // prepare_columns once and then matmul_prepared avoids repeating that work.
    QuantizedColumns& qc = column_buffer();
    prepare_columns(type, x, n, x_stride, cols, qc);
    matmul_int_with(k, type, rows, row_stride, row_begin, row_end, qc, out, out_stride);
    return;
  }
  // The float path is AVX2's on processors with AVX-512 too.
  if (k == detail::Kernel::Scalar) {
    matmul_scalar(type, rows, row_stride, row_begin, row_end, n, x, x_stride, cols, out, out_stride);
  } else {
    matmul_avx2(type, rows, row_stride, row_begin, row_end, n, x, x_stride, cols, out, out_stride);
  }
}

}  // namespace

// Decodes straight into `out`, a whole block at a time for the quantized types, so n must be a
// multiple of the type's block length.
void dequantize_row(TensorType type, const std::uint8_t* row, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    std::size_t k = chunk_to_float(type, row, n - i, out + i);
    row += chunk_bytes(type, k);
    i += k;
  }
}

namespace detail {
Kernel active_kernel() {
  static const Kernel k = choose_kernel();
  return k;
}

float dot_row_with(Kernel k, TensorType type, const std::uint8_t* row, const float* x, std::size_t n) {
  // A kernel the processor lacks falls back to the one it has.
  if (static_cast<int>(k) > static_cast<int>(active_kernel())) k = active_kernel();
  float out = 0;
  // A dot product is a matrix of one row and one vector, so the row stride is 0 and the result
  // lands in out[0].
  matmul_with(k, type, row, 0, 0, 1, n, x, n, 1, &out, 1);
  return out;
}
}  // namespace detail

float dot_row(TensorType type, const std::uint8_t* row, const float* x, std::size_t n) {
  return detail::dot_row_with(detail::active_kernel(), type, row, x, n);
}

// For float-path types this only records the pointer and stride, so x must stay alive and
// unchanged until the products are done. For integer types the values are rounded into `out`, and
// the integer kernel shown reads those instead of x.
void prepare_columns(TensorType type, const float* x, std::size_t n, std::size_t x_stride, std::size_t cols,
                     PreparedColumns& out, ThreadPool* pool) {
  out.type = type;
  out.x = x;
  out.x_stride = x_stride;
  out.n = n;
  out.cols = cols;
  if (!integer_path(type)) return;
  size_columns(n, cols, int_block_values(type), out);
  if (pool != nullptr && cols > 1) {
    // The sizes are set before the work is split, because a resize during it could move the arrays
    // under another thread. The lambda holds references to this call's arguments, so it depends on
    // for_ranges finishing the ranges before it returns.
    pool->for_ranges(cols, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) quantize_column(x, x_stride, c, out);
    });
  } else {
    for (std::size_t c = 0; c < cols; ++c) quantize_column(x, x_stride, c, out);
  }
}

// The preparation depends on the path and the block length, not on the exact type. Vectors
// prepared for Q6_K serve Q4_K too, since the sums are filled for both, and Q5_0 pairs with Q8_0.
// Float-path types fit one another, as they use x directly.
bool prepared_fits(const PreparedColumns& p, TensorType type) {
  if (integer_path(p.type) != integer_path(type)) return false;
  return !integer_path(type) || int_block_values(p.type) == int_block_values(type);
}

// Doesn't test prepared_fits itself; with a mismatched preparation the kernels would index the
// arrays by the wrong block length. `p` is taken as const and separate row ranges write separate
// results, so one preparation can serve several threads.
void matmul_prepared(TensorType type, const std::uint8_t* rows, std::size_t row_stride, std::size_t row_begin,
                     std::size_t row_end, const PreparedColumns& p, float* out, std::size_t out_stride) {
  const detail::Kernel k = detail::active_kernel();
  if (integer_path(type)) {
    matmul_int_with(k, type, rows, row_stride, row_begin, row_end, p, out, out_stride);
  } else {
    matmul_with(k, type, rows, row_stride, row_begin, row_end, p.n, p.x, p.x_stride, p.cols, out, out_stride);
  }
}

// The one-call form: prepares what the type needs on each call, then multiplies. For integer types
// it uses the calling thread's buffer, so x isn't referred to after it returns.
void matmul_rows(TensorType type, const std::uint8_t* rows, std::size_t row_stride, std::size_t row_begin,
                 std::size_t row_end, std::size_t n, const float* x, std::size_t x_stride, std::size_t cols,
                 float* out, std::size_t out_stride) {
  matmul_with(detail::active_kernel(), type, rows, row_stride, row_begin, row_end, n, x, x_stride, cols, out,
              out_stride);
}

}  // namespace inference

