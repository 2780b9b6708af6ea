// What the other device sends while two devices pair: parts of large frames,
// the frames themselves and the reactions they ask of the screen. Each line
// of the input is one received text. Nothing may crash or hang; an assembled
// frame never exceeds its bound; a reaction's snapshot is JSON again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quarn_live/device_parts.hpp>
#include <support/json.hpp>

#include "device_pair/device_pair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dp = quarn_app::device_pair;
  namespace parts = quarn_live::device_pair;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  parts::PartsAssembler assembler;
  auto react = [](std::string_view text) {
    if (auto frame = dp::parse_frame(text)) {
      if (!frame->is_object()) std::abort();
      (void)dp::strip_pair_secrets(*frame);
    }
    if (auto r = dp::read_reaction(text)) {
      if (!support::parse_json(r->snapshot)) std::abort();
    }
  };
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    react(line);
    if (auto whole = assembler.take(line)) {
      if (whole->size() > parts::kMaxAssembled) std::abort();
      react(*whole);
    }
    start = end + 1;
  }
  // A frame cut into parts comes back whole.
  const std::string text(input);
  parts::PartsAssembler again;
  std::optional<std::string> whole;
  for (const std::string& part : parts::split_frame(text, "fuzz")) whole = again.take(part);
  if (text.size() > parts::kMaxWholeFrame && (!whole || *whole != text)) std::abort();
  return 0;
}
