#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/data/text.hpp"
#include "support/encoding.hpp"
#include "section_title.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::string format_safety_number(std::string_view number) {
  std::string packed;
  for (std::size_t pos = 0; pos < number.size();) {
    const auto d = data::text::decode_at(number, pos);
    // A stray byte is kept as it is: it is not white space.
    if (!data::text::is_white_space(d.ch) || d.ch == U'\uFFFD') packed.append(number.substr(pos, d.len));
    pos += d.len;
  }
  std::string out;
  for (std::size_t pos = 0; pos < packed.size(); pos += 5) {
    if (pos > 0) out.push_back(' ');
    const std::string_view group = std::string_view(packed).substr(pos, 5);
    if (support::is_valid_utf8(group)) out.append(group);
  }
  return out;
}

namespace {

constexpr const char* kSmallMuted = "mt-1 text-xs text-zv-muted dark:text-zv-muted-dark";

Element button(ButtonVariant variant, MouseHandler onclick, const char* label) {
  return component(Button, ButtonProps{variant, std::move(onclick), ui_runtime::text(label)});
}

}  // namespace

Element ContactKeyPanel(const ContactKeyPanelProps& p) {
  const std::string formatted = format_safety_number(p.safety_number);
  const bool awaiting = p.rotate_phase == "awaiting_peer";
  const bool incoming = p.rotate_phase == "incoming";
  const bool completing = p.rotate_phase == "completing";
  const char* status = awaiting     ? "Waiting for peer to confirm rotate\u2026"
                       : incoming   ? "Peer requested a session key rotate."
                       : completing ? "Rotating keys\u2026"
                       : p.session_established ? "Session established"
                                               : "Session not established yet";
  const bool rotating = awaiting || incoming || completing;
  const bool can_rotate = !rotating && p.live && !p.mismatch_pending;

  Element top = h("div").cls("px-4 py-3");
  top.child(h("p").cls(kSectionTitleClass).text_child("Keys"));
  top.child(h("p").cls(kSmallMuted).text_child(
      "Compare the safety number out of band. Rotate session keys only on an open Tor or WebRTC link \u2014 both peers "
      "must confirm."));
  if (!formatted.empty()) {
    top.child(h("p").cls("mt-3 font-mono text-sm tracking-wide text-zv-ink dark:text-zv-ink-dark").text_child(formatted));
  } else {
    top.child(h("p")
                  .cls("mt-3 text-sm text-zv-muted dark:text-zv-muted-dark")
                  .text_child("No peer key yet. Connect live or verify their git profile first."));
  }
  top.child(h("p").cls("mt-2 text-sm text-zv-ink dark:text-zv-ink-dark").text_child(status));
  if (!p.live) top.child(h("p").cls(kSmallMuted).text_child("Rotate requires an open Tor or WebRTC link."));

  Element section = h("section").cls("bg-zv-panel dark:bg-zv-panel-dark");
  section.child(top);

  if (p.mismatch_pending) {
    Element warn = h("div").cls("border-t border-amber-500/40 bg-amber-500/10 px-4 py-3");
    warn.child(h("p").cls("text-sm font-medium text-amber-800 dark:text-amber-200").text_child("Safety number changed"));
    if (!p.mismatch_number.empty()) {
      warn.child(h("p")
                     .cls("mt-1 font-mono text-xs tracking-wide text-amber-900 dark:text-amber-100")
                     .text_child(format_safety_number(p.mismatch_number)));
    }
    warn.child(h("p")
                   .cls("mt-1 text-xs text-amber-900/80 dark:text-amber-100/80")
                   .text_child("Accept only if you verified this change with your contact."));
    Element row = h("div").cls("mt-3 flex flex-wrap gap-2");
    if (p.on_reject_key) {
      row.child(button(ButtonVariant::Secondary, MouseHandler([cb = *p.on_reject_key](Event& e) { cb(e); }), "Reject"));
    }
    if (p.on_accept_key) {
      row.child(
          button(ButtonVariant::Primary, MouseHandler([cb = *p.on_accept_key](Event& e) { cb(e); }), "Accept new key"));
    }
    warn.child(row);
    section.child(warn);
  }

  Element actions = h("div").cls("flex flex-wrap gap-2");
  actions.child(h("div")
                    .cls(can_rotate ? "contents" : "pointer-events-none opacity-50")
                    .child(button(ButtonVariant::Secondary, MouseHandler([cb = p.on_request_rotate, can_rotate](Event& e) {
                                    if (can_rotate) cb(e);
                                  }),
                                  "Rotate session keys")));
  if (awaiting || completing) {
    actions.child(button(ButtonVariant::Secondary, MouseHandler([cb = p.on_cancel_rotate](Event& e) { cb(e); }), "Cancel"));
  }
  section.child(h("div").cls("border-t border-zv-border px-4 py-3 dark:border-zv-border-dark").child(actions));
  return section;
}

}  // namespace parlora_ui::components
