#pragma once
// TLS presentation-language encoding with the variable-length vector headers
// of MLS: a 1, 2 or 4 byte length whose top two bits give its size.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "mls_engine/error.hpp"

namespace mls_engine::codec {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { be(v, 2); }
  void u32(std::uint32_t v) { be(v, 4); }
  void u64(std::uint64_t v) { be(v, 8); }
  void raw(std::span<const std::uint8_t> b) {
    // A long piece (a message's body) is followed by a few small fields: the
    // room for them comes with it, or the first of them copies the whole
    // buffer into one twice its size.
    if (b.size() >= kLongPiece && out_.size() + b.size() > out_.capacity())
      out_.reserve(out_.size() + b.size() + kTailRoom);
    out_.insert(out_.end(), b.begin(), b.end());
  }
  // A length header; lengths of 2^30 and above cannot be written.
  void varint(std::uint64_t n);
  void opaque(std::span<const std::uint8_t> b) {
    varint(b.size());
    raw(b);
  }
  void opaque(std::string_view s) {
    opaque(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // A vector whose elements `body` writes; the header is put in front after.
  template <class F>
  void vector(F&& body) {
    Writer inner;
    body(inner);
    if (inner.too_long_) too_long_ = true;
    opaque(inner.out_);
  }
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& body) {
    if (v) {
      u8(1);
      body(*this, *v);
    } else {
      u8(0);
    }
  }
  bool ok() const { return !too_long_; }
  std::size_t size() const { return out_.size(); }
  // Overwrites four bytes written before, at `at`, with `v` big-endian.
  void patch_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }
  Result<Bytes> finish();

 private:
  static constexpr std::size_t kLongPiece = 64 * 1024;
  static constexpr std::size_t kTailRoom = 4096;
  void be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes out_;
  bool too_long_ = false;
};

// Reads with a sticky failure flag shared by every sub-reader made from it:
// after the first fault every read yields zero values, and the caller checks
// once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data), ok_(&own_ok_) {}
  // A copy would share the original's flag past its lifetime.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::uint8_t u8() { return static_cast<std::uint8_t>(be(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(be(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(be(4)); }
  std::uint64_t u64() { return be(8); }
  std::uint64_t varint();
  Bytes raw(std::size_t n);
  Bytes opaque() { return raw(static_cast<std::size_t>(varint())); }
  // Passes over `n` bytes without reading them out.
  void skip(std::size_t n) {
    if (!ok() || remaining() < n) set_fault();
    else pos_ += n;
  }
  // The contents of one vector, read by the caller element by element.
  Reader vector();
  // An optional's presence byte: 0 or 1, anything else is a fault.
  bool present();
  template <class T, class F>
  std::optional<T> optional(F&& read) {
    if (!present()) return std::nullopt;
    return read(*this);
  }
  // Reads a vector of elements with `read_one`, until its contents run out.
  template <class F>
  void each(F&& read_one) {
    Reader sub = vector();
    while (sub.ok() && !sub.empty()) read_one(sub);
  }

  bool empty() const { return pos_ >= data_.size(); }
  bool ok() const { return *ok_; }
  void set_fault() { *ok_ = false; }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
  std::size_t position() const { return pos_; }

 private:
  Reader(std::span<const std::uint8_t> data, bool* ok) : data_(data), ok_(ok) {}
  std::uint64_t be(int n);
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool own_ok_ = true;
  bool* ok_;
};

// Decodes one whole value: the reader must succeed and use every byte.
template <class T, class F>
Result<T> decode_all(std::span<const std::uint8_t> bytes, F&& read, const char* what) {
  Reader r(bytes);
  T value = read(r);
  if (!r.ok() || !r.empty()) return fail(ErrorKind::Decode, std::string("malformed ") + what);
  return value;
}

}  // namespace mls_engine::codec
