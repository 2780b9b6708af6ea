#pragma once
// The product's right-hand sources and the vector helpers the blocks share.
#include <cstddef>
#include <vector>

#include "inference/nn.hpp"

namespace inference::nn {


// A convolution's input seen as its im2col matrix, without building it.
struct Im2col {
  const float* x = nullptr;  // one image, C × h × w (h / up × w / up stored)
  std::size_t h = 0, w = 0, kernel = 1, stride = 1, padding = 0, out_w = 0;
  std::size_t up = 1;        // 2: the image is read as its nearest ×2 upsampling
};
struct BSource {
  enum class Kind { Dense, Im2col };
  Kind kind = Kind::Dense;
  MatView dense;
  Im2col conv;
  const PackedB* packed = nullptr;  // when set, the others are unused
};
// The left-hand side: packed once, or read from a view and packed per task.
struct ASource {
  const PackedA* packed = nullptr;
  MatView dense;
  std::size_t m = 0, k = 0;
};
// Where C goes: strides, whether to add to it, and biases added once.
struct GemmOut {
  float* c = nullptr;
  std::size_t rs = 0, cs = 1;
  bool accumulate = false;
  const float* row_bias = nullptr;  // one per row of C
  const float* col_bias = nullptr;  // one per column of C
};
void gemm_run(ThreadPool* pool, const ASource& a, std::size_t n, const BSource& b, const GemmOut& out);

// C[i * c_rs + j * c_cs] (=|+=) A · B for the n columns of B.
void gemm_packed(ThreadPool* pool, const PackedA& a, std::size_t n, const BSource& b, float* c, std::size_t c_rs,
                 std::size_t c_cs, bool accumulate);
float exp_shift_sum(float* x, std::size_t n, float shift);
void sigmoid_gate(float* x, std::size_t n, float a);

}  // namespace inference::nn
