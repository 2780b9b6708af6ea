// Archives of any origin reach the ZIP volume: whatever the bytes, opening
// either fails with a volume error or gives a volume whose walks, search and
// reads all end with a result or an error, never a crash or a read past
// what an entry declares; every shown name is one component shown once in
// its folder, and every shown file is found under its shown path.
#include <cstdint>
#include <cstdlib>
#include <set>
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
    // Every folder the walk found lists.
    if (!listing) std::abort();
    std::set<std::string> names;
    for (const auto& e : *listing) {
      // A shown name is one plain component, shown once in its folder.
      if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find_first_of("/\\") != std::string::npos)
        std::abort();
      if (!names.insert(e.name).second) std::abort();
      if (e.is_dir || !e.size || *e.size > kReadLimit) continue;
      // A shown file reads back under its shown path: its content, or a
      // reason other than "not found", and never more than it declares.
      auto bytes = v.read(join_path(folder, e.name));
      if (!bytes && bytes.error().kind == VolumeErrorKind::NotFound) std::abort();
      if (bytes && bytes->size() != *e.size) std::abort();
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
