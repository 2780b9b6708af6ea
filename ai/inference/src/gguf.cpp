#include "inference/gguf.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace inference {

namespace {

constexpr std::uint32_t kGgufMagic = 0x46554747u;  // "GGUF"
constexpr int kMaxArrayDepth = 8;
constexpr std::uint32_t kMaxDims = 4;

Error gguf_error(std::string what) { return Error{"GGUF: " + std::move(what)}; }

// A cursor over the file that never reads past its end.
class GgufCursor {
 public:
  GgufCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t left() const { return size_ - pos_; }
  std::size_t pos() const { return pos_; }

  template <class T>
  bool read(T& out) {
    if (left() < sizeof(T)) return false;
    std::memcpy(&out, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool read_string(std::string& out) {
    std::string_view v;
    if (!read_view(v)) return false;
    out.assign(v);
    return true;
  }
  bool read_view(std::string_view& out) {
    std::uint64_t n;
    if (!read(n) || n > left()) return false;
    out = std::string_view(reinterpret_cast<const char*>(data_ + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // Steps over `n` bytes known to be there.
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* at = data_ + pos_;
    pos_ += n;
    return at;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The fewest bytes one value of the type takes in the file, so that a count
// can be checked against what is left before anything is reserved.
std::size_t min_value_bytes(ValueType t) {
  switch (t) {
    case ValueType::U8:
    case ValueType::I8:
    case ValueType::Bool: return 1;
    case ValueType::U16:
    case ValueType::I16: return 2;
    case ValueType::U32:
    case ValueType::I32:
    case ValueType::F32: return 4;
    case ValueType::U64:
    case ValueType::I64:
    case ValueType::F64:
    case ValueType::String: return 8;
    case ValueType::Array: return 12;
  }
  return 1;
}

bool known_value_type(std::uint32_t t) { return t <= static_cast<std::uint32_t>(ValueType::F64); }

bool is_scalar(ValueType t) { return t != ValueType::String && t != ValueType::Array; }

// What the metadata read so far holds, against the caps a model may carry.
struct MetaBudget {
  std::size_t strings = 0;
  std::size_t nested = 0;
};

Error too_much_metadata(std::string what) {
  return gguf_error("the metadata " + std::move(what) + ", more than a model may carry (" +
                    std::to_string(Gguf::kMaxMetadataBytes >> 20) + " MB, " + std::to_string(Gguf::kMaxKeys) +
                    " keys, " + std::to_string(Gguf::kMaxArrayStrings) + " strings in arrays)");
}

std::expected<Value, Error> read_value(GgufCursor& c, ValueType type, int depth, MetaBudget& budget) {
  Value v;
  v.type = type;
  auto truncated = [] { return std::unexpected(gguf_error("metadata runs past the end of the file")); };
  switch (type) {
    case ValueType::U8: {
      std::uint8_t x;
      if (!c.read(x)) return truncated();
      v.u = x;
      break;
    }
    case ValueType::I8: {
      std::int8_t x;
      if (!c.read(x)) return truncated();
      v.i = x;
      break;
    }
    case ValueType::U16: {
      std::uint16_t x;
      if (!c.read(x)) return truncated();
      v.u = x;
      break;
    }
    case ValueType::I16: {
      std::int16_t x;
      if (!c.read(x)) return truncated();
      v.i = x;
      break;
    }
    case ValueType::U32: {
      std::uint32_t x;
      if (!c.read(x)) return truncated();
      v.u = x;
      break;
    }
    case ValueType::I32: {
      std::int32_t x;
      if (!c.read(x)) return truncated();
      v.i = x;
      break;
    }
    case ValueType::U64: {
      if (!c.read(v.u)) return truncated();
      break;
    }
    case ValueType::I64: {
      if (!c.read(v.i)) return truncated();
      break;
    }
    case ValueType::F32: {
      float x;
      if (!c.read(x)) return truncated();
      v.f = x;
      break;
    }
    case ValueType::F64: {
      if (!c.read(v.f)) return truncated();
      break;
    }
    case ValueType::Bool: {
      std::uint8_t x;
      if (!c.read(x)) return truncated();
      if (x > 1) return std::unexpected(gguf_error("a boolean is neither 0 nor 1"));
      v.b = x == 1;
      break;
    }
    case ValueType::String: {
      if (!c.read_string(v.s)) return truncated();
      break;
    }
    case ValueType::Array: {
      if (depth >= kMaxArrayDepth) return std::unexpected(gguf_error("arrays nested too deep"));
      std::uint32_t et;
      std::uint64_t n;
      if (!c.read(et) || !c.read(n)) return truncated();
      if (!known_value_type(et)) return std::unexpected(gguf_error("unknown array element type " + std::to_string(et)));
      v.element = static_cast<ValueType>(et);
      const std::size_t width = min_value_bytes(v.element);
      if (n > c.left() / width) return std::unexpected(gguf_error("an array count passes the end"));
      if (c.pos() > Gguf::kMaxMetadataBytes || n > (Gguf::kMaxMetadataBytes - c.pos()) / width)
        return std::unexpected(too_much_metadata("holds an array of " + std::to_string(n) + " elements"));
      const auto count = static_cast<std::size_t>(n);
      if (is_scalar(v.element)) {
        // Checked in place when used: only booleans need a look now.
        v.in_place = true;
        v.count = count;
        v.raw = c.take(count * width);
        if (v.element == ValueType::Bool)
          for (std::size_t k = 0; k < count; ++k)
            if (v.raw[k] > 1) return std::unexpected(gguf_error("a boolean is neither 0 nor 1"));
      } else if (v.element == ValueType::String) {
        if (count > Gguf::kMaxArrayStrings - budget.strings)
          return std::unexpected(too_much_metadata("holds more strings in arrays"));
        budget.strings += count;
        v.in_place = true;
        v.count = count;
        v.strings.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
          std::string_view item;
          if (!c.read_view(item)) return truncated();
          v.strings.push_back(item);
        }
      } else {
        if (count > Gguf::kMaxNestedValues - budget.nested)
          return std::unexpected(too_much_metadata("nests more arrays"));
        budget.nested += count;
        v.items.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
          auto item = read_value(c, v.element, depth + 1, budget);
          if (!item) return std::unexpected(item.error());
          v.items.push_back(std::move(*item));
        }
      }
      break;
    }
  }
  return v;
}

bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

}  // namespace

Value Value::of_u32(std::uint32_t v) {
  Value x;
  x.type = ValueType::U32;
  x.u = v;
  return x;
}
Value Value::of_i32(std::int32_t v) {
  Value x;
  x.type = ValueType::I32;
  x.i = v;
  return x;
}
Value Value::of_u64(std::uint64_t v) {
  Value x;
  x.type = ValueType::U64;
  x.u = v;
  return x;
}
Value Value::of_f32(float v) {
  Value x;
  x.type = ValueType::F32;
  x.f = v;
  return x;
}
Value Value::of_bool(bool v) {
  Value x;
  x.type = ValueType::Bool;
  x.b = v;
  return x;
}
Value Value::of_string(std::string v) {
  Value x;
  x.type = ValueType::String;
  x.s = std::move(v);
  return x;
}
Value Value::of_array(ValueType element, std::vector<Value> items) {
  Value x;
  x.type = ValueType::Array;
  x.element = element;
  x.items = std::move(items);
  return x;
}
Value Value::of_strings(const std::vector<std::string>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (const auto& s : v) items.push_back(of_string(s));
  return of_array(ValueType::String, std::move(items));
}
Value Value::of_f32s(const std::vector<float>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (float f : v) items.push_back(of_f32(f));
  return of_array(ValueType::F32, std::move(items));
}
Value Value::of_i32s(const std::vector<std::int32_t>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (auto i : v) items.push_back(of_i32(i));
  return of_array(ValueType::I32, std::move(items));
}

Value Value::at(std::size_t k) const {
  if (!in_place) return items[k];
  if (element == ValueType::String) return of_string(std::string(strings[k]));
  Value x;
  x.type = element;
  const std::uint8_t* p = raw + k * min_value_bytes(element);
  auto load = [p]<class T>(T) {
    T out;
    std::memcpy(&out, p, sizeof(T));
    return out;
  };
  switch (element) {
    case ValueType::U8: x.u = load(std::uint8_t{}); break;
    case ValueType::I8: x.i = load(std::int8_t{}); break;
    case ValueType::U16: x.u = load(std::uint16_t{}); break;
    case ValueType::I16: x.i = load(std::int16_t{}); break;
    case ValueType::U32: x.u = load(std::uint32_t{}); break;
    case ValueType::I32: x.i = load(std::int32_t{}); break;
    case ValueType::U64: x.u = load(std::uint64_t{}); break;
    case ValueType::I64: x.i = load(std::int64_t{}); break;
    case ValueType::F32: x.f = load(float{}); break;
    case ValueType::F64: x.f = load(double{}); break;
    case ValueType::Bool: x.b = load(std::uint8_t{}) == 1; break;
    case ValueType::String:
    case ValueType::Array: break;
  }
  return x;
}

std::string_view Value::string_at(std::size_t k) const { return in_place ? strings[k] : std::string_view(items[k].s); }

bool Value::is_unsigned() const {
  return type == ValueType::U8 || type == ValueType::U16 || type == ValueType::U32 || type == ValueType::U64;
}
bool Value::is_signed() const {
  return type == ValueType::I8 || type == ValueType::I16 || type == ValueType::I32 || type == ValueType::I64;
}

std::expected<Gguf, Error> Gguf::read(Bytes bytes) {
  Gguf g;
  g.bytes_ = std::move(bytes);
  GgufCursor c(g.bytes_.data(), g.bytes_.size());
  std::uint32_t magic;
  if (!c.read(magic) || magic != kGgufMagic) return std::unexpected(gguf_error("not a GGUF file"));
  if (!c.read(g.version_)) return std::unexpected(gguf_error("truncated header"));
  if (g.version_ != 2 && g.version_ != 3)
    return std::unexpected(gguf_error("unsupported version " + std::to_string(g.version_)));
  std::uint64_t n_tensors, n_kv;
  if (!c.read(n_tensors) || !c.read(n_kv)) return std::unexpected(gguf_error("truncated header"));
  // A key-value pair takes at least 12 bytes, a tensor description 24.
  if (n_kv > c.left() / 12) return std::unexpected(gguf_error("metadata count passes the end of the file"));
  if (n_kv > kMaxKeys) return std::unexpected(too_much_metadata("has " + std::to_string(n_kv) + " keys"));
  g.metadata_.reserve(static_cast<std::size_t>(n_kv));
  std::unordered_set<std::string> seen;
  MetaBudget budget;
  for (std::uint64_t k = 0; k < n_kv; ++k) {
    MetaEntry e;
    std::uint32_t type;
    if (!c.read_string(e.key) || !c.read(type)) return std::unexpected(gguf_error("metadata runs past the end of the file"));
    if (!known_value_type(type)) return std::unexpected(gguf_error("unknown metadata type " + std::to_string(type)));
    auto v = read_value(c, static_cast<ValueType>(type), 0, budget);
    if (!v) return std::unexpected(v.error());
    if (c.pos() > kMaxMetadataBytes)
      return std::unexpected(too_much_metadata("takes " + std::to_string(c.pos() >> 20) + " MB"));
    if (!seen.insert(e.key).second) return std::unexpected(gguf_error("duplicate key " + e.key));
    e.value = std::move(*v);
    g.metadata_.push_back(std::move(e));
  }
  if (const Value* a = g.find("general.alignment")) {
    if (!a->is_unsigned()) return std::unexpected(gguf_error("general.alignment is not an unsigned integer"));
    if (a->u == 0 || !std::has_single_bit(a->u) || a->u > (1u << 30))
      return std::unexpected(gguf_error("general.alignment is not a power of two"));
    g.alignment_ = a->u;
  }
  if (n_tensors > c.left() / 24) return std::unexpected(gguf_error("tensor count passes the end of the file"));
  if (n_tensors > kMaxTensors)
    return std::unexpected(gguf_error(std::to_string(n_tensors) + " tensors are more than a model may have"));
  g.tensors_.reserve(static_cast<std::size_t>(n_tensors));
  std::unordered_set<std::string> names;
  for (std::uint64_t k = 0; k < n_tensors; ++k) {
    TensorInfo t;
    std::uint32_t n_dims, type;
    if (!c.read_string(t.name) || !c.read(n_dims)) return std::unexpected(gguf_error("tensor descriptions truncated"));
    if (n_dims == 0 || n_dims > kMaxDims)
      return std::unexpected(gguf_error("tensor " + t.name + " has " + std::to_string(n_dims) + " dimensions"));
    t.dims.resize(n_dims);
    std::uint64_t elements = 1;
    for (auto& d : t.dims) {
      if (!c.read(d)) return std::unexpected(gguf_error("tensor descriptions truncated"));
      if (d == 0 || mul_overflows(elements, d, elements))
        return std::unexpected(gguf_error("tensor " + t.name + " has a bad shape"));
    }
    if (!c.read(type) || !c.read(t.offset)) return std::unexpected(gguf_error("tensor descriptions truncated"));
    if (!type_traits(type)) return std::unexpected(gguf_error("tensor " + t.name + " has unknown type " + std::to_string(type)));
    t.type = static_cast<TensorType>(type);
    t.elements = elements;
    auto rb = row_bytes(t.type, t.dims[0]);
    if (!rb) return std::unexpected(gguf_error("tensor " + t.name + " rows are not whole blocks"));
    std::uint64_t total;
    if (mul_overflows(*rb, elements / t.dims[0], total) || total > g.bytes_.size())
      return std::unexpected(gguf_error("tensor " + t.name + " is larger than the file"));
    t.byte_size = static_cast<std::size_t>(total);
    if (t.offset % g.alignment_ != 0) return std::unexpected(gguf_error("tensor " + t.name + " is not aligned"));
    if (!names.insert(t.name).second) return std::unexpected(gguf_error("duplicate tensor " + t.name));
    g.tensors_.push_back(std::move(t));
  }
  std::uint64_t data_start = (c.pos() + g.alignment_ - 1) / g.alignment_ * g.alignment_;
  if (data_start > g.bytes_.size() && !g.tensors_.empty()) return std::unexpected(gguf_error("no tensor data"));
  for (auto& t : g.tensors_) {
    std::uint64_t begin;
    if (__builtin_add_overflow(data_start, t.offset, &begin) || begin > g.bytes_.size() ||
        t.byte_size > g.bytes_.size() - begin)
      return std::unexpected(gguf_error("tensor " + t.name + " passes the end of the file"));
    t.data = g.bytes_.data() + begin;
  }
  return g;
}

const Value* Gguf::find(std::string_view key) const {
  for (const auto& e : metadata_)
    if (e.key == key) return &e.value;
  return nullptr;
}

const TensorInfo* Gguf::tensor(std::string_view name) const {
  for (const auto& t : tensors_)
    if (t.name == name) return &t;
  return nullptr;
}

void Gguf::set(std::string key, Value value) {
  for (auto& e : metadata_)
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  metadata_.push_back(MetaEntry{std::move(key), std::move(value)});
}

std::expected<std::uint64_t, Error> Gguf::get_uint(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) return std::unexpected(gguf_error("missing " + std::string(key)));
  if (v->is_unsigned()) return v->u;
  if (v->is_signed() && v->i >= 0) return static_cast<std::uint64_t>(v->i);
  return std::unexpected(gguf_error(std::string(key) + " is not a non-negative integer"));
}

std::expected<double, Error> Gguf::get_float(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) return std::unexpected(gguf_error("missing " + std::string(key)));
  if (v->is_float()) return v->f;
  return std::unexpected(gguf_error(std::string(key) + " is not a float"));
}

std::expected<std::string, Error> Gguf::get_string(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) return std::unexpected(gguf_error("missing " + std::string(key)));
  if (v->type == ValueType::String) return v->s;
  return std::unexpected(gguf_error(std::string(key) + " is not a string"));
}

namespace {

template <class T>
void put_le(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

void put_gguf_string(std::vector<std::uint8_t>& out, std::string_view s) {
  put_le<std::uint64_t>(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

void put_value(std::vector<std::uint8_t>& out, const Value& v) {
  switch (v.type) {
    case ValueType::U8: put_le(out, static_cast<std::uint8_t>(v.u)); break;
    case ValueType::I8: put_le(out, static_cast<std::int8_t>(v.i)); break;
    case ValueType::U16: put_le(out, static_cast<std::uint16_t>(v.u)); break;
    case ValueType::I16: put_le(out, static_cast<std::int16_t>(v.i)); break;
    case ValueType::U32: put_le(out, static_cast<std::uint32_t>(v.u)); break;
    case ValueType::I32: put_le(out, static_cast<std::int32_t>(v.i)); break;
    case ValueType::U64: put_le(out, v.u); break;
    case ValueType::I64: put_le(out, v.i); break;
    case ValueType::F32: put_le(out, static_cast<float>(v.f)); break;
    case ValueType::F64: put_le(out, v.f); break;
    case ValueType::Bool: put_le<std::uint8_t>(out, v.b ? 1 : 0); break;
    case ValueType::String: put_gguf_string(out, v.s); break;
    case ValueType::Array:
      put_le(out, static_cast<std::uint32_t>(v.element));
      put_le<std::uint64_t>(out, v.size());
      if (!v.in_place) {
        for (const auto& item : v.items) put_value(out, item);
      } else if (v.element == ValueType::String) {
        for (auto item : v.strings) put_gguf_string(out, item);
      } else {
        out.insert(out.end(), v.raw, v.raw + v.count * min_value_bytes(v.element));
      }
      break;
  }
}

}  // namespace

void GgufWriter::set(std::string key, Value value) {
  for (auto& e : metadata_)
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  metadata_.push_back(MetaEntry{std::move(key), std::move(value)});
}

void GgufWriter::add_tensor(std::string name, std::vector<std::uint64_t> dims, TensorType type,
                            std::vector<std::uint8_t> data) {
  tensors_.push_back(Pending{std::move(name), std::move(dims), type, std::move(data)});
}

std::vector<std::uint8_t> GgufWriter::finish() const {
  std::uint64_t alignment = 32;
  for (const auto& e : metadata_)
    if (e.key == "general.alignment" && e.value.is_unsigned() && e.value.u != 0) alignment = e.value.u;
  auto align_up = [alignment](std::uint64_t n) { return (n + alignment - 1) / alignment * alignment; };
  std::vector<std::uint8_t> out;
  put_le(out, kGgufMagic);
  put_le<std::uint32_t>(out, 3);
  put_le<std::uint64_t>(out, tensors_.size());
  put_le<std::uint64_t>(out, metadata_.size());
  for (const auto& e : metadata_) {
    put_gguf_string(out, e.key);
    put_le(out, static_cast<std::uint32_t>(e.value.type));
    put_value(out, e.value);
  }
  std::uint64_t offset = 0;
  for (const auto& t : tensors_) {
    put_gguf_string(out, t.name);
    put_le<std::uint32_t>(out, static_cast<std::uint32_t>(t.dims.size()));
    for (auto d : t.dims) put_le(out, d);
    put_le(out, static_cast<std::uint32_t>(t.type));
    put_le(out, offset);
    offset = align_up(offset + t.data.size());
  }
  out.resize(static_cast<std::size_t>(align_up(out.size())), 0);
  for (const auto& t : tensors_) {
    out.insert(out.end(), t.data.begin(), t.data.end());
    out.resize(static_cast<std::size_t>(align_up(out.size())), 0);
  }
  return out;
}

}  // namespace inference
