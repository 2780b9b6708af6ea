#include "parlora_ui/components/pairing.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

const char* default_hint(const std::string& phase) {
  if (phase == "share_invite") return "Show this invite. They scan it, then you scan their reply.";
  if (phase == "share_reply") return "Show this reply so they can finish the handshake.";
  if (phase == "connecting") return "Waiting for the data channel\u2026";
  if (phase == "live") return "Live data channel.";
  if (phase == "failed") return "P2P failed. Try connecting again.";
  return "Share a code to connect instantly, without waiting for git.";
}

}  // namespace

Element P2pPairingPanel(const P2pPairingPanelProps& p) {
  const std::string phase = data::text::ascii_lower(p.phase);
  const bool show_start = phase.empty() || phase == "idle" || phase == "failed";
  const bool show_share = phase == "share_invite" || phase == "share_reply" || phase == "connecting";
  const std::string start_label = p.start_label.empty() ? std::string("Connect now") : p.start_label;
  const std::string busy_label = !p.busy_label.empty() ? p.busy_label
                                 : phase == "connecting" ? std::string("Waiting for the data channel\u2026")
                                                         : std::string("Preparing your code\u2026");
  Element root = h("div").cls("relative flex flex-col gap-3");
  root.child(h("p").cls("text-sm text-zv-ink dark:text-zv-ink-dark").text_child(p.hint.empty() ? default_hint(phase) : p.hint));
  if (!p.status_line.empty()) {
    root.child(h("p").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(p.status_line));
  }
  if (show_start) {
    root.child(component(Button, ButtonProps{ButtonVariant::Primary,
                                             MouseHandler([cb = p.on_start_invite](Event& e) { cb(e); }),
                                             ui_runtime::text(start_label)}));
  }
  if (show_share) {
    root.child(component(ShareCodePanel,
                         ShareCodePanelProps{p.payload, p.busy, busy_label, p.on_toggle_scan, p.on_code, p.on_copied,
                                             p.on_saved, p.on_shared, p.on_copy_error, p.on_nfc_waiting,
                                             p.on_nfc_written, p.on_nfc_error}));
  }
  if (p.scanning) {
    root.child(h("div").cls("fixed inset-0 z-[100]").child(component(
        QrScannerOverlay,
        QrScannerOverlayProps{true, MouseHandler([cb = p.on_close_scan](Event& e) { cb(e); }),
                              ScanHandler([cb = p.on_code](std::string code) { cb(std::move(code)); })})));
  }
  return root;
}

}  // namespace parlora_ui::components
