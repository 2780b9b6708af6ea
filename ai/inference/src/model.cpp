#include "inference/model.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace inference {

std::string_view family_key(Family f) {
  switch (f) {
    case Family::Llama: return "llama";
    case Family::Qwen2: return "qwen2";
    case Family::Qwen3: return "qwen3";
    case Family::SmolLm3: return "smollm3";
  }
  return "llama";
}

namespace {

// Caps that keep a hostile header from asking for absurd work before any
// tensor is looked at; real models sit far below them.
constexpr std::uint64_t kMaxWidth = 1u << 20;
constexpr std::uint64_t kMaxHeads = 1u << 12;
// Query rows one attention block holds at most.
constexpr std::size_t kMaxAttendRows = 64;

struct Matrix {
  TensorType type = TensorType::F32;
  const std::uint8_t* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t stride = 0;
};

struct LayerWeights {
  std::vector<float> attn_norm, ffn_norm, q_bias, k_bias, v_bias, q_norm, k_norm;
  Matrix wq, wk, wv, wo, gate, up, down;
  bool rotate = true;
};

Error model_error(std::string what) { return Error{"model: " + std::move(what)}; }

std::expected<Matrix, Error> matrix_of(const Gguf& file, const std::string& name, std::size_t cols, std::size_t rows) {
  const TensorInfo* t = file.tensor(name);
  if (t == nullptr) return std::unexpected(model_error("missing tensor " + name));
  bool shape_ok = t->dims.size() >= 2 && t->dims[0] == cols && t->dims[1] == rows;
  for (std::size_t i = 2; shape_ok && i < t->dims.size(); ++i) shape_ok = t->dims[i] == 1;
  if (!shape_ok) return std::unexpected(model_error("tensor " + name + " has the wrong shape"));
  Matrix m;
  m.type = t->type;
  m.data = t->data;
  m.rows = rows;
  m.cols = cols;
  m.stride = t->byte_size / rows;
  return m;
}

std::expected<std::vector<float>, Error> vector_of(const Gguf& file, const std::string& name, std::size_t n) {
  const TensorInfo* t = file.tensor(name);
  if (t == nullptr) return std::unexpected(model_error("missing tensor " + name));
  if (t->elements != n || t->dims[0] != n) return std::unexpected(model_error("tensor " + name + " has the wrong shape"));
  std::vector<float> v(n);
  dequantize_row(t->type, t->data, v.data(), n);
  return v;
}

// Attention of a block of query rows (heads sharing one key-value head, at
// neighbouring positions) against the cached keys and values. Every row gets
// the same arithmetic in the same order whatever block it sits in and
// whatever instruction set runs it, so a prompt read in one batch or id by id
// gives the same bits:
// - its score against key t: Σ q[i]·k[i] in eight running sums (lane i % 8),
//   each product added by one fused multiply-add, the lanes joined as
//   ((s0+s4)+(s1+s5))+((s2+s6)+(s3+s7)), times the scale;
// - its softmax over keys 0 .. len-1 (softmax_rows);
// - its output: 0 plus p[t]·v[t] for t = 0, 1, ..., len-1, by fused
//   multiply-adds.
// The work goes over tiles of keys and values small enough to stay in the
// first caches while each is used for every row of the block, which is what
// makes a long context affordable: row by row, every row read all the keys
// and values from memory.
struct AttendRows {
  std::size_t rows = 0;
  const float* q[kMaxAttendRows];
  float* out[kMaxAttendRows];
  std::size_t len[kMaxAttendRows];
};

constexpr std::size_t kKeyTile = 64;

[[gnu::always_inline]] inline float join_lanes(const float* s) {
  return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

float dot_lanes(const float* a, const float* b, std::size_t n) {
  float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) s[k] = std::fma(a[i + k], b[i + k], s[k]);
  for (; i < n; ++i) s[i % 8] = std::fma(a[i], b[i], s[i % 8]);
  return join_lanes(s);
}

// e^x by the same steps in every path: x held to [-87, 88] (NaN to -87),
// n = x·log2(e) rounded to the nearest (ties to even), r = x - n·ln 2 in two
// fused steps, e^r by Taylor's terms to the sixth in fused steps, times 2^n.
// Within two units in the last place of the float; a score below the
// largest by 87 or more gets about 1e-38 for its weight instead of less.
constexpr float kExpLo = -87.0f, kExpHi = 88.0f, kLog2e = 1.44269504f;
constexpr float kLn2Hi = 0.693359375f, kLn2Lo = -2.12194440e-4f;
constexpr float kExpC[7] = {1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f};

float exp_steps(float x) {
  if (!(x > kExpLo)) x = kExpLo;
  if (x > kExpHi) x = kExpHi;
  const float n = std::nearbyint(x * kLog2e);
  float r = std::fma(n, -kLn2Hi, x);
  r = std::fma(n, -kLn2Lo, r);
  float p = kExpC[0];
  for (int i = 1; i < 7; ++i) p = std::fma(p, r, kExpC[i]);
  const auto bits = static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23;
  return p * std::bit_cast<float>(bits);
}

// The softmax of each row's scores in place, over its own length: the
// largest, e^(s - largest), the sum in double in eight running sums (of
// t % 8, joined as the scores' lanes are) so the additions overlap, each
// times the float inverse of the sum.
double join_parts(const double* p) { return ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7])); }

