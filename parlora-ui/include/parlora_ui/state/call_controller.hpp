#pragma once
// The call state the call screens and the entry handlers share: at most one
// current call, the session counter that tells stale timers apart, and the
// next call-history id.
#include <cstdint>
#include <optional>

#include "parlora_ui/data/models.hpp"

namespace parlora_ui::call_state {

enum class CallPhase : std::uint8_t { Calling = 0, Incoming = 1, Connecting = 2, Active = 3, Ended = 4 };

struct CurrentCall {
  std::uint64_t contact_id = 0;
  std::uint64_t session = 0;
  std::uint32_t elapsed_secs = 0;
  std::uint8_t phase = 0;  // CallPhase
  data::models::CallKind direction = data::models::CallKind::Outgoing;
  bool video = false;
  bool camera_on = false;
  bool mic_muted = false;
  bool speaker_on = false;
  bool flipped = false;
  bool sharing = false;
  bool peer_sharing = false;
  bool minimized = false;
  bool operator==(const CurrentCall&) const = default;
};

struct CallController {
  std::uint64_t next_session = 1;
  std::uint64_t next_history_id = 1;
  std::optional<CurrentCall> current;
  bool operator==(const CallController&) const = default;

  // Makes `contact_id`'s call current (replacing any other without a
  // record) and returns its session number.
  std::uint64_t start_call(std::uint64_t contact_id, data::models::CallKind direction, bool video);
  // Takes the next call-history id.
  std::uint64_t take_history_id() { return next_history_id++; }
  // Ends the current call and gives its history record ("Missed" when
  // `missed`, else the call's own direction); none, and nothing changed,
  // when no call is current.
  std::optional<data::models::CallEntry> end_call(bool missed);
};

}  // namespace parlora_ui::call_state
