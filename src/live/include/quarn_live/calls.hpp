#pragma once
// Calls between contacts: the media of one call (started once, however many
// screens ask), the call frames, and what a change of the call controller
// means for the peer and the media. The call controller is the interface's;
// the application watches it and does what `call_transitions` says, so that
// the library's call screen (Accept, Decline, End) and the timers reach the
// peer without knowing of links.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/state/call_controller.hpp>

namespace quarn_live {

// The page's two video elements and the sides they play.
inline constexpr std::string_view kSelfVideoId = "quarn-self-video";
inline constexpr std::string_view kRemoteVideoId = "quarn-remote-video";
inline constexpr std::string_view kLocalSide = "local";
inline constexpr std::string_view kRemoteSide = "remote";
// What a failed media start shows, before the failure's own text.
inline constexpr std::string_view kMediaUnavailable = "Camera or microphone unavailable: ";
// How long a placed call rings at the caller before it ends unanswered.
inline constexpr std::int64_t kOutgoingRingMs = parlora_ui::call_spawn::kIncomingTimeoutMs;

// One thing the application does after the call controller changed.
struct CallAction {
  enum class Kind : std::uint8_t { OpenPage, SendAccept, SendReject, SendHangup, StartMedia, StopMedia };
  Kind kind = Kind::OpenPage;
  std::uint64_t contact = 0;  // the interface contact id of the call
  bool video = false;
  friend bool operator==(const CallAction&, const CallAction&) = default;
};

// What the change from `before` to `after` asks for. A call that rings here
// opens its page; one accepted here sends "callAccept" and starts the
// media; one that ends sends "callReject" when it never got past ringing
// here, else "callHangup", unless its end came from the peer
// (`ended_by_peer`), and its media stop either way.
std::vector<CallAction> call_transitions(const std::optional<parlora_ui::call_state::CurrentCall>& before,
                                         const std::optional<parlora_ui::call_state::CurrentCall>& after,
                                         bool ended_by_peer);

// After `kOutgoingRingMs` a placed call of `session` nobody accepted ends,
// recorded as the caller's own. Belongs to the application.
void spawn_outgoing_timeout(parlora_ui::CallControllerSignal calls, parlora_ui::AppStateSignal app,
                            std::uint64_t session);

// The interface contact whose API contact id is `api_id` (the first met).
std::optional<std::uint64_t> interface_contact(const std::map<std::uint64_t, std::string>& ids,
                                               std::string_view api_id);

}  // namespace quarn_live
