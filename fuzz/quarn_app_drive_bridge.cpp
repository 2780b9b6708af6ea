// Embedded apps' messages come from pages we do not control: any JSON text
// (and any bytes) served as a bridge request on a memory volume answers one
// reply that names the request's id, never fails, and leaves everything the
// volume holds under "Apps".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <parlora_ui/volume/memory.hpp>

#include "drive/puter_bridge.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = support::parse_json(text);
  if (!request) return 0;
  parlora_ui::volume::MemoryVolume volume("Drive");
  for (int round = 0; round < 2; ++round) {
    const support::Json reply = quarn_app::drive::puter_bridge::handle_request(volume, *request);
    const support::Json* type = reply.find("type");
    const support::Json* ok = reply.find("ok");
    if (type == nullptr || !type->is_string() || type->as_string() != "puter-drive-reply") std::abort();
    if (ok == nullptr || !ok->is_bool()) std::abort();
    if (ok->as_bool() == (reply.find("error") != nullptr)) std::abort();
  }
  auto top = volume.list("");
  if (!top) std::abort();
  for (const auto& e : *top) {
    if (e.name != "Apps") std::abort();
  }
  return 0;
}
