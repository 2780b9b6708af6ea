#pragma once
// The JSON text in which a cascade's result leaves the encryption subsystem:
// {"v":4,"scheme":"cascade","finalCiphertext":...,"outerParameters":...}, with
// "layers", "originalSize" and "finalSize" after them when they are set.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/cascade.hpp"
#include "crypto_core/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace crypto_cascade::wire {

inline constexpr std::uint32_t cascade_version = 4;
inline constexpr std::string_view cascade_scheme = "cascade";

struct CascadeWire {
  std::uint32_t v = cascade_version;
  std::string scheme{cascade_scheme};
  std::string final_ciphertext;  // base64
  std::string outer_parameters;  // base64 of the last layer's parameters, unframed
  std::vector<crypto_core::cascade::LayerMetadata> layers;  // left out when empty
  std::uint64_t original_size = 0;                          // left out when 0
  std::uint64_t final_size = 0;                             // left out when 0

  // Version 4, the two byte strings in base64; the layer records and sizes
  // are not carried, whatever the payload holds.
  static CascadeWire from_outer(const crypto_core::cascade::CascadedPayload& payload);

  friend bool operator==(const CascadeWire&, const CascadeWire&) = default;
};

// Compact JSON, members in the order above. Fails with "crypto failure" only
// when a text member cannot be written as JSON (it is not UTF-8).
crypto_core::Result<std::string> cascade_to_json(const CascadeWire& wire);
// The text of `cascade_to_json(CascadeWire::from_outer(payload))`, with the
// base64 written straight into it: sealed payloads are megabytes long.
std::string outer_to_json(const crypto_core::cascade::CascadedPayload& payload);

// True only for one JSON object whose "scheme" is the string "cascade" and
// whose "v" is the integer 4; other members are not looked at.
bool is_cascade_wire(std::string_view text);
// The same test on a value already parsed, for readers that go on to read it.
bool is_cascade_wire_value(const support::Json& value);

// The object or its positional form under the shared record rules. The values
// of "v" and "scheme" are not tested here: run `is_cascade_wire` first.
std::expected<CascadeWire, support::JsonError> read_cascade_wire(std::string_view text);
support::ReadResult read_value(const support::Json& v, CascadeWire& out);

}  // namespace crypto_cascade::wire
