// Schema files and stamps arrive from remotes: reading them must never crash,
// and whatever reads must write back to text that reads to the same schema.
// The same holds for schemas read from SDL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db_core/bootstrap.hpp"
#include "db_core/schema.hpp"
#include "db_core/schema_sdl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto schema = db_core::Schema::from_json_str(text)) {
    auto again = db_core::Schema::from_json_str(schema->to_json_pretty());
    if (!again || !(*again == *schema)) std::abort();
  }
  if (auto stamp = db_core::SchemaVersionFile::from_json_str(text)) {
    auto again = db_core::SchemaVersionFile::from_json_str(stamp->to_json_pretty());
    if (!again || !(*again == *stamp)) std::abort();
  }
  if (auto schema = db_core::from_sdl(text)) {
    auto again = db_core::Schema::from_json_str(schema->to_json_pretty());
    if (!again || !(*again == *schema)) std::abort();
  }
  return 0;
}
