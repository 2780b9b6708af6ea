#pragma once
// The safety number of two identities, for the screens that show it without
// asking the API (the device pairing compares two snapshots).
#include <string>
#include <string_view>

namespace api_core {

// Six groups of five digits; the same whichever identity comes first.
std::string safety_number_of(std::string_view first_public_key, std::string_view first_bundles,
                             std::string_view second_public_key, std::string_view second_bundles);

}  // namespace api_core