void softmax_rows(const AttendRows& b, float* sc, std::size_t sc_stride) {
  for (std::size_t r = 0; r < b.rows; ++r) {
    float* s = sc + r * sc_stride;
    const std::size_t len = b.len[r];
    float mx = -std::numeric_limits<float>::infinity();
    for (std::size_t t = 0; t < len; ++t) mx = std::max(mx, s[t]);
    double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t t = 0; t < len; ++t) {
      s[t] = exp_steps(s[t] - mx);
      part[t % 8] += s[t];
    }
    const auto inv = static_cast<float>(1.0 / join_parts(part));
    for (std::size_t t = 0; t < len; ++t) s[t] *= inv;
  }
}

[[gnu::target("avx2,fma")]] inline __m256 exp_steps_avx2(__m256 x) {
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kExpLo)), _mm256_set1_ps(kExpHi));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fmadd_ps(n, _mm256_set1_ps(-kLn2Hi), x);
  r = _mm256_fmadd_ps(n, _mm256_set1_ps(-kLn2Lo), r);
  __m256 p = _mm256_set1_ps(kExpC[0]);
  for (int i = 1; i < 7; ++i) p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kExpC[i]));
  const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// The same softmax, eight scores at a time.
[[gnu::target("avx2,fma")]] void softmax_rows_avx2(const AttendRows& b, float* sc, std::size_t sc_stride) {
  for (std::size_t r = 0; r < b.rows; ++r) {
    float* s = sc + r * sc_stride;
    const std::size_t len = b.len[r], len8 = len & ~std::size_t{7};
    __m256 m8 = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (std::size_t t = 0; t < len8; t += 8) m8 = _mm256_max_ps(m8, _mm256_loadu_ps(s + t));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, m8);
    float mx = -std::numeric_limits<float>::infinity();
    for (float v : lanes) mx = std::max(mx, v);
    for (std::size_t t = len8; t < len; ++t) mx = std::max(mx, s[t]);
    const __m256 mxv = _mm256_set1_ps(mx);
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();  // sums of t % 8 in 0..3 and 4..7
    for (std::size_t t = 0; t < len8; t += 8) {
      const __m256 e = exp_steps_avx2(_mm256_sub_ps(_mm256_loadu_ps(s + t), mxv));
      _mm256_storeu_ps(s + t, e);
      lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
      hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    alignas(32) double part[8];
    _mm256_store_pd(part, lo);
    _mm256_store_pd(part + 4, hi);
    for (std::size_t t = len8; t < len; ++t) {
      s[t] = exp_steps(s[t] - mx);
      part[t % 8] += s[t];
    }
    const __m256 inv = _mm256_set1_ps(static_cast<float>(1.0 / join_parts(part)));
    std::size_t t = 0;
    for (; t < len8; t += 8) _mm256_storeu_ps(s + t, _mm256_mul_ps(_mm256_loadu_ps(s + t), inv));
    for (; t < len; ++t) s[t] *= _mm256_cvtss_f32(inv);
  }
}

std::size_t longest(const AttendRows& b) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < b.rows; ++r) n = std::max(n, b.len[r]);
  return n;
}

// Any head width, any processor.
void attend_rows_scalar(const AttendRows& b, const float* keys, const float* values, std::size_t stride,
                        std::size_t D, float scale, float* sc) {
  const std::size_t L = longest(b);
  for (std::size_t t0 = 0; t0 < L; t0 += kKeyTile) {
    const std::size_t t1 = std::min(L, t0 + kKeyTile);
    for (std::size_t r = 0; r < b.rows; ++r)
      for (std::size_t t = t0; t < std::min(t1, b.len[r]); ++t)
        sc[r * L + t] = dot_lanes(b.q[r], keys + t * stride, D) * scale;
  }
  softmax_rows(b, sc, L);
  for (std::size_t r = 0; r < b.rows; ++r) std::fill(b.out[r], b.out[r] + D, 0.0f);
  for (std::size_t t0 = 0; t0 < L; t0 += kKeyTile) {
    const std::size_t t1 = std::min(L, t0 + kKeyTile);
    for (std::size_t r = 0; r < b.rows; ++r) {
      float* o = b.out[r];
      for (std::size_t t = t0; t < std::min(t1, b.len[r]); ++t) {
        const float p = sc[r * L + t];
        const float* v = values + t * stride;
        for (std::size_t i = 0; i < D; ++i) o[i] = std::fma(p, v[i], o[i]);
      }
    }
  }
}

