// Timestamps come from contacts and from clocks that may be wrong: every
// pair of 64-bit values gives two non-empty labels.
#include <cstdint>
#include <cstring>

#include "parlora_ui/data/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t ts = 0;
  std::int64_t now = 0;
  std::memcpy(&ts, data, size < 8 ? size : 8);
  if (size > 8) std::memcpy(&now, data + 8, size - 8 < 8 ? size - 8 : 8);
  const auto [time, day] = parlora_ui::data::time::format_message_labels(ts, now);
  if (time.empty() || day.empty()) __builtin_trap();
  if (parlora_ui::data::time::day_label(ts, now).empty()) __builtin_trap();
  return 0;
}
