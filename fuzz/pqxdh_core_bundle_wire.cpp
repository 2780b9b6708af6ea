// Contacts' published PQXDH bundles and the stored PQXDH key records come back
// as outside text: reading, decoding and verifying must never crash, and what
// reads must write back to a record that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pqxdh_core/keys.hpp"
#include "pqxdh_core/types.hpp"
#include "support/record.hpp"

namespace {

template <typename T>
void round_trip(std::string_view text) {
  auto value = support::from_json_text<T>(text);
  if (!value) return;
  auto again = support::from_json_text<T>(to_json(*value).dump());
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<pqxdh_core::PqxdhBundleWire>(text);
  round_trip<pqxdh_core::IdentityKeyPair>(text);
  round_trip<pqxdh_core::SignedPreKey>(text);
  round_trip<pqxdh_core::OneTimePreKey>(text);
  round_trip<pqxdh_core::PqPreKey>(text);

  auto wire = support::from_json_text<pqxdh_core::PqxdhBundleWire>(text);
  if (!wire) return 0;
  auto bundle = pqxdh_core::pqxdh_bundle_from_wire(*wire);
  if (!bundle) return 0;
  (void)pqxdh_core::verify_prekey_bundle(*bundle);
  // A decoded bundle encodes back to the same text, apart from the kind,
  // which every unknown value reads as "lastResort".
  pqxdh_core::PqxdhBundleWire back = pqxdh_core::pqxdh_bundle_to_wire(*bundle);
  back.pq_prekey_kind = wire->pq_prekey_kind;
  if (!(back == *wire)) std::abort();
  return 0;
}
