#include <cmath>

#include "parlora_ui/components/connectivity.hpp"
#include "parlora_ui/components/icon.hpp"
#include "section_title.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::string_view tor_phase_label(TorPhase phase) {
  switch (phase) {
    case TorPhase::Connecting: return "Connecting";
    case TorPhase::Connected: return "Connected";
    case TorPhase::Failed: return "Failed";
    default: return "Off";
  }
}

std::uint8_t tor_progress_percent(float fraction) {
  if (std::isnan(fraction)) return 0;
  const double clamped = std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  return static_cast<std::uint8_t>(std::lround(clamped * 100.0));
}

namespace {

constexpr const char* kSection = "flex flex-col gap-3 bg-zv-panel px-4 py-3 dark:bg-zv-panel-dark";
constexpr const char* kExplain = "text-sm text-zv-muted dark:text-zv-muted-dark";
constexpr const char* kMono = "min-w-0 flex-1 break-all font-mono text-sm text-zv-ink dark:text-zv-ink-dark";

Element section(const char* title, const char* cls = kSection) {
  return h("section").cls(cls).child(h("p").cls(kSectionTitleClass).text_child(title));
}

Element copy_button(const char* title, std::string text, std::optional<VoidHandler> done) {
  return h("button")
      .attr("type", "button")
      .cls("flex h-9 w-9 shrink-0 items-center justify-center rounded-full text-zv-muted hover:bg-zv-header "
           "dark:text-zv-muted-dark dark:hover:bg-zv-header-dark")
      .attr("title", title)
      .on("click", [text = std::move(text), done](Event&) {
        spawn_copy(text, [done](bool ok) {
          if (ok && done) (*done)();
        });
      })
      .child(icon(IconKind::ContentCopy, "h-5 w-5"));
}

Element button(ButtonVariant v, const char* label, std::function<void()> fn) {
  return component(Button, ButtonProps{v, MouseHandler([fn = std::move(fn)](Event&) { fn(); }), ui_runtime::text(label)});
}

}  // namespace

Element TorStatusPanel(const TorStatusPanelProps& p) {
  const bool may_connect = !p.busy && (p.phase == TorPhase::Off || p.phase == TorPhase::Failed);
  const bool may_disconnect = !p.busy && (p.phase == TorPhase::Connecting || p.phase == TorPhase::Connected);
  const bool show_progress = p.phase == TorPhase::Connecting || p.progress.has_value();

  Element status = section("Status");
  status.child(h("div")
                   .cls("flex items-center gap-3")
                   .child(h("span")
                              .cls("flex h-10 w-10 items-center justify-center rounded-full bg-zv-header text-zv-teal "
                                   "dark:bg-zv-header-dark dark:text-zv-accent-dark")
                              .child(icon(IconKind::Lock, "h-5 w-5")))
                   .child(h("div")
                              .cls("min-w-0 flex-1")
                              .child(h("p").cls("font-medium text-zv-ink dark:text-zv-ink-dark").text_child(std::string(tor_phase_label(p.phase))))
                              .child(h("p")
                                         .cls("break-words text-sm text-zv-muted dark:text-zv-muted-dark")
                                         .text_child(p.status.empty() ? std::string("Tor is not running.") : p.status))));
  if (show_progress) {
    status.child(component(
        ProgressIndicator,
        ProgressIndicatorProps{"Bootstrap",
                               p.progress ? ProgressMode::Determinate(tor_progress_percent(*p.progress))
                                          : ProgressMode::Indeterminate(),
                               p.status.empty() ? std::string("Starting Tor\u2026") : p.status, IconKind::Lock,
                               std::nullopt}));
  }
  if (!p.error.empty()) status.child(h("p").cls("text-sm text-red-700 dark:text-red-300").text_child(p.error));

  Element actions = section("Actions");
  actions.child(h("p").cls(kExplain).text_child(
      "Connect starts the Tor client for onion reachability and optional SOCKS for git remotes."));
  actions.child(h("div")
                    .cls("flex flex-wrap gap-2")
                    .child(button(ButtonVariant::Primary,
                                  p.busy && p.phase == TorPhase::Connecting ? "Connecting\u2026" : "Connect",
                                  [cb = p.on_connect, may_connect] {
                                    if (may_connect) cb();
                                  }))
                    .child(button(ButtonVariant::Secondary,
                                  p.busy && p.phase != TorPhase::Connecting ? "Disconnecting\u2026" : "Disconnect",
                                  [cb = p.on_disconnect, may_disconnect] {
                                    if (may_disconnect) cb();
                                  })));
  if (p.phase == TorPhase::Failed) {
    Element row = h("div").cls("flex flex-wrap gap-2");
    if (p.on_retry) {
      row.child(button(ButtonVariant::Primary, "Retry", [cb = *p.on_retry, busy = p.busy] {
        if (!busy) cb();
      }));
    }
    if (p.on_use_https) {
      row.child(button(ButtonVariant::Secondary, "Use HTTPS", [cb = *p.on_use_https, busy = p.busy] {
        if (!busy) cb();
      }));
    }
    actions.child(row);
    actions.child(h("p")
                      .cls("text-xs text-zv-muted dark:text-zv-muted-dark")
                      .text_child("Use HTTPS clears the SOCKS proxy so git remotes talk over the clearnet. Onion chat "
                                  "stays down until Tor reconnects."));
  }

  Element endpoint = section("Endpoint");
  endpoint.child(h("p").cls(kExplain).text_child("Local SOCKS5 proxy used when Tor is up."));
  Element socks_row = h("div").cls("flex items-start gap-2").child(
      h("p").cls(kMono).text_child(p.socks_url.empty() ? std::string("\u2014") : p.socks_url));
  if (!p.socks_url.empty()) socks_row.child(copy_button("Copy SOCKS URL", p.socks_url, p.on_socks_copied));
  endpoint.child(socks_row);

  Element root = h("div").cls("flex flex-col gap-3").child(status).child(actions).child(endpoint);
  if (!p.onion_address.empty()) {
    Element onion = section("Onion address");
    onion.child(h("p").cls(kExplain).text_child("This device's onion service for peer reachability."));
    onion.child(h("div")
                    .cls("flex items-start gap-2")
                    .child(h("p").cls(kMono).text_child(p.onion_address))
                    .child(copy_button("Copy onion address", p.onion_address, p.on_onion_copied)));
    root.child(onion);
  }
  Element storage = section("Storage");
  storage.child(h("p").cls(kExplain).text_child("Tor state directory on this device."));
  storage.child(h("p")
                    .cls("break-all font-mono text-sm text-zv-ink dark:text-zv-ink-dark")
                    .text_child(p.state_dir.empty() ? std::string("\u2014") : p.state_dir));
  root.child(storage);
  Element about = section("About", "flex flex-col gap-2 bg-zv-panel px-4 py-3 dark:bg-zv-panel-dark");
  about.child(h("p")
                  .cls("text-sm leading-relaxed text-zv-muted dark:text-zv-muted-dark")
                  .text_child("Tor powers onion invite links and can proxy git remotes through SOCKS. It runs only in "
                              "the native and terminal apps \u2014 not in the web app."));
  root.child(about);
  return root;
}

}  // namespace parlora_ui::components
