#pragma once
// CPU tensors: activations and logits are 32-bit floats, token ids 32-bit
// unsigned integers, each in one contiguous row-major buffer in main memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "inference/error.hpp"

namespace inference {

enum class Device { Cpu };

template <class T>
struct Tensor {
  std::vector<std::size_t> shape;
  std::vector<T> values;

  std::size_t size() const { return values.size(); }
  std::span<const T> span() const { return values; }
};

using FloatTensor = Tensor<float>;
using IdTensor = Tensor<std::uint32_t>;

// A one-by-n tensor of ids on the device.
IdTensor make_ids(Device device, std::span<const std::uint32_t> ids);

// Drops leading dimensions of size one (a batch of one).
template <class T>
Tensor<T> squeeze_leading(Tensor<T> t) {
  while (t.shape.size() > 1 && t.shape.front() == 1) t.shape.erase(t.shape.begin());
  return t;
}

// The index of the largest value; ties go to the lowest index. An empty
// input or a NaN anywhere is an error.
std::expected<std::uint32_t, Error> argmax(std::span<const float> values);

}  // namespace inference
