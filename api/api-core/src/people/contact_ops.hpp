#pragma once
// Contact operations shared by the contact, peer and device routes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/context.hpp"
#include "api_core/error.hpp"
#include "people/devices.hpp"
#include "support/json.hpp"

namespace api_core::people {

// Reads a peer's published profile and answers its profile id.
ApiResult<std::string> fetch_peer_profile_id(Context& ctx, std::string_view peer_key, std::string_view url,
                                             std::string_view username, std::string_view token);
// Checks a stored contact again and records the outcome; answers its status.
ApiResult<std::string> verify_contact_by_id(Context& ctx, std::string_view id);
ApiResult<void> update_contact_fields(Database& db, std::string_view id, std::string_view profile_id,
                                      std::string_view status, std::optional<std::string> error);
// Stores the public key and protocol bundles of a contact's identity.
ApiResult<void> store_contact_keys(const Database& db, std::string_view id, std::string_view public_key,
                                   std::string_view bundles);

ApiResult<support::Json> load_contact(Context& ctx, std::string_view id);
ApiResult<support::Json> persist_contact_addresses(Context& ctx, std::string_view id,
                                                   const std::vector<people::PeerDevice>& devices,
                                                   std::optional<std::string> mailbox,
                                                   std::optional<std::string> public_key,
                                                   std::optional<std::string> bundles);
// The address a contact carries while its onion pairing is still open
// ("onion://pairing" or "onion:pairing", any ASCII case, blanks around): it
// names nobody, so it never becomes a device or a mailbox.
bool is_pairing_placeholder_url(std::string_view url);
// A device made from that address by a listing before the placeholder was
// recognised: an onion device whose address is "pairing".
bool is_pairing_placeholder_device(const PeerDevice& device);
std::optional<std::pair<std::string, std::string>> backfill_legacy_contact(std::string_view id,
                                                                           std::string_view git_url,
                                                                           std::string_view git_mailbox,
                                                                           std::string_view peer_devices);
// Rewrites legacy contacts; answers whether any row changed.
ApiResult<bool> backfill_contacts(Context& ctx);

// Writes this user's device row, creating it when it is new; times below 1
// become now.
ApiResult<support::Json> upsert_device(Context& ctx, const PeerDevice& device);
// A stored JSON array of profile ids; anything else reads as none.
std::vector<std::string> read_retired_ids(std::string_view text);

// What a contact's announced key material means next to what is stored.
enum class HelloTrust : std::uint8_t { Store, Match, Mismatch };
std::string_view trust_name(HelloTrust trust);
// The identity keys a contact publishes do not change when its prekeys are
// used or rotate, so only they decide.
HelloTrust hello_trust(std::string_view stored_key, std::string_view stored_bundles, std::string_view key,
                       std::string_view bundles);

}  // namespace api_core::people
