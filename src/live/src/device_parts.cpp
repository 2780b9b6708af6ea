/*
 * Cuts a device-pairing frame that is too long for one message into numbered JSON parts with
 * base64 data, and joins such parts again on the receiving side. split_frame makes the parts;
 * PartsAssembler::take accepts them one at a time, strictly in index order, and returns the whole
 * frame with the last one. The assembler gathers a single message at a time. A malformed or
 * out-of-order part drops what it has gathered, and assembly then starts again only with a part of
 * index 0.
 */
#include "quarn_live/device_parts.hpp"

#include <support/encoding.hpp>
#include <support/json.hpp>

namespace quarn_live::device_pair {

namespace {

std::optional<std::uint64_t> count_member(const support::Json& v, std::string_view key) {
  const support::Json* m = v.find(key);
  if (m == nullptr) return std::nullopt;
  if (m->is_uint()) return m->as_uint();
  if (m->is_int() && m->as_int() >= 0) return static_cast<std::uint64_t>(m->as_int());
  return std::nullopt;
}

std::optional<support::Json> parts_envelope(std::string_view text) {
  // A part is one data-channel message: anything larger is not one of ours.
  if (text.size() > 64 * 1024) return std::nullopt;
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const support::Json* kind = parsed->find("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != kPartsKind) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::vector<std::string> split_frame(std::string_view frame, std::string_view id) {
  if (frame.size() <= kMaxWholeFrame) return {std::string(frame)};
  // Rounds up so that a short tail gets its own part: with parts of 10 bytes, a frame of 25 gives
  // (25 + 9) / 10 = 3, the last holding 5.
  const std::size_t count = (frame.size() + kPartBytes - 1) / kPartBytes;
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view slice = frame.substr(i * kPartBytes, kPartBytes);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(slice.data());
    // The data is base64 because a cut may fall inside a multi-byte UTF-8 character, and a JSON
    // string cannot carry half of one.
    support::Json part = support::Json::object({{"kind", std::string(kPartsKind)},
                                                {"id", std::string(id)},
                                                {"index", static_cast<std::uint64_t>(i)},
                                                {"count", static_cast<std::uint64_t>(count)},
                                                {"data", support::base64_encode({bytes, slice.size()})}});
    out.push_back(part.dump());
  }
  return out;
}

bool is_parts_envelope(std::string_view text) { return parts_envelope(text).has_value(); }

void PartsAssembler::reset() {
  id_.clear();
  next_ = 0;
  count_ = 0;
  // Swapping with an empty string gives the buffer's memory back; clear() could keep its capacity.
  std::string().swap(bytes_);
}

std::optional<std::string> PartsAssembler::take(std::string_view text) {
  auto part = parts_envelope(text);
  if (!part) {
    reset();
    return std::nullopt;
  }
  const support::Json* id = part->find("id");
  const support::Json* data = part->find("data");
  const std::uint64_t kNone = ~std::uint64_t{0};
  const std::uint64_t index = count_member(*part, "index").value_or(kNone);
  const std::uint64_t count = count_member(*part, "count").value_or(kNone);
  // The upper limit on count refuses a message that could not fit kMaxAssembled before any of its
  // bytes are kept.
  const bool readable = id != nullptr && id->is_string() && !id->as_string().empty() && data != nullptr &&
                        data->is_string() && count != kNone && count >= 1 && index < count &&
                        count <= (kMaxAssembled + kPartBytes - 1) / kPartBytes;
  if (!readable) {
    reset();
    return std::nullopt;
  }
  if (index == 0) {
    // The start of a message: whatever was in progress is not finished and
    // never will be.
    reset();
    id_ = id->as_string();
    count_ = count;
  } else if (id_ != id->as_string() || index != next_ || count != count_) {
    reset();
    return std::nullopt;
  }
  auto bytes = support::base64_decode(data->as_string());
  if (!bytes || bytes->size() > kPartBytes || bytes_.size() + bytes->size() > kMaxAssembled) {
    reset();
    return std::nullopt;
  }
  bytes_.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  next_ = index + 1;
  // An empty result means either "more to come" or "dropped". With count 3, indexes 0 and 1 return
  // nothing and index 2 returns the frame.
  if (next_ < count_) return std::nullopt;
  std::string whole = std::move(bytes_);
  reset();
  return whole;
}

}  // namespace quarn_live::device_pair
