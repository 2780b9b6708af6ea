#pragma once
// The dense building blocks of the picture models, on 32-bit float tensors
// in channels-first order (batch × channels × height × width) or as token
// rows (batch × tokens × width): matrix products, convolutions, group and
// layer norms, attention, activations and upsampling. Every block takes the
// pool its loops run on; shapes are checked by the model code that calls
// them, so the blocks assume consistent arguments.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "inference/tensor.hpp"
#include "inference/thread_pool.hpp"

namespace inference::nn {

// C (m × n, row stride ldc) = A (m × k) · B (k × n), or += with `accumulate`.
// Element (i, p) of A is a[i * a_rs + p * a_cs], element (p, j) of B is
// b[p * b_rs + j * b_cs], so either may be read transposed in place.
struct MatView {
  const float* p = nullptr;
  std::size_t rs = 0, cs = 1;
};
void gemm(ThreadPool* pool, std::size_t m, std::size_t n, std::size_t k, MatView a, MatView b, float* c,
          std::size_t ldc, bool accumulate = false);

// A left-hand matrix (m × k) in the product's panel layout, packed once:
// layers hold their weights this way.
struct PackedA {
  std::size_t m = 0, k = 0;
  std::vector<float> data;
};
PackedA pack_a(std::size_t m, std::size_t k, MatView a);
// A right-hand matrix (k × n) in the product's panel layout, packed once.
struct PackedB {
  std::size_t k = 0, n = 0;
  std::vector<float> data;
};
PackedB pack_b(std::size_t k, std::size_t n, MatView b);

// Floating-point operations (2 per multiply-add) done by the products since
// the process started, across all threads: benchmarks read it for a rate.
std::uint64_t product_flops();

// y (rows × out) = x (rows × in) · wᵀ + bias, w being out × in (a linear
// layer's own layout); bias may be empty.
FloatTensor linear(ThreadPool* pool, const FloatTensor& x, const FloatTensor& w, const FloatTensor* bias);

// The same with wᵀ packed (in × out).
FloatTensor linear_packed(ThreadPool* pool, const FloatTensor& x, const PackedB& w, const FloatTensor* bias);

// 2-D convolution of x (N × C × H × W) with w (O × C × kh × kw), square
// kernel, the same stride and padding on both axes, zero padding.
FloatTensor conv2d(ThreadPool* pool, const FloatTensor& x, const FloatTensor& w, const FloatTensor* bias,
                   std::size_t stride, std::size_t padding);

// The same with the weights packed (O × C·kernel²); with `into` the result
// is added to that tensor (of the output's shape), which is taken over.
FloatTensor conv2d_packed(ThreadPool* pool, const FloatTensor& x, const PackedA& w, std::size_t kernel,
                          const FloatTensor* bias, std::size_t stride, std::size_t padding,
                          FloatTensor* into = nullptr);
// The same on the nearest ×`up` upsampling of x (1 or 2), read in place;
// `batch_rows` (N × O, may be null) adds each image's own term per channel.
FloatTensor conv2d_packed_up(ThreadPool* pool, const FloatTensor& x, const PackedA& w, std::size_t kernel,
                             const FloatTensor* bias, std::size_t stride, std::size_t padding, FloatTensor* into,
                             std::size_t up, const float* batch_rows);

// Group norm over channels-first x, with per-channel scale and shift, and
// SiLU after it with `silu`.
FloatTensor group_norm(ThreadPool* pool, const FloatTensor& x, std::size_t groups, const FloatTensor& gamma,
                       const FloatTensor& beta, float eps, bool silu = false);
// Layer norm over the last dimension.
FloatTensor layer_norm(ThreadPool* pool, const FloatTensor& x, const FloatTensor& gamma, const FloatTensor& beta,
                       float eps);

// Multi-head softmax attention: q (B × T × C), k and v (B × S × C), `heads`
// heads of C / heads each, scaled by 1/√(C / heads); `causal` hides keys
// after each query. Returns B × T × C.
FloatTensor attention(ThreadPool* pool, const FloatTensor& q, const FloatTensor& k, const FloatTensor& v,
                      std::size_t heads, bool causal);

void silu_inplace(ThreadPool* pool, FloatTensor& x);
void gelu_inplace(ThreadPool* pool, FloatTensor& x);        // the exact (erf) form
void quick_gelu_inplace(ThreadPool* pool, FloatTensor& x);  // x · σ(1.702 x)
// GEGLU: the last dimension's first half times GELU of its second half.
FloatTensor geglu(ThreadPool* pool, const FloatTensor& x);
// Nearest-neighbour ×2 upsampling of channels-first x.
FloatTensor upsample_nearest2x(ThreadPool* pool, const FloatTensor& x);
// a += b (same shape).
void add_inplace(ThreadPool* pool, FloatTensor& a, const FloatTensor& b);
// Channel concatenation of two channels-first tensors of one batch and size.
FloatTensor concat_channels(const FloatTensor& a, const FloatTensor& b, ThreadPool* pool = nullptr);
// Channels-first (N × C × H × W) to token rows (N × HW × C) and back.
FloatTensor to_tokens(const FloatTensor& x, ThreadPool* pool = nullptr);
FloatTensor from_tokens(const FloatTensor& t, std::size_t h, std::size_t w, ThreadPool* pool = nullptr);

// Sinusoidal embedding of each value in `t` with `dim` entries (cosines
// first when `cos_first`), frequencies exp(-ln(10000) · i / (dim/2 - shift)).
FloatTensor timestep_embedding(std::span<const float> t, std::size_t dim, bool cos_first, float shift);

}  // namespace inference::nn
