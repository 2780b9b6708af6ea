// Archives of any origin reach the ZIP volume: whatever the bytes, opening
// either fails with a volume error or gives a volume whose walks, search and
// reads all end with a result or an error, never a crash or a read past
// what an entry declares.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/search.hpp"
#include "parlora_ui/volume/zip.hpp"

namespace {

using namespace parlora_ui::volume;

// Entries above this are listed but not read, to keep each input quick.
constexpr std::uint64_t kReadLimit = 1 << 20;

void exercise(const ZipVolume& v) {
  (void)v.list("");
  (void)v.read("");
  auto tree = list_tree(v, "");
  (void)search_entries(v, "a");
  if (!tree) return;
  for (const auto& folder : *tree) {
    auto listing = v.list(folder);
    if (!listing) continue;
    for (const auto& e : *listing) {
      if (e.name.find('/') != std::string::npos) std::abort();
      if (e.is_dir || !e.size || *e.size > kReadLimit) continue;
      auto bytes = v.read(join_path(folder, e.name));
      if (!bytes) continue;
      // A read gives what one listed entry of that name declares (the
      // first of two equal names wins), never more.
      bool declared = false;
      for (const auto& other : *listing)
        if (other.name == e.name && other.size == bytes->size()) declared = true;
      if (!declared) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes archive(data, data + size);
  auto v = ZipVolume::open("fuzz.zip", archive, std::nullopt);
  if (!v && v.error().text() == "password required") v = ZipVolume::open("fuzz.zip", archive, std::string("fuzz"));
  if (v) exercise(*v);
  return 0;
}
