// Note bundles from anywhere: a bundle the reader accepts is saved again and
// that bundle reads back.
#include <cstdint>
#include <cstdlib>

#include <office/notes/io.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace io = office::notes::io;
  auto ws = io::import_note(office::notes::model::Bytes(data, data + size));
  if (!ws) return 0;
  auto saved = io::export_note(*ws);
  if (!saved) std::abort();
  auto again = io::import_note(*saved);
  if (!again || again->notebooks.size() != ws->notebooks.size() || again->assets.metas != ws->assets.metas)
    std::abort();
  return 0;
}