[[gnu::target("avx2,fma")]] inline float join256(__m256 v) {
  const __m128 a = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));  // s0+s4 .. s3+s7
  const __m128 h = _mm_hadd_ps(a, a);                                                   // (s0+s4)+(s1+s5), ...
  return _mm_cvtss_f32(_mm_add_ss(h, _mm_movehdup_ps(h)));
}

// Scores of RN rows against two keys at once: each key and query chunk is
// loaded once for all the products it takes part in.
template <int RN>
[[gnu::target("avx2,fma")]] void scores_avx2(const float* const* q, const float* k0, const float* k1, std::size_t D,
                                         float scale, float* s0, float* s1, std::size_t stride) {
  __m256 a[RN], c[RN];
  #pragma GCC unroll 8
  for (int r = 0; r < RN; ++r) a[r] = c[r] = _mm256_setzero_ps();
  for (std::size_t i = 0; i < D; i += 8) {
    const __m256 x0 = _mm256_loadu_ps(k0 + i), x1 = _mm256_loadu_ps(k1 + i);
    #pragma GCC unroll 8
    for (int r = 0; r < RN; ++r) {
      const __m256 qv = _mm256_loadu_ps(q[r] + i);
      a[r] = _mm256_fmadd_ps(qv, x0, a[r]);
      c[r] = _mm256_fmadd_ps(qv, x1, c[r]);
    }
  }
  #pragma GCC unroll 8
  for (int r = 0; r < RN; ++r) {
    s0[r * stride] = join256(a[r]) * scale;
    s1[r * stride] = join256(c[r]) * scale;
  }
}

template <int RN>
[[gnu::target("avx2,fma")]] void score1_avx2(const float* const* q, const float* k0, std::size_t D, float scale,
                                         float* s0, std::size_t stride) {
  __m256 a[RN];
  #pragma GCC unroll 8
  for (int r = 0; r < RN; ++r) a[r] = _mm256_setzero_ps();
  for (std::size_t i = 0; i < D; i += 8) {
    const __m256 x0 = _mm256_loadu_ps(k0 + i);
    #pragma GCC unroll 8
    for (int r = 0; r < RN; ++r) a[r] = _mm256_fmadd_ps(_mm256_loadu_ps(q[r] + i), x0, a[r]);
  }
  #pragma GCC unroll 8
  for (int r = 0; r < RN; ++r) s0[r * stride] = join256(a[r]) * scale;
}

// out[r][i0 .. i0+16) += Σ p[r][t]·v[t] for t in [t0, t1), in order, for RN
// rows that all reach t1.
template <int RN>
[[gnu::target("avx2,fma")]] void accumulate_avx2(float* const* out, const float* sc, std::size_t sc_stride,
                                             const float* values, std::size_t stride, std::size_t i0, std::size_t t0,
                                             std::size_t t1) {
  __m256 lo[RN], hi[RN];
  #pragma GCC unroll 8
  for (int r = 0; r < RN; ++r) {
    lo[r] = _mm256_loadu_ps(out[r] + i0);
    hi[r] = _mm256_loadu_ps(out[r] + i0 + 8);
  }
  for (std::size_t t = t0; t < t1; ++t) {
    const float* v = values + t * stride + i0;
    const __m256 v0 = _mm256_loadu_ps(v), v1 = _mm256_loadu_ps(v + 8);
    #pragma GCC unroll 8
    for (int r = 0; r < RN; ++r) {
      const __m256 p = _mm256_broadcast_ss(sc + r * sc_stride + t);
      lo[r] = _mm256_fmadd_ps(p, v0, lo[r]);
      hi[r] = _mm256_fmadd_ps(p, v1, hi[r]);
    }
  }
  #pragma GCC unroll 8
  for (int r = 0; r < RN; ++r) {
    _mm256_storeu_ps(out[r] + i0, lo[r]);
    _mm256_storeu_ps(out[r] + i0 + 8, hi[r]);
  }
}

