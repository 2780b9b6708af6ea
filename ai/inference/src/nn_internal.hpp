#pragma once
// The product's right-hand sources and the vector helpers the blocks share.
#include <cstddef>
#include <vector>

#include "inference/nn.hpp"

namespace inference::nn {


// A convolution's input seen as its im2col matrix, without building it.
struct Im2col {
  const float* x = nullptr;  // one image, C × h × w
  std::size_t h = 0, w = 0, kernel = 1, stride = 1, padding = 0, out_w = 0;
};
struct BSource {
  enum class Kind { Dense, Im2col };
  Kind kind = Kind::Dense;
  MatView dense;
  Im2col conv;
};

// C[i * c_rs + j * c_cs] (=|+=) A · B for the n columns of B.
void gemm_packed(ThreadPool* pool, const PackedA& a, std::size_t n, const BSource& b, float* c, std::size_t c_rs,
                 std::size_t c_cs, bool accumulate);
float exp_shift_sum(float* x, std::size_t n, float shift);
void sigmoid_gate(float* x, std::size_t n, float a);

}  // namespace inference::nn
