// Frames come from anyone who reaches this device's onion service: reading
// them must never crash, never return more than the limit, and what it returns
// must encode back to the bytes it came from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
  std::vector<std::string> frames;
  std::string failure;
  for (;;) {
    const std::size_t start = reader.offset();
    auto frame = tor_core::frame::read_frame(reader, kLimit);
    if (!frame) {
      failure = frame.error().message();
      break;
    }
    if (frame->size() > kLimit) std::abort();
    auto again = tor_core::frame::encode_frame_limited(*frame, kLimit);
    if (!again || *again != std::string(reinterpret_cast<const char*>(data) + start, reader.offset() - start)) std::abort();
    frames.push_back(std::move(*frame));
  }
  // A link reads through its buffered reader: the same frames, then the
  // same failure.
  BytesReader buffered_input(data, size);
  tor_core::frame::FrameReader buffered(buffered_input, kLimit);
  std::vector<std::string> got;
  for (;;) {
    auto status = buffered.read_frames(got);
    if (!status) {
      if (status.error().message() != failure) std::abort();
      break;
    }
  }
  if (got != frames) std::abort();
  return 0;
}
