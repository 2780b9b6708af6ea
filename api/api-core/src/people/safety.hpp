#pragma once
// The short code two users compare to confirm each other's key material.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace api_core::people {

struct Identity {
  std::string_view public_key;
  std::string_view protocol_bundles;
};

std::array<std::uint8_t, 32> identity_digest(std::string_view public_key, std::string_view protocol_bundles);
// Six groups of five digits; the same whichever identity comes first.
std::string safety_number(Identity first, Identity second);

}  // namespace api_core::people
