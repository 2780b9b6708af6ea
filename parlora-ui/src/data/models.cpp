#include "parlora_ui/data/models.hpp"

#include "parlora_ui/data/text.hpp"

namespace parlora_ui::data::models {

const char* transfer_phase_label(TransferPhase phase) {
  switch (phase) {
    case TransferPhase::Queued: return "Queued";
    case TransferPhase::Encrypting: return "Encrypting…";
    case TransferPhase::Sending: return "Sending…";
    case TransferPhase::Receiving: return "Receiving…";
    case TransferPhase::Paused: return "Paused";
    case TransferPhase::Complete: return "Complete";
    case TransferPhase::Failed: return "Failed";
    case TransferPhase::Cancelled: return "Cancelled";
  }
  return "";
}

bool is_live_status(std::string_view status) { return status.size() == 4 && text::ascii_lower(status) == "live"; }

bool PeerP2pStatus::has_session() const {
  const std::string p = text::ascii_lower(phase);
  return !p.empty() && p != "idle";
}

std::string PeerP2pStatus::phase_label() const {
  const std::string p = text::ascii_lower(phase);
  if (p == "offering") return "Offer published — waiting for answer";
  if (p == "connecting") return "Establishing P2P…";
  if (p == "live") return "Live data channel";
  if (p == "failed") return "P2P failed";
  return "Not started";
}

}  // namespace parlora_ui::data::models
