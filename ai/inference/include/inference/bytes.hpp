#pragma once
// A shared, immutable byte buffer: either owned memory or a read-only file
// mapping. Tensors point into it in place, so whoever reads a model keeps one
// of these alive for as long as the model lives.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inference/error.hpp"

namespace inference {

class Bytes {
 public:
  Bytes() = default;
  // Takes the vector over without copying it.
  static Bytes own(std::vector<std::uint8_t> bytes);
  // Maps the whole file read-only; an empty file gives empty bytes.
  static std::expected<Bytes, Error> map_file(const std::string& path);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  std::shared_ptr<const void> keep_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace inference