// Head widths of a multiple of 16 (64, 128, ...).
[[gnu::target("avx2,fma")]] void attend_rows_avx2(const AttendRows& b, const float* keys, const float* values,
                                              std::size_t stride, std::size_t D, float scale, float* sc) {
  const std::size_t L = longest(b);
  constexpr std::size_t RN = 4;
  for (std::size_t t0 = 0; t0 < L; t0 += kKeyTile) {
    const std::size_t t1 = std::min(L, t0 + kKeyTile);
    std::size_t r = 0;
    for (; r + RN <= b.rows; r += RN) {
      // Rows of one block end within a few keys of each other; a score past
      // a row's length is made and never read.
      std::size_t t = t0;
      for (; t + 2 <= t1; t += 2)
        scores_avx2<RN>(b.q + r, keys + t * stride, keys + (t + 1) * stride, D, scale, sc + r * L + t,
                        sc + r * L + t + 1, L);
      for (; t < t1; ++t) score1_avx2<RN>(b.q + r, keys + t * stride, D, scale, sc + r * L + t, L);
    }
    for (; r < b.rows; ++r)
      for (std::size_t t = t0; t < std::min(t1, b.len[r]); ++t)
        score1_avx2<1>(b.q + r, keys + t * stride, D, scale, sc + r * L + t, L);
  }
  softmax_rows_avx2(b, sc, L);
  for (std::size_t r = 0; r < b.rows; ++r) std::fill(b.out[r], b.out[r] + D, 0.0f);
  for (std::size_t t0 = 0; t0 < L; t0 += kKeyTile) {
    const std::size_t t1 = std::min(L, t0 + kKeyTile);
    std::size_t r = 0;
    for (; r + RN <= b.rows; r += RN) {
      std::size_t common = t1;
      for (std::size_t j = 0; j < RN; ++j) common = std::min(common, std::max(t0, b.len[r + j]));
      for (std::size_t i0 = 0; i0 < D; i0 += 16) {
        accumulate_avx2<RN>(b.out + r, sc + r * L, L, values, stride, i0, t0, common);
        for (std::size_t j = 0; j < RN; ++j)
          accumulate_avx2<1>(b.out + r + j, sc + (r + j) * L, L, values, stride, i0, common,
                             std::min(t1, std::max(common, b.len[r + j])));
      }
    }
    for (; r < b.rows; ++r)
      for (std::size_t i0 = 0; i0 < D; i0 += 16)
        accumulate_avx2<1>(b.out + r, sc + r * L, L, values, stride, i0, t0, std::min(t1, std::max(t0, b.len[r])));
  }
}

bool attend_vectors() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return avx2;
}

void attend_rows(const AttendRows& b, const float* keys, const float* values, std::size_t stride, std::size_t D,
                 float scale, std::vector<float>& sc) {
  sc.resize(b.rows * longest(b));
  if (D % 16 == 0 && attend_vectors()) {
    attend_rows_avx2(b, keys, values, stride, D, scale, sc.data());
  } else {
    attend_rows_scalar(b, keys, values, stride, D, scale, sc.data());
  }
}

void rms_norm(const float* x, const float* w, float* out, std::size_t n, float eps) {
  double ss = 0;
  for (std::size_t i = 0; i < n; ++i) ss += static_cast<double>(x[i]) * x[i];
  const float scale = static_cast<float>(1.0 / std::sqrt(ss / static_cast<double>(n) + eps));
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i] * scale * w[i];
}

}  // namespace

struct Model::Impl {
  ModelConfig cfg;
  Bytes bytes;  // the file the matrices point into (its parsed metadata is not kept)
  Matrix embed, output;
  std::vector<float> output_norm;
  std::vector<LayerWeights> layers;
  // Keys and values by layer, each head's positions one after another
  // (head h, position p at (h · cache_cap + p) · head_dim): a tile of one
  // head's keys is one run of memory, not rows a whole cache row apart
  // that the first caches would keep in a handful of their sets.
  std::vector<std::vector<float>> k_cache, v_cache;
  std::size_t cache_cap = 0;
  std::size_t cached = 0;
  std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>(1);
  // Scratch reused between calls.
  std::vector<float> x, h, q, k, v, att, gate, up, scores;

  // out (cols × rows) = W · x for `cols` input vectors of W.cols floats.
  // The vectors are made ready once (and kept for the next product of the
  // same input when they fit its matrix), then the threads share the rows.
  PreparedColumns prepared;
  void matmul(const Matrix& w, const float* in, std::size_t cols, float* out, bool same_input = false) {
    prepare_for(w, in, cols, same_input);
    pool->for_ranges(w.rows, [&](std::size_t begin, std::size_t end) {
      matmul_prepared(w.type, w.data, w.stride, begin, end, prepared, out, w.rows);
    });
  }

