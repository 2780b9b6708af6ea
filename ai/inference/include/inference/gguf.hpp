#pragma once
// GGUF containers (versions 2 and 3, little-endian): metadata of every value
// type, nested arrays, tensor descriptions, and the tensors' data read in
// place from the shared bytes. The file is outside data: every count, length,
// offset and size is checked against the bytes before anything is allocated
// or read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inference/bytes.hpp"
#include "inference/error.hpp"
#include "inference/types.hpp"

namespace inference {

enum class ValueType : std::uint32_t {
  U8 = 0,
  I8 = 1,
  U16 = 2,
  I16 = 3,
  U32 = 4,
  I32 = 5,
  F32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  U64 = 10,
  I64 = 11,
  F64 = 12,
};

// One metadata value. Integers keep their own kind (unsigned in `u`, signed
// in `i`), floats are widened into `f`; an array names its element type.
//
// An array made in memory, and a nested array read from a file, holds its
// elements in `items`. An array of scalars or strings read from a file keeps
// them in place instead, so a vocabulary (or a hostile file's one huge array)
// costs no value per element: `raw` points at `count` packed elements of the
// element type, and a string array's elements are views in `strings`. Those
// point into the file's bytes and live as long as the Gguf that read them.
struct Value {
  ValueType type = ValueType::U32;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string s;
  ValueType element = ValueType::U32;
  std::vector<Value> items;
  bool in_place = false;
  const std::uint8_t* raw = nullptr;
  std::size_t count = 0;
  std::vector<std::string_view> strings;

  // The number of elements of an array, whichever way it is held.
  std::size_t size() const { return in_place ? count : items.size(); }
  // Element k (below size()) of an array as a value of its own; a nested
  // array's element is a copy of it.
  Value at(std::size_t k) const;
  // Element k of a string array, without a copy.
  std::string_view string_at(std::size_t k) const;

  static Value of_u32(std::uint32_t v);
  static Value of_i32(std::int32_t v);
  static Value of_u64(std::uint64_t v);
  static Value of_f32(float v);
  static Value of_bool(bool v);
  static Value of_string(std::string v);
  static Value of_array(ValueType element, std::vector<Value> items);
  static Value of_strings(const std::vector<std::string>& v);
  static Value of_f32s(const std::vector<float>& v);
  static Value of_i32s(const std::vector<std::int32_t>& v);

  bool is_unsigned() const;
  bool is_signed() const;
  bool is_float() const { return type == ValueType::F32 || type == ValueType::F64; }
};

struct MetaEntry {
  std::string key;
  Value value;
};

struct TensorInfo {
  std::string name;
  std::vector<std::uint64_t> dims;  // dims[0] varies fastest (a row's length)
  TensorType type = TensorType::F32;
  std::uint64_t offset = 0;         // from the start of the data section
  const std::uint8_t* data = nullptr;
  std::size_t byte_size = 0;
  std::uint64_t elements = 0;

  std::uint64_t rows() const { return dims.empty() ? 0 : elements / dims[0]; }
  std::size_t row_stride() const { return rows() == 0 ? 0 : byte_size / static_cast<std::size_t>(rows()); }
};

class Gguf {
 public:
  // What a model's metadata may take: its bytes in the file, its keys, the
  // strings of its arrays and the values of its nested arrays. A model's
  // vocabulary and merges are far below these; a file beyond them is
  // refused before its metadata is held.
  static constexpr std::size_t kMaxMetadataBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxKeys = 1u << 16;
  static constexpr std::size_t kMaxArrayStrings = std::size_t{1} << 22;
  static constexpr std::size_t kMaxNestedValues = 1u << 16;
  static constexpr std::size_t kMaxTensors = 1u << 16;

  static std::expected<Gguf, Error> read(Bytes bytes);

  std::uint32_t version() const { return version_; }
  std::uint64_t alignment() const { return alignment_; }
  const Bytes& bytes() const { return bytes_; }
  const std::vector<MetaEntry>& metadata() const { return metadata_; }
  const std::vector<TensorInfo>& tensors() const { return tensors_; }

  const Value* find(std::string_view key) const;
  const TensorInfo* tensor(std::string_view name) const;
  // Adds the key, or replaces its value.
  void set(std::string key, Value value);

  // Typed reads: a missing key or another type is an error naming the key.
  // Integers of any kind are accepted where the value fits.
  std::expected<std::uint64_t, Error> get_uint(std::string_view key) const;
  std::expected<double, Error> get_float(std::string_view key) const;
  std::expected<std::string, Error> get_string(std::string_view key) const;

 private:
  Bytes bytes_;
  std::uint32_t version_ = 0;
  std::uint64_t alignment_ = 32;
  std::vector<MetaEntry> metadata_;
  std::vector<TensorInfo> tensors_;
};

// Builds a GGUF file (version 3) in memory: metadata in the order added,
// tensors laid out at the alignment. For tests, benchmarks and tools that
// make model files.
class GgufWriter {
 public:
  void set(std::string key, Value value);
  // `data` must hold exactly the bytes of a tensor of that type and shape.
  void add_tensor(std::string name, std::vector<std::uint64_t> dims, TensorType type,
                  std::vector<std::uint8_t> data);
  // Tensors are aligned to "general.alignment" when it was set, else 32.
  std::vector<std::uint8_t> finish() const;

 private:
  struct Pending {
    std::string name;
    std::vector<std::uint64_t> dims;
    TensorType type;
    std::vector<std::uint8_t> data;
  };
  std::vector<MetaEntry> metadata_;
  std::vector<Pending> tensors_;
};

}  // namespace inference
