// Edit batches: the decoder must reject anything malformed with a reason,
// and the test DOM must apply or refuse any decoded batch without crashing.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ui_runtime/testing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto edits = ui_runtime::decode_batch(bytes);
  if (!edits && edits.error().empty()) std::abort();
  ui_runtime::testing::TestDom dom;
  auto r = dom.apply(bytes);
  if (!edits && r) std::abort();  // the DOM accepted what the decoder refused
  (void)dom.serialize();
  return 0;
}
