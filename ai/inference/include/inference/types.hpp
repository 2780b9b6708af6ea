#pragma once
// The tensor element types a GGUF file may hold, their block layouts, and the
// two operations the forward pass needs on a row of blocks: turning it into
// floats, and its dot product with a float vector without that detour.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace inference {

// Values as the file format numbers them.
enum class TensorType : std::uint32_t {
  F32 = 0,
  F16 = 1,
  Q4_0 = 2,
  Q4_1 = 3,
  Q5_0 = 6,
  Q5_1 = 7,
  Q8_0 = 8,
  Q2_K = 10,
  Q3_K = 11,
  Q4_K = 12,
  Q5_K = 13,
  Q6_K = 14,
  BF16 = 30,
};

struct TypeTraits {
  std::string_view name;
  std::size_t block_elements;  // values per block
  std::size_t block_bytes;     // bytes per block
};

// The traits of a type this library reads; nothing for any other number.
std::optional<TypeTraits> type_traits(std::uint32_t type);
std::string_view type_name(TensorType type);

// Bytes of a row of `n` values, or nothing when `n` is not a whole number of
// blocks or the size does not fit.
std::optional<std::size_t> row_bytes(TensorType type, std::uint64_t n);

// Writes the `n` values of a row (n a whole number of blocks) to `out`. The
// arithmetic is done in the order the format defines, so the floats are the
// same bits on every machine.
void dequantize_row(TensorType type, const std::uint8_t* row, float* out, std::size_t n);

// Σ row[i]·x[i] over `n` values, from the blocks directly (x rounded as
// PreparedColumns says for the integer types).
float dot_row(TensorType type, const std::uint8_t* row, const float* x, std::size_t n);

// For every row r of the `rows` rows (each `row_stride` bytes) and every
// column vector c of the `cols` vectors in `x` (each `n` floats, `x_stride`
// apart), out[c * out_stride + r] = dot(row r, x column c). Each row's blocks
// are read once for all vectors.
void matmul_rows(TensorType type, const std::uint8_t* rows, std::size_t row_stride, std::size_t row_begin,
                 std::size_t row_end, std::size_t n, const float* x, std::size_t x_stride, std::size_t cols,
                 float* out, std::size_t out_stride);

// The vectors of a product made ready once for a matrix type, for many row
// ranges (threads): Q4_K, Q5_0, Q6_K and Q8_0 multiply them rounded to 8 bits
// as the reference runtime does, in blocks of 256 (K types) or 32, each
// block by its largest magnitude / 127; the others read the floats, which
// must stay in place while the products run.
struct PreparedColumns {
  TensorType type = TensorType::F32;
  const float* x = nullptr;
  std::size_t x_stride = 0;
  std::size_t n = 0;
  std::size_t cols = 0;
  std::size_t block = 32;
  std::vector<std::int8_t> q;     // cols × n
  std::vector<float> d;           // cols × n / block
  std::vector<std::int32_t> sum;  // cols × n / 32
  // The K types' scales by block and then column (n / 256 × cols), and the
  // sums of 32 as 16-bit pairs by block, pair and column.
  std::vector<float> d_by_block;
  std::vector<std::int16_t> sum_pairs;
};
class ThreadPool;
// With a pool, the vectors are rounded on its threads.
void prepare_columns(TensorType type, const float* x, std::size_t n, std::size_t x_stride, std::size_t cols,
                     PreparedColumns& out, ThreadPool* pool = nullptr);
// Whether vectors prepared for one type serve a matrix of `type` (the same
// rounding, or none).
bool prepared_fits(const PreparedColumns& p, TensorType type);
// matmul_rows on prepared vectors (prepared for a type they fit).
void matmul_prepared(TensorType type, const std::uint8_t* rows, std::size_t row_stride, std::size_t row_begin,
                     std::size_t row_end, const PreparedColumns& p, float* out, std::size_t out_stride);

// IEEE half and bfloat16 to float, exactly.
float half_to_float(std::uint16_t h);
float bf16_to_float(std::uint16_t h);
// Round-to-nearest-even conversions, for writers.
std::uint16_t float_to_half(float f);
std::uint16_t float_to_bf16(float f);
// The same on runs of little-endian halves, with the processor's own
// conversions where it has them (the same results, NaN payloads aside).
void halves_to_floats(const std::uint8_t* in, float* out, std::size_t n);
void floats_to_halves(const float* in, std::uint8_t* out, std::size_t n);

namespace detail {
// The kernels the processor check chooses between, for tests that run each.
enum class Kernel { Scalar, Avx2, Avx512 };
Kernel active_kernel();
float dot_row_with(Kernel k, TensorType type, const std::uint8_t* row, const float* x, std::size_t n);
}  // namespace detail

}  // namespace inference
