#pragma once
// Safetensors files: an 8-byte little-endian header length, a JSON header
// naming each tensor's dtype, shape and byte range, then the data. The file
// is outside data: the header's length, its JSON, every range (inside the
// data, no two overlapping, exactly shape × dtype bytes), the dtypes and the
// names are checked before any tensor is read. F16, BF16 and F32 tensors are
// read, widened to 32-bit floats; the format's other dtypes (integers,
// booleans, 8-bit and 64-bit floats, such as a text encoder's int64 position
// ids) are accepted in the file but never widened. Any other dtype name is
// an error.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "inference/bytes.hpp"
#include "inference/error.hpp"
#include "inference/tensor.hpp"

namespace inference {

enum class StDtype { F16, BF16, F32, F64, F8_E4M3, F8_E5M2, Bool, U8, I8, I16, U16, I32, U32, I64, U64 };

// Whether tensors of the dtype can be widened to floats.
bool st_is_float(StDtype t);

std::size_t st_dtype_bytes(StDtype t);
std::string_view st_dtype_name(StDtype t);

struct StTensor {
  std::string name;
  StDtype dtype = StDtype::F32;
  std::vector<std::size_t> shape;  // outermost first, as the file lists it
  const std::uint8_t* data = nullptr;
  std::size_t byte_size = 0;
  std::size_t elements = 0;
};

class Safetensors {
 public:
  // The header is at most this long.
  static constexpr std::size_t kMaxHeader = 100u << 20;

  static std::expected<Safetensors, Error> read(Bytes bytes);

  const std::vector<StTensor>& tensors() const { return tensors_; }
  const StTensor* find(std::string_view name) const;
  // The tensor widened to 32-bit floats; a missing name or a tensor that is
  // not F16, BF16 or F32 is an error naming it.
  std::expected<FloatTensor, Error> load_f32(std::string_view name) const;
  // The same into `out`, which holds exactly the tensor's elements.
  std::expected<void, Error> load_f32_into(std::string_view name, std::span<float> out) const;
  // Bytes of every F16, BF16 and F32 tensor once widened to 32-bit floats.
  std::size_t f32_bytes() const;

 private:
  Bytes bytes_;
  std::vector<StTensor> tensors_;
  std::vector<std::size_t> sorted_;  // indices by name
};

// Writes a safetensors file tensor by tensor, for tests, benchmarks and
// tools that make model files: the names and shapes first, then each
// tensor's bytes produced in that order by `fill` into a buffer of its size.
struct StEntry {
  std::string name;
  StDtype dtype = StDtype::F32;
  std::vector<std::size_t> shape;
};
std::expected<void, Error> write_safetensors(
    const std::string& path, const std::vector<StEntry>& entries,
    const std::function<void(std::size_t index, std::span<std::uint8_t> out)>& fill);
// The same into memory.
std::vector<std::uint8_t> safetensors_bytes(const std::vector<StEntry>& entries,
                                            const std::function<void(std::size_t, std::span<std::uint8_t>)>& fill);
// A header alone (length and JSON, padded to 8 bytes), for fuzzers and tests.
std::string safetensors_header(const std::vector<StEntry>& entries);

}  // namespace inference
