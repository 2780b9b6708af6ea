/*
 * Writes and reads the variable-length size headers that MLS puts before its vectors, with a
 * bounds check before bytes are read. A fault is only recorded, in too_long_ for a Writer or in
 * the flag a Reader shares with its sub-readers, so the caller has to test for it at the end.
 */
#include "codec.hpp"

namespace mls_engine::codec {

void Writer::varint(std::uint64_t n) {
  if (n < (1u << 6)) {
    u8(static_cast<std::uint8_t>(n));
  } else if (n < (1u << 14)) {
    // The top bits 01 mark a two-byte header: 100 becomes 0x4064.
    u16(static_cast<std::uint16_t>(0x4000 | n));
  } else if (n < (1u << 30)) {
    u32(static_cast<std::uint32_t>(0x80000000u | n));
  } else {
    // The flag makes finish() fail; the zero byte is only a filler.
    too_long_ = true;
    u8(0);
  }
}

Result<Bytes> Writer::finish() {
  if (too_long_) return fail(ErrorKind::Encode, "vector too long to encode");
  return take();
}

std::uint64_t Reader::be(int n) {
  if (!ok() || remaining() < static_cast<std::size_t>(n)) {
    set_fault();
    return 0;
  }
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | data_[pos_++];
  return v;
}

std::uint64_t Reader::varint() {
  if (!ok() || empty()) {
    set_fault();
    return 0;
  }
  const std::uint8_t prefix = data_[pos_] >> 6;
  if (prefix == 3) {
    set_fault();
    return 0;
  }
  const int size = 1 << prefix;
  // Bytes 0x40 0x64 have prefix 1, so two bytes are read as 0x4064 and masked to 100.
  std::uint64_t v = be(size);
  v &= (size == 1) ? 0x3f : (size == 2) ? 0x3fff : 0x3fffffff;
  // A length must use the shortest header that holds it.
  if ((size == 2 && v < (1u << 6)) || (size == 4 && v < (1u << 14))) {
    set_fault();
    return 0;
  }
  return v;
}

Bytes Reader::raw(std::size_t n) {
  if (!ok() || remaining() < n) {
    set_fault();
    return {};
  }
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return out;
}

Reader Reader::vector() {
  const auto n = static_cast<std::size_t>(varint());
  if (!ok() || remaining() < n) {
    set_fault();
    return Reader({}, ok_);
  }
  pos_ += n;
  return Reader(data_.subspan(pos_ - n, n), ok_);
}

bool Reader::present() {
  const std::uint8_t b = u8();
  if (b > 1) set_fault();
  return b == 1;
}

}  // namespace mls_engine::codec
