#include "parlora_ui/state/call_controller.hpp"

namespace parlora_ui::call_state {

std::uint64_t CallController::start_call(std::uint64_t contact_id, data::models::CallKind direction, bool video) {
  const bool incoming = direction == data::models::CallKind::Incoming;
  CurrentCall call;
  call.contact_id = contact_id;
  call.session = next_session++;
  call.phase = static_cast<std::uint8_t>(incoming ? CallPhase::Incoming : CallPhase::Calling);
  call.direction = incoming ? data::models::CallKind::Incoming : data::models::CallKind::Outgoing;
  call.video = video;
  call.camera_on = video;
  current = call;
  return call.session;
}

std::optional<data::models::CallEntry> CallController::end_call(bool missed) {
  if (!current) return std::nullopt;
  const CurrentCall call = *current;
  current.reset();
  const std::uint64_t id = take_history_id();
  return data::models::CallEntry{"Just now", id, call.contact_id, call.video,
                                 missed ? data::models::CallKind::Missed : call.direction};
}

}  // namespace parlora_ui::call_state
