#pragma once
// The live engine's shared picture of its links: the live ids, the working
// copy a round of the offers loop builds, the moves between the sets, the
// readers of a contact record and of this device's identity, and the
// out-of-band codes' comparisons. Everything here runs on the interface
// thread; the readers are pure and the lookups only ask the API.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <quarn_client/handle.hpp>
#include <support/json.hpp>
#include <ui_runtime/task.hpp>
#include <webrtc_core/chat.hpp>

namespace quarn_live {

using quarn_client::handle::ApiHandlePtr;
using support::Json;
using webrtc_core::HelloProfile;
template <typename T = void>
using Task = ui_runtime::Task<T>;

// Live ids are compared as byte strings (std::string's order is byte-wise).
using IdSet = std::set<std::string>;
using TriedDevices = std::map<std::string, std::vector<std::string>>;
using AppliedSignaling = std::map<std::string, std::string>;

// A pairing session whose peer is not known yet.
inline constexpr std::string_view kPairId = "__pair__";
// The device-pairing link.
inline constexpr std::string_view kDevicePairId = "__device__";
// A link to another device of the same user: this and the device id.
inline constexpr std::string_view kSelfPrefix = "self:";

struct LiveState {
  IdSet live, offered, connecting, failed;
  TriedDevices tried;
  AppliedSignaling applied;
  // Ids the round leaves alone (never stored).
  IdSet busy;
  friend bool operator==(const LiveState&, const LiveState&) = default;
};

void mark_failed(LiveState& state, const std::string& id);
void mark_connecting(LiveState& state, const std::string& id, std::string fingerprint);
IdSet reconcile_live_ids(const IdSet& a, const IdSet& b);
std::optional<std::string> live_id_after_finish(const std::optional<std::string>& resolved, const std::string& given,
                                                bool open);

// ---- contact records ----

// The text member, or the empty text.
std::string text_of(const Json& value, std::string_view key);
// A switch that is on unless its text reads "0", "off" or "false" (trimmed).
bool contact_flag_on(const Json& contact, std::string_view key);
// A switch that is off unless its text reads "1", "on" or "true" (trimmed).
bool contact_flag_off_default(const Json& contact, std::string_view key);
bool contact_has_peer_onion(const Json& contact);
// The "contacts" array of a GET "/contacts" answer (empty when missing), and
// the first whose "id" is that text.
const std::vector<Json>& contacts_of(const Json& answer);
const Json* find_contact(const Json& answer, std::string_view id);
// The device a link to the contact should go to: the smallest device id of
// its "peerDevices" that is not excluded; empty when there is none.
std::string target_device_of(const Json& contacts_answer, std::string_view contact_id,
                             const std::vector<std::string>& exclude);

// ---- this device and its contacts, through the API ----

Task<std::optional<std::string>> my_device_id(ApiHandlePtr api);
Task<std::optional<std::string>> my_profile_id(ApiHandlePtr api);
Task<std::string> contact_target_device(ApiHandlePtr api, std::string contact_id, std::vector<std::string> exclude);

// ---- codes ----

std::optional<std::string> bundle_to_string(const Json& bundle);
std::string bundle_qr_payload(std::string_view bundle_json);
bool is_own_code(std::string_view code, std::string_view own_bundle_json, std::string_view own_code);

// ---- the own hello, the cached peer profile, the pairing tabs ----

// The own hello profile from GET "/profile"; none when no profile reads.
Task<std::optional<HelloProfile>> hello_from_session(ApiHandlePtr api);
// POST "/peer/cache-profile"; the answer is not read.
Task<void> cache_hello_profile(ApiHandlePtr api, std::string git_url, HelloProfile profile);
inline constexpr std::string_view kOnionCodeOnLiveTab =
    "That's an Onion code. Switch to Onion, or copy the Pair now invite (starts with kq1:).";
inline constexpr std::string_view kLiveCodeOnOnionTab =
    "That's a Pair now code. Switch to Pair now, or copy the Onion invite (starts with on1:).";
std::optional<std::string> pairing_tab_mismatch(std::string_view code, bool onion_tab);

namespace device_pair {
// A JSON object whose "kind" is "quarnDevicePair"; nothing otherwise.
std::optional<Json> parse_frame(std::string_view text);
}  // namespace device_pair

}  // namespace quarn_live
