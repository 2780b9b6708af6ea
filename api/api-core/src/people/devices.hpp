#pragma once
// A contact's devices, kept as one JSON array text on its row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace api_core::people {

struct PeerDevice {
  std::string id;
  std::string label;
  std::string platform;
  std::string onion_address;
  std::int64_t created_at = 0;
  std::int64_t last_seen_at = 0;
  std::string retired_profile_id;
  bool operator==(const PeerDevice&) const = default;
};

// How far a device's last-seen stamp must have moved before it is written
// again: every write is a commit, pushed to the remote and fetched by every
// contact, so a device seen all day long costs a write each ten minutes.
inline constexpr std::int64_t kLastSeenStepMs = 10 * 60 * 1000;
// Whether a stamp seen at `fresh` replaces the stored one.
bool last_seen_moves(std::int64_t stored, std::int64_t fresh);

// The stored column: anything but a well-formed array of devices reads as none.
std::vector<PeerDevice> parse_peer_devices(std::string_view text);
// One device received from elsewhere; nothing without a text id.
std::optional<PeerDevice> device_from_json(const support::Json& value);
// The id a contact's listing gives the device it makes from the contact's
// own address while the contact has none ("legacy-" and the contact's id).
inline constexpr std::string_view kStandInPrefix = "legacy-";
// Adds the device or updates the one of its id. A real device at the onion
// of such a stand-in takes its place: the stand-in was the same device,
// known only by its address until it said who it is.
void merge_peer_device(std::vector<PeerDevice>& list, PeerDevice device);
support::Json peer_device_to_json(const PeerDevice& device);
std::string peer_devices_json(const std::vector<PeerDevice>& list);

}  // namespace api_core::people
