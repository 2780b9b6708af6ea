// A file from the drive or a contact: its name from a small table (the first
// byte picks it), its bytes from the fuzzer. The registry gives a document
// or a clear error, never a crash or a hang; an editable document it opened
// saves under the same name into bytes it opens again, and every document
// it opened becomes its host's payload.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <office/apps.hpp>
#include <office_ui/hosts/prepared_open.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kNames[] = {
      "a.docx", "A.TXT", "notes.md", "t.csv", "b.json", "x.xlsx", "d.pptx", "n.note",
      "p.png",  "v.mp4", "s.wav",    "f.pdf", "README", "tar.gz", "dir/",   "x.",
  };
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  const auto registry = office::apps::AppRegistry::builtin();
  auto opened = registry.open(name, bytes);
  if (!opened) {
    if (opened.error().text().empty()) std::abort();
    return 0;
  }
  if (opened->document.kind() != opened->kind) std::abort();
  if (opened->document.as_media() != nullptr) {
    if (opened->document.as_media()->bytes != bytes) std::abort();
  } else {
    auto saved = registry.save(name, opened->document);
    if (!saved) std::abort();
    if (!registry.open(name, *saved)) std::abort();
  }
  auto prepared = office_ui::hosts::PreparedOpen::from_open(name, bytes, std::move(opened->document), std::nullopt);
  if (!prepared && prepared.error().empty()) std::abort();
  return 0;
}
