#include <array>

#include "parlora_ui/components/contacts.hpp"
#include "section_title.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

constexpr std::array<StunChoice, 5> kStunChoices{{
    {"", "Default (Google STUN)"},
    {"stun:stun.l.google.com:19302", "Google STUN"},
    {"stun:stun1.l.google.com:19302", "Google STUN 1"},
    {"stun:stun.cloudflare.com:3478", "Cloudflare STUN"},
    {"none", "No STUN (host candidates only)"},
}};


Element switch_row(const char* margin, const char* label, bool checked, FlagHandler on_change) {
  Element input = h("input").attr("type", "checkbox").checked(checked);
  input.on("change", [on_change](Event& e) { on_change(e.form().value == "true"); });
  return h("label")
      .cls(std::string("flex items-center gap-2 text-sm text-zv-ink dark:text-zv-ink-dark ") + margin)
      .child(input)
      .child(ui_runtime::text(label));
}

}  // namespace

std::span<const StunChoice> stun_choices() { return kStunChoices; }

Element ContactTransportPrefs(const ContactTransportPrefsProps& p) {
  Element first = h("div").cls("px-4 py-3");
  first.child(h("p").cls(kSectionTitleClass).text_child("Connection methods"));
  first.child(h("p")
                  .cls("mt-1 text-xs text-zv-muted dark:text-zv-muted-dark")
                  .text_child(p.tor_enabled && p.webrtc_enabled
                                  ? "When Tor and WebRTC are both on, signaling prefers onion (faster than git). ICE/media "
                                    "may still use STUN or direct paths."
                                  : "Choose which transports may be used with this peer. All are on by default."));
  first.child(switch_row("mt-3", "Git mailbox", p.git_enabled, p.on_git_enabled));
  first.child(switch_row("mt-2", "Tor / onion", p.tor_enabled, p.on_tor_enabled));
  first.child(switch_row("mt-2", "WebRTC", p.webrtc_enabled, p.on_webrtc_enabled));

  Element select = h("select")
                       .cls("mt-2 w-full rounded border border-zv-border bg-zv-panel px-2 py-2 text-sm text-zv-ink "
                            "dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-ink-dark")
                       .attr("value", p.stun_url);
  select.on("change", [cb = p.on_stun_url](Event& e) { cb(e.form().value); });
  for (const StunChoice& c : kStunChoices) {
    select.child(h("option")
                     .attr("value", std::string(c.value))
                     .selected(c.value == p.stun_url)
                     .text_child(std::string(c.label)));
  }
  Element second = h("div").cls("border-t border-zv-border px-4 py-3 dark:border-zv-border-dark");
  second.child(h("p").cls(kSectionTitleClass).text_child("STUN"));
  second.child(select);
  second.child(switch_row("mt-3", "Force STUN (disable direct host P2P preference)", p.force_stun, p.on_force_stun));
  second.child(h("p")
                   .cls("mt-1 text-xs text-zv-muted dark:text-zv-muted-dark")
                   .text_child("Unchecked by default so connections aim to be fast. No TURN is bundled."));
  return h("section").cls("bg-zv-panel dark:bg-zv-panel-dark").child(first).child(second);
}

}  // namespace parlora_ui::components
