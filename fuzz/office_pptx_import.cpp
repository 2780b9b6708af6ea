// Any bytes as a PPTX file: an error with a text, or a deck that writes
// and reads back with as many slides.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <office/slides/pptx.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sl = office::slides;
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto r = sl::import_pptx_package(bytes);
  if (!r) {
    if (r.error().text().empty()) std::abort();
    return 0;
  }
  auto written = sl::export_pptx(r->deck, r->comments);
  if (!written) std::abort();
  auto back = sl::import_pptx_package(*written);
  if (!back) std::abort();
  if (back->deck.slides.size() != r->deck.slides.size()) std::abort();
  return 0;
}
