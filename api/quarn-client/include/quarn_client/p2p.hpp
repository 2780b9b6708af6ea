#pragma once
// What the interface shows of a contact's peer-to-peer link, and two
// decisions of the signaling loop. Pure functions: no waiting, no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_client::p2p {

inline constexpr std::string_view kHintPending = "Waiting for peer profile\u2026";
inline constexpr std::string_view kHintUnreachable = "Could not reach the contact's mailbox";

// Whether the composer is disabled for a contact with this stored status:
// "failed", "unreachable" or "pending" once trimmed and lower-cased.
bool composer_blocked(std::string_view status);
// The hint under a disabled composer; none exactly when it is not blocked.
std::optional<std::string_view> composer_disabled_hint(std::string_view status);

// The status word the contact list shows: what the live engine knows now
// first ("Live", "Failed", "Connecting"), a stored link word it does not
// confirm as "Active", anything else as stored.
std::string overlay_contact_status(std::string_view status, bool live, bool connecting, bool failed);

// Identifies a signaling row's bundle, so one already applied is not applied
// again: the tag and the bundle's SDP, else the row's update time, else the
// whole bundle text.
std::string signaling_fingerprint(std::string_view tag, std::string_view bundle,
                                  std::optional<std::int64_t> updated_at);

// Whether an apply failed only because the bundle was applied before.
bool signaling_already_applied(std::string_view error);

}  // namespace quarn_client::p2p
