// Frames come from anyone who reaches this device's onion service: reading
// them must never crash, never return more than the limit, and what it returns
// must encode back to the bytes it came from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tor_core/frame.hpp"

namespace {
class BytesReader : public tor_core::stream::Reader {
 public:
  BytesReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  tor_core::Result<std::size_t> read_some(std::span<char> buffer) override {
    // Short reads of varying size, as a network gives them.
    std::size_t n = std::min({buffer.size(), size_ - offset_, std::size_t{1} + offset_ % 7});
    std::copy_n(reinterpret_cast<const char*>(data_) + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }
  std::size_t offset() const { return offset_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 4096;
  BytesReader reader(data, size);
  for (;;) {
    const std::size_t start = reader.offset();
    auto frame = tor_core::frame::read_frame(reader, kLimit);
    if (!frame) return 0;
    if (frame->size() > kLimit) std::abort();
    auto again = tor_core::frame::encode_frame_limited(*frame, kLimit);
    if (!again || *again != std::string(reinterpret_cast<const char*>(data) + start, reader.offset() - start)) std::abort();
  }
}