  void prepare_for(const Matrix& w, const float* in, std::size_t cols, bool same_input) {
    if (!same_input || !prepared_fits(prepared, w.type) || prepared.n != w.cols || prepared.cols != cols)
      prepare_columns(w.type, in, w.cols, w.cols, cols, prepared, pool.get());
  }

  // Whether the vectors made ready for `first` serve `other` as well.
  static bool shares_input(const Matrix& first, const Matrix& other) {
    PreparedColumns probe;
    probe.type = first.type;
    return first.cols == other.cols && prepared_fits(probe, other.type);
  }

  // The products of one input by the query, key and value matrices. A
  // forward pass is hundreds of short loops, and each ends only when its
  // slowest piece does, so the three share one loop over all their rows
  // when one preparation of the input serves them.
  void matmul_qkv(const LayerWeights& L, const float* in, std::size_t cols, float* oq, float* ok, float* ov) {
    if (!shares_input(L.wq, L.wk) || !shares_input(L.wq, L.wv)) {
      matmul(L.wq, in, cols, oq);
      matmul(L.wk, in, cols, ok, true);
      matmul(L.wv, in, cols, ov, true);
      return;
    }
    prepare_for(L.wq, in, cols, false);
    const Matrix* ws[3] = {&L.wq, &L.wk, &L.wv};
    float* outs[3] = {oq, ok, ov};
    pool->for_ranges(L.wq.rows + L.wk.rows + L.wv.rows, [&](std::size_t begin, std::size_t end) {
      std::size_t at = 0;
      for (int m = 0; m < 3; ++m) {
        const Matrix& w = *ws[m];
        const std::size_t lo = std::max(begin, at), hi = std::min(end, at + w.rows);
        if (lo < hi) matmul_prepared(w.type, w.data, w.stride, lo - at, hi - at, prepared, outs[m], w.rows);
        at += w.rows;
      }
    });
  }

  // gate ← SiLU(gate · in) ⊙ (up · in): each piece of rows makes both
  // products and joins them, in one loop when one preparation serves both.
  void matmul_gate_up(const LayerWeights& L, const float* in, std::size_t cols) {
    const std::size_t F = L.gate.rows;
    auto join = [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t j = c * F + begin; j < c * F + end; ++j) {
          const float g = gate[j];
          gate[j] = g / (1.0f + std::exp(-g)) * up[j];
        }
    };
    if (!shares_input(L.gate, L.up)) {
      matmul(L.gate, in, cols, gate.data());
      matmul(L.up, in, cols, up.data(), true);
      pool->for_ranges(F, join);
      return;
    }
    prepare_for(L.gate, in, cols, false);
    pool->for_ranges(F, [&](std::size_t begin, std::size_t end) {
      matmul_prepared(L.gate.type, L.gate.data, L.gate.stride, begin, end, prepared, gate.data(), F);
      matmul_prepared(L.up.type, L.up.data, L.up.stride, begin, end, prepared, up.data(), F);
      join(begin, end);
    });
  }

  void ensure_cache(std::size_t positions) {
    if (positions <= cache_cap) return;
    std::size_t cap = std::max<std::size_t>(cache_cap * 2, 64);
    cap = std::min(std::max(cap, positions), cfg.context);
    const std::size_t D = cfg.head_dim, KV = cfg.kv_heads;
    const std::size_t keep = std::min(cached, cache_cap);
    auto grow = [&](std::vector<float>& c) {
      std::vector<float> bigger(cap * KV * D);
      for (std::size_t h = 0; h < KV && keep > 0; ++h)
        std::copy_n(c.data() + h * cache_cap * D, keep * D, bigger.data() + h * cap * D);
      c = std::move(bigger);
    };
    for (std::size_t l = 0; l < cfg.layers; ++l) {
      grow(k_cache[l]);
      grow(v_cache[l]);
    }
    cache_cap = cap;
  }

  void rope(float* vec, std::size_t heads, std::size_t pos) const {
    const std::size_t half = cfg.rope_dims / 2;
    const bool adjacent = cfg.family == Family::Llama || cfg.family == Family::SmolLm3;
    for (std::size_t j = 0; j < half; ++j) {
      const double freq = std::pow(static_cast<double>(cfg.rope_base), -2.0 * static_cast<double>(j) /
                                                                           static_cast<double>(cfg.rope_dims));
      const double angle = static_cast<double>(pos) * freq;
      const auto c = static_cast<float>(std::cos(angle));
      const auto s = static_cast<float>(std::sin(angle));
      for (std::size_t hh = 0; hh < heads; ++hh) {
        float* p = vec + hh * cfg.head_dim;
        const std::size_t a = adjacent ? 2 * j : j;
        const std::size_t b = adjacent ? 2 * j + 1 : j + half;
        const float x0 = p[a], x1 = p[b];
        p[a] = x0 * c - x1 * s;
        p[b] = x0 * s + x1 * c;
      }
    }
  }

  std::expected<FloatTensor, Error> run(const IdTensor& ids, std::size_t pos, bool all);
};

