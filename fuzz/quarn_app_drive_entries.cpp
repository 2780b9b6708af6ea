// Drive entries arrive from other devices through the mailbox: any array of
// rows read as entries lists and walks without failing, every listed name
// is one path component, and the folder tree starts at its root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "drive/volume.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = support::parse_json(text);
  if (!rows || !rows->is_array()) return 0;
  std::vector<quarn_client::drive::DriveEntry> entries;
  for (const support::Json& row : rows->items()) {
    if (auto e = quarn_client::drive::DriveEntry::from_json(row)) entries.push_back(std::move(*e));
  }
  for (std::string_view dir : {std::string_view(), std::string_view("a"), std::string_view("a/b")}) {
    for (const auto& e : quarn_app::drive::listing_of(entries, dir)) {
      if (e.is_dir && e.name.find('/') != std::string::npos) std::abort();
      if (!e.is_dir && !e.size) std::abort();
    }
    const auto tree = quarn_app::drive::tree_of(entries, dir);
    if (tree.empty() || tree.front() != dir) std::abort();
  }
  (void)quarn_client::drive::breakdown_of(entries);
  return 0;
}
