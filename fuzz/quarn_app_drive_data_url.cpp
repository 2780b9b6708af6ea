// A chat file's data URL is the sender's text: it decodes to the bytes of
// its first Base64 part or to nothing, and a decoded part encodes back to
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drive/save_to_drive.hpp"
#include "support/encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  auto bytes = quarn_app::drive::decode_data_url(url);
  if (!bytes) return 0;
  const auto comma = url.find(',');
  std::string_view part = url.substr(comma + 1);
  part = part.substr(0, part.find(','));
  if (support::base64_encode(*bytes) != part) std::abort();
  return 0;
}
