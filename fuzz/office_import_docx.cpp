// DOCX bytes from anywhere: a document or a clear error, never a crash or
// a hang; a document read is never empty and what we write of it reads
// back with the same paragraph count.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <office/word/docx.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace od = office::docx;
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto doc = od::import_docx(bytes);
  if (!doc) {
    if (doc.error().message.empty()) std::abort();
    return 0;
  }
  if (doc->paragraphs.empty()) std::abort();
  auto written = od::export_docx(*doc, "");
  if (!written) std::abort();
  auto back = od::import_docx(*written);
  if (!back || back->paragraphs.size() != doc->paragraphs.size()) std::abort();
  return 0;
}
