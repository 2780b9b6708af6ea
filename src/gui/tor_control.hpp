#pragma once
// Starting and stopping this device's Tor from the interface: the login,
// the Tor panel and the failure toast's "Retry" start it, the Tor panel
// stops it. Both run as tasks on the interface thread; the Tor client does
// its work on its own pool, and what it says while it starts reaches the
// client context and the toasts every half second.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <parlora_ui/components/toast.hpp>
#include <quarn_client/handle.hpp>
#include <ui_runtime/task.hpp>

#include "gui/contexts.hpp"

namespace quarn_app::gui {

inline constexpr std::string_view kTorConnecting = "Connecting to Tor\u2026";
inline constexpr std::int64_t kTorPollMs = 500;

// The five Tor values of the client context.
struct TorSignals {
  Sig<bool> busy;
  Sig<TorPhase> phase;
  Sig<std::string> status;
  Sig<std::string> error;
  Sig<std::string> onion;
  TorSignals(Sig<bool> busy_, Sig<TorPhase> phase_, Sig<std::string> status_, Sig<std::string> error_,
             Sig<std::string> onion_)
      : busy(busy_), phase(phase_), status(status_), error(error_), onion(onion_) {}
  // NOLINTNEXTLINE(google-explicit-constructor): every caller holds the context.
  TorSignals(const ClientCtx& c)
      : busy(c.tor_busy), phase(c.tor_phase), status(c.tor_status), error(c.tor_error_text), onion(c.onion_address) {}
  friend bool operator==(const TorSignals&, const TorSignals&) = default;
};

// What the two tasks ask of the Tor client. The program uses the client
// itself; a test puts a scripted one in its place.
struct TorService {
  std::function<ui_runtime::Task<std::expected<void, std::string>>(quarn_client::handle::ApiHandlePtr)> start;
  std::function<std::string()> status_text;
  std::function<ui_runtime::Task<std::optional<std::string>>()> local_onion;
  std::function<ui_runtime::Task<void>()> shutdown;
};
TorService tor_client_service();
// Replaces the service for what starts from now on; none: the client again.
void set_tor_service(std::optional<TorService> service);

// Starts Tor and follows it until it is up or has failed. A stop that comes
// meanwhile ends it: what the start yields afterwards is written nowhere.
ui_runtime::Task<void> begin_tor(quarn_client::handle::ApiHandlePtr api, parlora_ui::components::ToastController toast,
                                 TorSignals tor);
// Stops Tor, a start under way too, and resets the five values.
ui_runtime::Task<void> stop_tor(TorSignals tor);
// The failure toast: "Tor failed: " and the error, with "Retry".
void show_tor_failure(const parlora_ui::components::ToastController& toast, const std::string& error);

// The toast's retry counter moved to `tick`: a tick not handled yet (and
// not 0) is remembered in `last`, and with an API handle Tor starts again.
// True when it started.
bool retry_tor(std::uint32_t tick, Sig<std::uint32_t> last, const quarn_client::handle::ApiHandlePtr& api,
               const parlora_ui::components::ToastController& toast, const TorSignals& tor);

}  // namespace quarn_app::gui