std::expected<FloatTensor, Error> Model::Impl::run(const IdTensor& ids, std::size_t pos, bool all) {
  const std::size_t n = ids.values.size();
  if (n == 0) return std::unexpected(model_error("no ids to run"));
  if (pos > cached) return std::unexpected(model_error("position " + std::to_string(pos) + " is past the cached sequence"));
  if (pos + n > cfg.context) return std::unexpected(model_error("the sequence outgrows the context length"));
  for (auto id : ids.values)
    if (id >= cfg.vocab) return std::unexpected(model_error("token id " + std::to_string(id) + " is outside the vocabulary"));
  cached = pos;
  ensure_cache(pos + n);

  const std::size_t E = cfg.embed, D = cfg.head_dim, H = cfg.heads, KV = cfg.kv_heads;
  const std::size_t QW = H * D, KW = KV * D;
  x.resize(n * E);
  h.resize(n * std::max(E, QW));
  q.resize(n * QW);
  k.resize(n * KW);
  v.resize(n * KW);
  att.resize(n * QW);
  gate.resize(n * cfg.ffn);
  up.resize(n * cfg.ffn);
  for (std::size_t i = 0; i < n; ++i)
    dequantize_row(embed.type, embed.data + ids.values[i] * embed.stride, x.data() + i * E, E);

  const std::size_t group = H / KV;
  const float scale = 1.0f / std::sqrt(static_cast<float>(D));
  for (std::size_t l = 0; l < cfg.layers; ++l) {
    LayerWeights& L = layers[l];
    for (std::size_t i = 0; i < n; ++i) rms_norm(x.data() + i * E, L.attn_norm.data(), h.data() + i * E, E, cfg.rms_eps);
    matmul_qkv(L, h.data(), n, q.data(), k.data(), v.data());
    for (std::size_t i = 0; i < n; ++i) {
      float* qi = q.data() + i * QW;
      float* ki = k.data() + i * KW;
      float* vi = v.data() + i * KW;
      if (!L.q_bias.empty()) {
        for (std::size_t j = 0; j < QW; ++j) qi[j] += L.q_bias[j];
        for (std::size_t j = 0; j < KW; ++j) ki[j] += L.k_bias[j];
        for (std::size_t j = 0; j < KW; ++j) vi[j] += L.v_bias[j];
      }
      if (!L.q_norm.empty()) {
        for (std::size_t hh = 0; hh < H; ++hh) rms_norm(qi + hh * D, L.q_norm.data(), qi + hh * D, D, cfg.rms_eps);
        for (std::size_t hh = 0; hh < KV; ++hh) rms_norm(ki + hh * D, L.k_norm.data(), ki + hh * D, D, cfg.rms_eps);
      }
      if (L.rotate) {
        rope(qi, H, pos + i);
        rope(ki, KV, pos + i);
      }
      for (std::size_t g = 0; g < KV; ++g) {
        std::copy_n(ki + g * D, D, k_cache[l].data() + (g * cache_cap + pos + i) * D);
        std::copy_n(vi + g * D, D, v_cache[l].data() + (g * cache_cap + pos + i) * D);
      }
    }
    const float* kc = k_cache[l].data();
    const float* vc = v_cache[l].data();
    // Blocks of neighbouring positions and the heads of one key-value head
    // (in chunks, when it has more heads than a block holds): up to 64 rows
    // share each tile of its keys and values, so a long context is read from
    // memory once for every 64 rows.
    const std::size_t chunk = std::min(group, kMaxAttendRows);
    const std::size_t chunks = (group + chunk - 1) / chunk;
    const std::size_t per_block = kMaxAttendRows / chunk;
    const std::size_t blocks = (n + per_block - 1) / per_block;
    pool->for_ranges(KV * chunks * blocks, [&](std::size_t begin, std::size_t end) {
      thread_local std::vector<float> sc;
      for (std::size_t task = begin; task < end; ++task) {
        const std::size_t kvh = task % KV, c = task / KV % chunks, i0 = task / KV / chunks * per_block;
        AttendRows b;
        for (std::size_t i = i0; i < std::min(n, i0 + per_block); ++i)
          for (std::size_t j = c * chunk; j < std::min(group, (c + 1) * chunk); ++j) {
            const std::size_t hh = kvh * group + j;
            b.q[b.rows] = q.data() + i * QW + hh * D;
            b.out[b.rows] = att.data() + i * QW + hh * D;
            b.len[b.rows] = pos + i + 1;
            ++b.rows;
          }
        attend_rows(b, kc + kvh * cache_cap * D, vc + kvh * cache_cap * D, D, D, scale, sc);
      }
    });
    matmul(L.wo, att.data(), n, h.data());
    for (std::size_t j = 0; j < n * E; ++j) x[j] += h[j];
    for (std::size_t i = 0; i < n; ++i) rms_norm(x.data() + i * E, L.ffn_norm.data(), h.data() + i * E, E, cfg.rms_eps);
    matmul_gate_up(L, h.data(), n);
    h.resize(std::max(h.size(), n * E));
    matmul(L.down, gate.data(), n, h.data());
    for (std::size_t j = 0; j < n * E; ++j) x[j] += h[j];
  }
  cached = pos + n;

  const std::size_t first = all ? 0 : n - 1;
  const std::size_t outs = n - first;
  for (std::size_t i = first; i < n; ++i)
    rms_norm(x.data() + i * E, output_norm.data(), h.data() + (i - first) * E, E, cfg.rms_eps);
  FloatTensor logits;
  logits.shape = {outs, cfg.vocab};
  logits.values.resize(outs * cfg.vocab);
  matmul(output, h.data(), outs, logits.values.data());
  return logits;
}

