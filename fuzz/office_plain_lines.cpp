// Any text as plain lines: one single-run paragraph per line with no line
// feed inside, and a document that saves as DOCX and reads back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <office/word/docx.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace od = office::docx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const office::model::Document doc = od::import_plain_lines(text);
  if (doc.paragraphs.empty()) std::abort();
  for (const auto& p : doc.paragraphs) {
    if (text.empty() ? !p.runs.empty() : p.runs.size() != 1) std::abort();
    for (const auto& r : p.runs)
      if (r.text.find('\n') != std::string::npos) std::abort();
  }
  auto written = od::export_docx(doc, "");
  if (!written) std::abort();
  auto back = od::import_docx(*written);
  if (!back || back->paragraphs.size() != doc.paragraphs.size()) std::abort();
  return 0;
}
