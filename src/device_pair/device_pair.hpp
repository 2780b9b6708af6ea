#pragma once
// Pairing two devices of one user and merging their mailboxes: the frames
// the two devices exchange on the device link, the snapshots they send each
// other, the preview and the agreement rule. The settings screen holds the
// state and runs these as tasks on the interface thread; requests go through
// the API handle, frames through the live engine's device link.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <api_core/app.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_live/device_parts.hpp>
#include <quarn_live/engine.hpp>
#include <quarn_live/state.hpp>
#include <support/json.hpp>
#include <ui_runtime/task.hpp>

namespace quarn_app::device_pair {

using support::Json;
template <typename T = void>
using Task = ui_runtime::Task<T>;
using Done = std::expected<void, std::string>;

// Both devices address each other under this key, never a contact's.
inline constexpr std::string_view kDeviceKey = quarn_live::kDevicePairId;
inline constexpr std::string_view kFrameKind = "quarnDevicePair";

// The frame of an operation: the payload object with "kind" and "op" set,
// compact, keys in byte order at every level. A payload that is not an
// object is written as it is.
std::string encode_frame(std::string_view op, Json payload);
// The one reader of device frames is the live engine's.
using quarn_live::device_pair::parse_frame;
// The snapshot without its two secret members (top level only).
Json strip_pair_secrets(Json value);

// One request to the local API, answered as the handle answers.
using Request = std::function<Task<api_core::Response>(std::string method, std::string path, Json body)>;
Request request_through(quarn_client::handle::ApiHandlePtr api);

// The device link as the sender sees it. Copies share `order`: the texts of
// one frame go out back to back, since the other side puts parts together
// one message at a time and drops both messages when two are interleaved
// (a snapshot sent on the link's opening and again on the other's arrival).
struct Link {
  std::function<Task<bool>()> open;
  std::function<Task<Done>(std::string text)> send;
  std::shared_ptr<ui_runtime::AsyncMutex> order = std::make_shared<ui_runtime::AsyncMutex>();
};
// The live engine's link for the device key.
Link engine_link(quarn_live::LiveEngine& engine);

// The link comes up after both codes were applied; a frame waits for it in
// steps of this length, at most this long.
inline constexpr std::int64_t kLinkStepMs = 200;
inline constexpr std::int64_t kLinkWaitMs = 20'000;
inline constexpr std::string_view kLinkTimedOut = "Timed out waiting for the data channel.";

// Encodes and sends one frame once the link is open, in parts when it is
// large; the link's failure, or kLinkTimedOut.
Task<Done> send_frame(Link link, std::string op, Json payload, std::int64_t wait_ms = kLinkWaitMs);

// This device's snapshot with its secrets: the snapshot route's, or built
// from the six listings when that route gives none; "profile: " and the
// answer when the profile cannot be read.
Task<std::expected<Json, std::string>> local_snapshot(Request request);
// The snapshot that may leave the device: never with its secrets.
Task<std::expected<Json, std::string>> sendable_snapshot(Request request);

// The paths of a preview answer's "conflicts", joined with ", ".
std::string conflicts_text(const Json& answer);
// Sends the own choice, then asks the API which local records the merge
// would replace: the conflicts text, or "preview: " and the answer.
Task<std::expected<std::string, std::string>> preview_choice(Request request, Link link, std::string remote_snapshot,
                                                             std::string my_choice);
// Each device names the survivor from its own side: they agree when one
// says "local" and the other "remote".
bool choices_agree(std::string_view mine, std::string_view other);
inline constexpr std::string_view kChoicesDiffer =
    "Both devices must choose the same surviving profile before anything is replaced.";
// A readable rendering of an answer body that names each value's JSON type.
std::string diagnostic(const Json& body);
// The JSON text, or an empty object when it is not JSON.
Json parse_or_empty(std::string_view text);
// What a received frame asks of the screen: its op, the survivor named
// (empty when missing or not text) and the snapshot as compact JSON ("{}"
// when missing); nothing for a text that is no frame or an op of no one.
struct Reaction {
  enum class Op : std::uint8_t { Snapshot, Choice, Confirm, Cancel };
  Op op = Op::Cancel;
  std::string survivor;
  std::string snapshot;
};
std::optional<Reaction> read_reaction(std::string_view text);
// The safety number of the own snapshot's and the other's identity.
std::string snapshot_safety_number(const Json& mine, const Json& theirs);

}  // namespace quarn_app::device_pair
