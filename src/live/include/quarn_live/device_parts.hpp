#pragma once
// Device-pairing frames larger than one data-channel message. A snapshot of a
// whole mailbox is far larger than the 64 KiB a data channel carries in one
// message, so a device frame over 60 KiB travels as ordered parts in an
// envelope of ours, {"kind":"quarnDeviceParts","id":…,"index":…,"count":…,
// "data":base64}, and is put together again before it is read as a frame.
// Only one message is assembled at a time; a part that does not continue it
// where it stands (another message, a repeat, a gap) drops it whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_live::device_pair {

inline constexpr std::string_view kPartsKind = "quarnDeviceParts";
// A frame up to this size goes as it is.
inline constexpr std::size_t kMaxWholeFrame = 60 * 1024;
// Bytes of the frame per part: their base64 and the envelope stay under 60 KiB.
inline constexpr std::size_t kPartBytes = 44 * 1024;
// The largest frame the parts may carry.
inline constexpr std::size_t kMaxAssembled = 64u * 1024 * 1024;

// The texts to send for one frame: the frame itself when it is small enough,
// otherwise its parts in order, under the given message id.
std::vector<std::string> split_frame(std::string_view frame, std::string_view id);

// Whether the text is a parts envelope at all (whatever its contents).
bool is_parts_envelope(std::string_view text);

class PartsAssembler {
 public:
  // Takes one parts envelope: the whole frame once its last part arrived,
  // nothing otherwise. Anything malformed drops the message in progress.
  std::optional<std::string> take(std::string_view text);
  bool assembling() const { return !id_.empty(); }

 private:
  void reset();
  std::string id_;
  std::uint64_t next_ = 0;
  std::uint64_t count_ = 0;
  std::string bytes_;
};

}  // namespace quarn_live::device_pair
