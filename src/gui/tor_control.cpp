#include "gui/tor_control.hpp"

#include <memory>
#include <utility>

#include <quarn_client/tor_native.hpp>

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
namespace tor_native = quarn_client::tor_native;
using quarn_client::handle::ApiHandlePtr;

namespace {

std::optional<TorService>& replaced_service() {
  static std::optional<TorService> service;
  return service;
}

TorService current_service() { return replaced_service() ? *replaced_service() : tor_client_service(); }

// The number of the latest start or stop (interface thread only). A start
// or stop writes only while its number is still the latest: a stop ends a
// start under way, and of two starts the later one speaks.
std::uint64_t& latest_run() {
  static std::uint64_t run = 0;
  return run;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// One start's bookkeeping, shared by the start and its status poll.
struct StartRun {
  std::uint64_t number = 0;
  std::string last;  // the last text shown
  bool ended = false;
  bool current() const { return !ended && latest_run() == number; }
};

bool alive(const TorSignals& t) {
  return t.busy.alive() && t.phase.alive() && t.status.alive() && t.error.alive() && t.onion.alive();
}

// Every half second while the start runs: a new text of the status line is
// shown in the panel and toasted once.
ui_runtime::Task<void> follow_status(std::shared_ptr<StartRun> run, TorService service, lib::ToastController toast,
                                     TorSignals tor) {
  for (;;) {
    co_await ui_runtime::sleep_ms(kTorPollMs);
    if (!run->current() || !alive(tor)) co_return;
    std::string text = service.status_text();
    if (text.empty() || text == run->last) continue;
    run->last = text;
    tor.status.set(text);
    toast.show(lib::ToastMessage{std::move(text), std::nullopt, lib::ToastKind::Info});
  }
}

ui_runtime::Task<std::expected<void, std::string>> start_with(TorService service, ApiHandlePtr api) {
  auto starting = service.start(std::move(api));
  co_return co_await std::move(starting);
}

}  // namespace

TorService tor_client_service() {
  TorService s;
  s.start = [](ApiHandlePtr api) { return tor_native::start_tor_after_login(std::move(api)); };
  s.status_text = [] { return tor_native::tor_status_text(); };
  s.local_onion = [] { return tor_native::local_onion_for(""); };
  s.shutdown = [] { return tor_native::shutdown_tor(); };
  return s;
}

void set_tor_service(std::optional<TorService> service) { replaced_service() = std::move(service); }

void show_tor_failure(const lib::ToastController& toast, const std::string& error) {
  toast.show(lib::ToastMessage{"Tor failed: " + error, std::string("Retry"), lib::ToastKind::Error});
}

ui_runtime::Task<void> begin_tor(ApiHandlePtr api, lib::ToastController toast, TorSignals tor) {
  const TorService service = current_service();
  auto run = std::make_shared<StartRun>();
  run->number = ++latest_run();
  tor.busy.set(true);
  tor.phase.set(TorPhase::Connecting);
  tor.error.set("");
  run->last = std::string(kTorConnecting);
  tor.status.set(run->last);
  toast.show(lib::ToastMessage{run->last, std::nullopt, lib::ToastKind::Info});

  const ui_runtime::TaskHandle poll = ui_runtime::spawn_app(follow_status(run, service, toast, tor));
  auto starting = start_with(service, std::move(api));
  auto outcome = co_await std::move(starting);
  const bool current = run->current();
  run->ended = true;
  poll.cancel();
  if (!current || !alive(tor)) co_return;

  if (!outcome) {
    const std::string e = outcome.error();
    tor.status.set(e);
    tor.error.set(e);
    tor.phase.set(TorPhase::Failed);
    tor.busy.set(false);
    show_tor_failure(toast, e);
    co_return;
  }
  std::string final_text = service.status_text();
  if (blank(final_text)) final_text = "Bootstrapped";
  tor.status.set(final_text);
  tor.phase.set(TorPhase::Connected);
  tor.busy.set(false);
  auto asking = service.local_onion();
  std::optional<std::string> onion = co_await std::move(asking);
  // A stop may have come while the address was asked for.
  if (latest_run() != run->number || !alive(tor)) co_return;
  if (onion) tor.onion.set(std::move(*onion));
  if (final_text != run->last) toast.show(lib::ToastMessage{final_text, std::nullopt, lib::ToastKind::Success});
}

ui_runtime::Task<void> stop_tor(TorSignals tor) {
  const TorService service = current_service();
  const std::uint64_t number = ++latest_run();
  tor.busy.set(true);
  auto stopping = service.shutdown();
  co_await std::move(stopping);
  // A start that came after this stop speaks for Tor now.
  if (latest_run() != number || !alive(tor)) co_return;
  tor.status.set("");
  tor.error.set("");
  tor.onion.set("");
  tor.phase.set(TorPhase::Off);
  tor.busy.set(false);
}

bool retry_tor(std::uint32_t tick, Sig<std::uint32_t> last, const ApiHandlePtr& api, const lib::ToastController& toast,
               const TorSignals& tor) {
  if (tick == 0 || tick == last.peek()) return false;
  last.set(tick);
  if (!api) return false;
  ui_runtime::spawn_app(begin_tor(api, toast, tor));
  return true;
}

}  // namespace quarn_app::gui