std::expected<Model, Error> Model::load(Family family, const Gguf& file) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = file.bytes();
  ModelConfig& c = impl->cfg;
  c.family = family;
  const std::string a(family_key(family));
  if (auto arch = file.find("general.architecture")) {
    if (arch->type != ValueType::String) return std::unexpected(model_error("general.architecture is not a string"));
  }
  auto need = [&](const char* key, std::size_t& out, std::uint64_t cap) -> std::expected<void, Error> {
    auto v = file.get_uint(a + key);
    if (!v) return std::unexpected(v.error());
    if (*v == 0 || *v > cap) return std::unexpected(model_error(a + key + " is out of range"));
    out = static_cast<std::size_t>(*v);
    return {};
  };
  auto maybe = [&](const char* key, std::size_t& out, std::uint64_t cap) -> std::expected<void, Error> {
    if (file.find(a + key) == nullptr) return {};
    return need(key, out, cap);
  };
  std::size_t layers = 0;
  if (auto r = need(".embedding_length", c.embed, kMaxWidth); !r) return std::unexpected(r.error());
  if (auto r = need(".block_count", layers, std::max<std::size_t>(file.tensors().size() / 9, 1)); !r)
    return std::unexpected(r.error());
  c.layers = layers;
  if (auto r = need(".attention.head_count", c.heads, kMaxHeads); !r) return std::unexpected(r.error());
  c.kv_heads = c.heads;
  if (auto r = maybe(".attention.head_count_kv", c.kv_heads, kMaxHeads); !r) return std::unexpected(r.error());
  if (auto r = need(".feed_forward_length", c.ffn, kMaxWidth * 8); !r) return std::unexpected(r.error());
  if (auto r = need(".context_length", c.context, std::uint64_t{1} << 24); !r) return std::unexpected(r.error());
  if (c.heads % c.kv_heads != 0) return std::unexpected(model_error("key-value heads do not divide the heads"));
  if (file.find(a + ".attention.key_length") == nullptr && c.embed % c.heads != 0)
    return std::unexpected(model_error("the heads do not divide the embedding"));
  c.head_dim = c.embed / c.heads;
  if (auto r = maybe(".attention.key_length", c.head_dim, kMaxWidth); !r) return std::unexpected(r.error());
  std::size_t value_dim = c.head_dim;
  if (auto r = maybe(".attention.value_length", value_dim, kMaxWidth); !r) return std::unexpected(r.error());
  if (value_dim != c.head_dim) return std::unexpected(model_error("value heads differ from key heads"));
  c.rope_dims = c.head_dim;
  if (auto r = maybe(".rope.dimension_count", c.rope_dims, kMaxWidth); !r) return std::unexpected(r.error());
  if (c.rope_dims > c.head_dim || c.rope_dims % 2 != 0 || c.head_dim % 2 != 0)
    return std::unexpected(model_error("rotary dimensions do not fit the heads"));
  if (c.heads * c.head_dim > kMaxWidth) return std::unexpected(model_error("attention is too wide"));
  auto eps = file.get_float(a + ".attention.layer_norm_rms_epsilon");
  if (!eps) return std::unexpected(eps.error());
  if (!(*eps > 0 && *eps < 1)) return std::unexpected(model_error("the norm epsilon is out of range"));
  c.rms_eps = static_cast<float>(*eps);
  if (file.find(a + ".rope.freq_base") != nullptr) {
    auto base = file.get_float(a + ".rope.freq_base");
    if (!base) return std::unexpected(base.error());
    if (!(*base > 1 && *base < 1e12)) return std::unexpected(model_error("the rotary base is out of range"));
    c.rope_base = static_cast<float>(*base);
  }

  const TensorInfo* emb = file.tensor("token_embd.weight");
  if (emb == nullptr || emb->dims.size() != 2 || emb->dims[0] != c.embed || emb->dims[1] > (1u << 24))
    return std::unexpected(model_error("token_embd.weight is missing or misshapen"));
  c.vocab = static_cast<std::size_t>(emb->dims[1]);
  auto embed = matrix_of(file, "token_embd.weight", c.embed, c.vocab);
  if (!embed) return std::unexpected(embed.error());
  impl->embed = *embed;
  auto output = file.tensor("output.weight") ? matrix_of(file, "output.weight", c.embed, c.vocab) : embed;
  if (!output) return std::unexpected(output.error());
  impl->output = *output;
  auto onorm = vector_of(file, "output_norm.weight", c.embed);
  if (!onorm) return std::unexpected(onorm.error());
  impl->output_norm = std::move(*onorm);

  const std::size_t QW = c.heads * c.head_dim, KW = c.kv_heads * c.head_dim;
  impl->layers.resize(c.layers);
  for (std::size_t l = 0; l < c.layers; ++l) {
    LayerWeights& L = impl->layers[l];
    const std::string p = "blk." + std::to_string(l) + ".";
#define QUARN_MODEL_TAKE(dst, expr)              \
  do {                                           \
    auto got = (expr);                           \
    if (!got) return std::unexpected(got.error()); \
    dst = std::move(*got);                       \
  } while (0)
    QUARN_MODEL_TAKE(L.attn_norm, vector_of(file, p + "attn_norm.weight", c.embed));
    QUARN_MODEL_TAKE(L.ffn_norm, vector_of(file, p + "ffn_norm.weight", c.embed));
    QUARN_MODEL_TAKE(L.wq, matrix_of(file, p + "attn_q.weight", c.embed, QW));
    QUARN_MODEL_TAKE(L.wk, matrix_of(file, p + "attn_k.weight", c.embed, KW));
    QUARN_MODEL_TAKE(L.wv, matrix_of(file, p + "attn_v.weight", c.embed, KW));
    QUARN_MODEL_TAKE(L.wo, matrix_of(file, p + "attn_output.weight", QW, c.embed));
    QUARN_MODEL_TAKE(L.gate, matrix_of(file, p + "ffn_gate.weight", c.embed, c.ffn));
    QUARN_MODEL_TAKE(L.up, matrix_of(file, p + "ffn_up.weight", c.embed, c.ffn));
    QUARN_MODEL_TAKE(L.down, matrix_of(file, p + "ffn_down.weight", c.ffn, c.embed));
    if (family == Family::Qwen2) {
      QUARN_MODEL_TAKE(L.q_bias, vector_of(file, p + "attn_q.bias", QW));
      QUARN_MODEL_TAKE(L.k_bias, vector_of(file, p + "attn_k.bias", KW));
      QUARN_MODEL_TAKE(L.v_bias, vector_of(file, p + "attn_v.bias", KW));
    }
    if (family == Family::Qwen3) {
      QUARN_MODEL_TAKE(L.q_norm, vector_of(file, p + "attn_q_norm.weight", c.head_dim));
      QUARN_MODEL_TAKE(L.k_norm, vector_of(file, p + "attn_k_norm.weight", c.head_dim));
    }
#undef QUARN_MODEL_TAKE
    L.rotate = !(family == Family::SmolLm3 && (l + 1) % 4 == 0);
  }
  impl->k_cache.resize(c.layers);
  impl->v_cache.resize(c.layers);
  return Model(std::move(impl));
}

std::expected<Model, Error> Model::load_file(Family family, const std::string& path) {
  auto bytes = Bytes::map_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = Gguf::read(std::move(*bytes));
  if (!file) return std::unexpected(file.error());
  return load(family, *file);
}

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

const ModelConfig& Model::config() const { return impl_->cfg; }
void Model::set_threads(std::size_t threads) {
  if (threads != impl_->pool->threads()) impl_->pool = std::make_unique<ThreadPool>(threads);
}
std::size_t Model::cached() const { return impl_->cached; }

std::expected<FloatTensor, Error> Model::forward(const IdTensor& ids, std::size_t pos) {
  return impl_->run(ids, pos, false);
}
std::expected<FloatTensor, Error> Model::forward_all(const IdTensor& ids, std::size_t pos) {
  return impl_->run(ids, pos, true);
}

}  // namespace inference
