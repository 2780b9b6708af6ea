#include <string>
#include <vector>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "support/text.hpp"

namespace parlora_ui::components {

using data::models::TransferPhase;
using ui_runtime::component;
using ui_runtime::Element;

// One rule for sizes: a transfer's counts read as the finished attachment's.
std::string format_bytes(std::uint64_t n) { return explorer::format_size(n); }

std::string format_eta(std::uint64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m";
}

bool transfer_phase_active(TransferPhase phase) {
  return phase != TransferPhase::Complete && phase != TransferPhase::Failed && phase != TransferPhase::Cancelled;
}

std::string transfer_status_text(TransferPhase phase, std::uint64_t bytes_done, std::uint64_t bytes_total,
                                 std::optional<std::uint64_t> speed_bps, std::optional<std::uint64_t> eta_secs) {
  std::string out = data::models::transfer_phase_label(phase);
  out += " \u00b7 " + format_bytes(bytes_done) + " \u00b7 " + format_bytes(bytes_total);
  if (speed_bps) out += " \u00b7 " + format_bytes(*speed_bps) + "/s";
  if (transfer_phase_active(phase) && eta_secs) out += " \u00b7 " + format_eta(*eta_secs);
  return out;
}

Element FileTransferProgress(const FileTransferProgressProps& p) {
  const std::uint64_t percent =
      p.bytes_total == 0 ? 0 : std::min(p.bytes_done, p.bytes_total) * 100 / p.bytes_total;
  std::optional<std::string_view> mime;
  if (p.mime) mime = *p.mime;
  ProgressIndicatorProps props;
  props.title = support::visible_direction_controls(p.file_name);
  props.mode = ProgressMode::Determinate(static_cast<std::uint8_t>(percent));
  props.status = transfer_status_text(p.phase, p.bytes_done, p.bytes_total, p.speed_bps, p.eta_secs);
  props.icon = file_kind_icon(explorer::file_kind(p.file_name, mime));
  if (p.on_cancel && transfer_phase_active(p.phase)) props.on_cancel = p.on_cancel;
  return component(ProgressIndicator, props);
}

}  // namespace parlora_ui::components
