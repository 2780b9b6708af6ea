/*
 * Reads and writes tensor files laid out as an 8-byte little-endian header length, a JSON header
 * and one block of raw tensor bytes. Reading checks every tensor entry against that block before
 * it keeps a pointer into it, then builds an index sorted by name that later lookups bisect.
 * Loading goes through that index and widens the 16-bit float types to 32 bits. Writing lays the
 * tensors back to back in the order of the entry list, with a callback filling in the bytes of one
 * tensor at a time.
 */
#include "inference/safetensors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "inference/types.hpp"
#include "support/json.hpp"

namespace inference {

namespace {

Error fail(std::string m) { return Error{"safetensors: " + std::move(m)}; }

struct DtypeName {
  StDtype type;
  std::string_view name;
  std::size_t bytes;
};
// Parsing, sizing and naming all read this one table. A type without a row would be refused by
// name, counted as one byte and printed as F32.
constexpr DtypeName kDtypes[] = {
    {StDtype::F16, "F16", 2},    {StDtype::BF16, "BF16", 2},       {StDtype::F32, "F32", 4},
    {StDtype::F64, "F64", 8},    {StDtype::F8_E4M3, "F8_E4M3", 1}, {StDtype::F8_E5M2, "F8_E5M2", 1},
    {StDtype::Bool, "BOOL", 1},  {StDtype::U8, "U8", 1},           {StDtype::I8, "I8", 1},
    {StDtype::I16, "I16", 2},    {StDtype::U16, "U16", 2},         {StDtype::I32, "I32", 4},
    {StDtype::U32, "U32", 4},    {StDtype::I64, "I64", 8},         {StDtype::U64, "U64", 8},
};

std::optional<StDtype> dtype_of(std::string_view s) {
  for (const auto& d : kDtypes)
    if (d.name == s) return d.type;
  return std::nullopt;
}

// Offsets are running sums counted from the start of the data block, not of the file: a first F32
// tensor of shape [2, 3] gets [0, 24] and the next begins at 24. The bytes must therefore be
// written in entry order.
std::string header_json(const std::vector<StEntry>& entries) {
  support::Json h = support::Json::object();
  std::size_t offset = 0;
  for (const auto& e : entries) {
    std::size_t n = st_dtype_bytes(e.dtype);
    for (auto d : e.shape) n *= d;
    support::Json shape = support::Json::array();
    for (auto d : e.shape) shape.push_back(support::Json(static_cast<unsigned long long>(d)));
    h.push(e.name, support::Json::object({{"dtype", std::string(st_dtype_name(e.dtype))},
                                          {"shape", std::move(shape)},
                                          {"data_offsets", support::Json::array({support::Json(static_cast<unsigned long long>(offset)),
                                                                                 support::Json(static_cast<unsigned long long>(offset + n))})}}));
    offset += n;
  }
  // JSON allows trailing spaces, and padding to a multiple of 8 also starts the data at one: a
  // 61-byte text grows to 64, so the data begins at byte 72.
  std::string text = h.dump();
  while (text.size() % 8 != 0) text.push_back(' ');
  return text;
}

std::size_t entry_bytes(const StEntry& e) {
  std::size_t n = st_dtype_bytes(e.dtype);
  for (auto d : e.shape) n *= d;
  return n;
}

}  // namespace

std::size_t st_dtype_bytes(StDtype t) {
  for (const auto& d : kDtypes)
    if (d.type == t) return d.bytes;
  return 1;
}

std::string_view st_dtype_name(StDtype t) {
  for (const auto& d : kDtypes)
    if (d.type == t) return d.name;
  return "F32";
}

// F64 and the 8-bit floats count as non-float here, because load_f32_into has conversions for just
// these three types.
bool st_is_float(StDtype t) { return t == StDtype::F16 || t == StDtype::BF16 || t == StDtype::F32; }

std::expected<Safetensors, Error> Safetensors::read(Bytes bytes) {
  if (bytes.size() < 8) return std::unexpected(fail("shorter than its header length"));
  std::uint64_t hlen = 0;
  // Built from the highest byte down, so the result does not depend on the host's byte order.
  for (int i = 7; i >= 0; --i) hlen = (hlen << 8) | bytes.data()[i];
  if (hlen > kMaxHeader) return std::unexpected(fail("header longer than 100 MiB"));
  // The subtraction cannot wrap, as inputs under 8 bytes were turned away above.
  if (hlen > bytes.size() - 8) return std::unexpected(fail("header runs past the file"));
  std::string_view text(reinterpret_cast<const char*>(bytes.data() + 8), static_cast<std::size_t>(hlen));
  auto json = support::parse_json(text);
  if (!json) return std::unexpected(fail("header is not JSON"));
  if (!json->is_object()) return std::unexpected(fail("header is not an object"));
  const std::uint8_t* data = bytes.data() + 8 + hlen;
  const std::size_t data_size = bytes.size() - 8 - static_cast<std::size_t>(hlen);

  Safetensors out;
  struct Range {
    std::size_t begin, end, index;
  };
  std::vector<Range> ranges;
  for (const auto& [name, v] : json->members()) {
    if (name == "__metadata__") {
      if (!v.is_object()) return std::unexpected(fail("metadata is not an object"));
      continue;
    }
    if (!v.is_object()) return std::unexpected(fail("tensor " + name + " is not an object"));
    const support::Json* dt = v.find("dtype");
    const support::Json* shape = v.find("shape");
    const support::Json* offs = v.find("data_offsets");
    if (dt == nullptr || !dt->is_string() || shape == nullptr || !shape->is_array() || offs == nullptr ||
        !offs->is_array() || offs->size() != 2)
      return std::unexpected(fail("tensor " + name + " lacks dtype, shape or offsets"));
    auto type = dtype_of(dt->as_string());
    if (!type) return std::unexpected(fail("tensor " + name + " has an unknown dtype " + dt->as_string()));
    StTensor t;
    t.name = name;
    t.dtype = *type;
    std::size_t elements = 1;
    for (const auto& d : shape->items()) {
      if (!d.is_uint()) return std::unexpected(fail("tensor " + name + " has a bad dimension"));
      std::uint64_t x = d.as_uint();
      // Holds the product to 2^48 elements, so multiplying by an element size of at most 8 cannot
      // wrap: at 2^40 elements a further dimension of 256 passes and 257 is refused. A zero
      // dimension makes the tensor empty, and an empty shape counts as one element.
      if (x != 0 && elements > (std::size_t{1} << 48) / x) return std::unexpected(fail("tensor " + name + " too large"));
      elements *= static_cast<std::size_t>(x);
      t.shape.push_back(static_cast<std::size_t>(x));
    }
    const auto& o = offs->items();
    if (!o[0].is_uint() || !o[1].is_uint()) return std::unexpected(fail("tensor " + name + " has bad offsets"));
    std::uint64_t b = o[0].as_uint(), e = o[1].as_uint();
    // Testing b > e first keeps the subtraction in the length check from wrapping.
    if (b > e || e > data_size) return std::unexpected(fail("tensor " + name + " lies outside the data"));
    if (e - b != elements * st_dtype_bytes(t.dtype))
      return std::unexpected(fail("tensor " + name + "'s length does not match its shape"));
    t.elements = elements;
    t.data = data + b;
    t.byte_size = static_cast<std::size_t>(e - b);
    // The index is the slot the tensor is about to take, so this must run before the push below.
    ranges.push_back({static_cast<std::size_t>(b), static_cast<std::size_t>(e), out.tensors_.size()});
    out.tensors_.push_back(std::move(t));
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // Empty tensors take no bytes and so overlap nothing.
  std::size_t end = 0, last = 0;
  bool any = false;
  // With ranges sorted by start, comparing each with the furthest end so far is enough: [0, 24]
  // and [24, 40] pass, [0, 24] and [16, 40] do not. Gaps between tensors are accepted.
  for (const auto& r : ranges) {
    if (r.begin == r.end) continue;
    if (any && r.begin < end)
      return std::unexpected(fail("tensors " + out.tensors_[last].name + " and " + out.tensors_[r.index].name + " overlap"));
    if (!any || r.end > end) {
      end = r.end;
      last = r.index;
    }
    any = true;
  }
  // Sorting indices leaves the tensors in header order. It also puts equal names side by side, so
  // comparing neighbours finds every duplicate.
  out.sorted_.resize(out.tensors_.size());
  for (std::size_t i = 0; i < out.sorted_.size(); ++i) out.sorted_[i] = i;
  std::sort(out.sorted_.begin(), out.sorted_.end(),
            [&](std::size_t a, std::size_t b) { return out.tensors_[a].name < out.tensors_[b].name; });
  for (std::size_t i = 1; i < out.sorted_.size(); ++i)
    if (out.tensors_[out.sorted_[i]].name == out.tensors_[out.sorted_[i - 1]].name)
      return std::unexpected(fail("tensor " + out.tensors_[out.sorted_[i]].name + " appears twice"));
  // The tensors already point into these bytes, so moving Bytes must leave its storage at the same
  // address.
  out.bytes_ = std::move(bytes);
  return out;
}

const StTensor* Safetensors::find(std::string_view name) const {
  // Gives the first name not less than the wanted one, which may be a different name or the end;
  // hence both tests below.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [&](std::size_t i, std::string_view n) { return tensors_[i].name < n; });
  if (it == sorted_.end() || tensors_[*it].name != name) return nullptr;
  return &tensors_[*it];
}

std::expected<FloatTensor, Error> Safetensors::load_f32(std::string_view name) const {
  const StTensor* t = find(name);
  if (t == nullptr || !st_is_float(t->dtype)) {
    // Nothing has been allocated yet. The empty buffer is never written, since the presence and
    // type checks in load_f32_into come before its size check and one of them fails here.
    auto r = load_f32_into(name, {});  // says which

    return std::unexpected(std::move(r.error()));
  }
  FloatTensor out;
  out.shape = t->shape;
  out.values.resize(t->elements);
  auto r = load_f32_into(name, out.values);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, Error> Safetensors::load_f32_into(std::string_view name, std::span<float> out) const {
  const StTensor* t = find(name);
  if (t == nullptr) return std::unexpected(fail("missing tensor " + std::string(name)));
  if (!st_is_float(t->dtype))
    return std::unexpected(fail("tensor " + std::string(name) + " is " + std::string(st_dtype_name(t->dtype)) +
                                ", not a float type"));
  // The size must match exactly; a larger buffer is refused too.
  if (out.size() != t->elements) return std::unexpected(fail("tensor " + std::string(name) + " does not fit its buffer"));
  const std::uint8_t* p = t->data;
  switch (t->dtype) {
    case StDtype::F32: std::memcpy(out.data(), p, t->byte_size); break;
    case StDtype::F16: halves_to_floats(p, out.data(), t->elements); break;
    case StDtype::BF16:
      for (std::size_t i = 0; i < t->elements; ++i) {
        std::uint16_t h;
        // Copied rather than dereferenced, because offsets in the file need not be aligned for
        // 16-bit reads.
        std::memcpy(&h, p + 2 * i, 2);
        out[i] = bf16_to_float(h);
      }
      break;
    default: break;
  }
  return {};
}

// The size after widening: F16 and BF16 tensors count twice their bytes in the file, and types
// that cannot be loaded as floats count nothing.
std::size_t Safetensors::f32_bytes() const {
  std::size_t n = 0;
  for (const auto& t : tensors_)
    if (st_is_float(t.dtype)) n += t.elements * 4;
  return n;
}

std::string safetensors_header(const std::vector<StEntry>& entries) {
  std::string text = header_json(entries);
  std::string out(8, '\0');
  std::uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + text;
}

std::vector<std::uint8_t> safetensors_bytes(const std::vector<StEntry>& entries,
                                            const std::function<void(std::size_t, std::span<std::uint8_t>)>& fill) {
  std::string head = safetensors_header(entries);
  std::vector<std::uint8_t> out(head.begin(), head.end());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t at = out.size();
    out.resize(at + entry_bytes(entries[i]));
    // The span is zeroed and exactly one tensor long. It is valid during this call only, as the
    // next resize may move the storage.
    fill(i, std::span<std::uint8_t>(out.data() + at, out.size() - at));
  }
  return out;
}

std::expected<void, Error> write_safetensors(const std::string& path, const std::vector<StEntry>& entries,
                                             const std::function<void(std::size_t, std::span<std::uint8_t>)>& fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fail("cannot create " + path));
  auto put = [&](const std::uint8_t* p, std::size_t n) {
    // A write may take fewer bytes than asked, so the loop advances by what was taken. An
    // interrupted call is retried, and zero progress counts as failure rather than looping
    // forever.
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  std::string head = safetensors_header(entries);
  bool ok = put(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  std::vector<std::uint8_t> buf;
  for (std::size_t i = 0; ok && i < entries.size(); ++i) {
    // Reusing one buffer keeps memory near the size of the largest tensor, and assign clears what
    // the previous one left.
    buf.assign(entry_bytes(entries[i]), 0);
    fill(i, buf);
    ok = put(buf.data(), buf.size());
  }
  // Closed even after a failed write, and its result counts because close can report a delayed
  // write error.
  if (::close(fd) != 0) ok = false;
  if (!ok) return std::unexpected(fail("cannot write " + path));
  return {};
}

}  // namespace inference
